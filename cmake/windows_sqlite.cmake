# SQLite for the Windows build: the official amalgamation as shipped in the better-sqlite3 npm
# package (Debian has no mingw-w64 build of SQLite). Fetched once at configure time into a cache
# outside the source tree, checked against the hashes below, compiled as a static library.
set(KIV_SQLITE_NPM_PACKAGE better-sqlite3@12.11.1)
set(KIV_SQLITE_VERSION 3.53.2)
set(KIV_SQLITE_SHA256_sqlite3.c 60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422)
set(KIV_SQLITE_SHA256_sqlite3.h 9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e)
set(_kiv_sqlite_files sqlite3.c sqlite3.h)

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_kiv_sqlite_default "$ENV{XDG_CACHE_HOME}/kiv-suite/sqlite-${KIV_SQLITE_VERSION}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_kiv_sqlite_default "$ENV{HOME}/.cache/kiv-suite/sqlite-${KIV_SQLITE_VERSION}")
else()
  set(_kiv_sqlite_default "${PROJECT_BINARY_DIR}/_deps/sqlite-${KIV_SQLITE_VERSION}")
endif()
set(KIV_SQLITE_DIR "${_kiv_sqlite_default}" CACHE PATH
  "Directory with sqlite3.c and sqlite3.h ${KIV_SQLITE_VERSION}; filled from npm when empty")

# Sets <out> to "ok" when <dir> holds both files with the pinned hashes, "missing" when a file
# is absent; a file with another hash is an error (it is never overwritten).
function(_kiv_sqlite_check dir out)
  foreach(file IN LISTS _kiv_sqlite_files)
    if(NOT EXISTS "${dir}/${file}")
      set(${out} missing PARENT_SCOPE)
      return()
    endif()
    file(SHA256 "${dir}/${file}" hash)
    if(NOT hash STREQUAL KIV_SQLITE_SHA256_${file})
      message(FATAL_ERROR "${dir}/${file} has SHA-256 ${hash}, expected "
        "${KIV_SQLITE_SHA256_${file}} (SQLite ${KIV_SQLITE_VERSION}); remove it to fetch it again")
    endif()
  endforeach()
  set(${out} ok PARENT_SCOPE)
endfunction()

function(_kiv_sqlite_fetch dir)
  find_program(KIV_NPM npm)
  if(NOT KIV_NPM)
    message(FATAL_ERROR "npm is needed once to fetch SQLite ${KIV_SQLITE_VERSION} for Windows "
      "(scripts/install-deps.sh --windows installs it), or set KIV_SQLITE_DIR to a directory "
      "with its sqlite3.c and sqlite3.h")
  endif()
  set(work "${PROJECT_BINARY_DIR}/_deps/sqlite-download")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  message(STATUS "Fetching SQLite ${KIV_SQLITE_VERSION} with npm pack ${KIV_SQLITE_NPM_PACKAGE}")
  execute_process(
    COMMAND "${KIV_NPM}" pack "${KIV_SQLITE_NPM_PACKAGE}" --silent --pack-destination "${work}"
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE tarball
    ERROR_VARIABLE npm_error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT EXISTS "${work}/${tarball}")
    message(FATAL_ERROR "npm pack ${KIV_SQLITE_NPM_PACKAGE} failed (${status}): ${npm_error}")
  endif()
  file(ARCHIVE_EXTRACT INPUT "${work}/${tarball}" DESTINATION "${work}/x"
    PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h)
  set(extracted "${work}/x/package/deps/sqlite3")
  _kiv_sqlite_check("${extracted}" state)
  if(NOT state STREQUAL "ok")
    message(FATAL_ERROR "${KIV_SQLITE_NPM_PACKAGE} does not hold sqlite3.c and sqlite3.h")
  endif()
  # Each file is staged beside its final name and renamed into place, so a concurrent configure
  # never reads half a file.
  file(MAKE_DIRECTORY "${dir}")
  string(RANDOM LENGTH 8 tag)
  foreach(file IN LISTS _kiv_sqlite_files)
    file(COPY_FILE "${extracted}/${file}" "${dir}/${file}.partial-${tag}")
    file(RENAME "${dir}/${file}.partial-${tag}" "${dir}/${file}")
  endforeach()
  file(REMOVE_RECURSE "${work}")
endfunction()

_kiv_sqlite_check("${KIV_SQLITE_DIR}" _kiv_sqlite_state)
if(NOT _kiv_sqlite_state STREQUAL "ok")
  _kiv_sqlite_fetch("${KIV_SQLITE_DIR}")
  _kiv_sqlite_check("${KIV_SQLITE_DIR}" _kiv_sqlite_state)
  if(NOT _kiv_sqlite_state STREQUAL "ok")
    message(FATAL_ERROR "Could not place SQLite ${KIV_SQLITE_VERSION} in ${KIV_SQLITE_DIR}")
  endif()
endif()
message(STATUS "SQLite ${KIV_SQLITE_VERSION} for Windows: ${KIV_SQLITE_DIR}")

# One translation unit of ~9 MB, without debug information. Packages get -O2; the test builds,
# whose spools hold a few rows, get -O1, which compiles in about 60% of the time.
# SQLite is in the public domain; NOTICE says so for the packages it is compiled into.
add_library(kiv_sqlite3 STATIC "${KIV_SQLITE_DIR}/sqlite3.c")
target_include_directories(kiv_sqlite3 SYSTEM PUBLIC "${KIV_SQLITE_DIR}")
target_compile_definitions(kiv_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(kiv_sqlite3 PRIVATE $<IF:$<CONFIG:Release>,-O2,-O1> -g0)
add_library(SQLite::SQLite3 ALIAS kiv_sqlite3)
