# Run at install time (install(SCRIPT), so at every cpack): writes the suite's man page, made by
# help2man from its --help and --version, and the Debian changelog, both dated by the commit
# (SOURCE_DATE_EPOCH when set, as scripts/package.sh sets it), and installs them. The variables
# below come from the install(CODE) that precedes this script in packaging.cmake.
#   KIV_DOCS_SUITE        the built suite         KIV_DOCS_WORK      scratch directory
#   KIV_DOCS_SOURCE_DIR   the checkout            KIV_DOCS_HELP2MAN  help2man
#   KIV_DOCS_MAN_INCLUDE  the help2man include file, configured here with the layout below
#   KIV_DOCS_PREFIX       the prefix the .deb installs to (/usr), named in the man page
#   KIV_DOCS_BIN_DIR, KIV_DOCS_TOOL_DIR, KIV_DOCS_DOC_DIR, KIV_DOCS_MAN_DIR   relative to it
#   KIV_DOCS_PACKAGE, KIV_DOCS_VERSION, KIV_DOCS_MAINTAINER, KIV_DOCS_MAINTAINER_ADDRESS
#                         the changelog's entry (an empty address stays empty: "<>")

function(kiv_docs_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}): ${error}")
  endif()
endfunction()

# gzip -n: no name or time inside, so the same text gives the same bytes.
function(kiv_docs_gzip in out)
  kiv_docs_run(gzip -9 --no-name --stdout INPUT_FILE "${in}" OUTPUT_FILE "${out}")
endfunction()

set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${KIV_DOCS_SOURCE_DIR}" log -1 --format=%H%n%ct
    RESULT_VARIABLE status OUTPUT_VARIABLE lines ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(status EQUAL 0 AND lines MATCHES "^([0-9a-f]+)\n([0-9]+)$")
    string(SUBSTRING "${CMAKE_MATCH_1}" 0 12 commit)
    if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
      set(ENV{SOURCE_DATE_EPOCH} "${CMAKE_MATCH_2}")
    endif()
  endif()
endif()
# help2man's month name and CMake's day and month names in English whatever the locale.
set(ENV{LC_ALL} C)
file(REMOVE_RECURSE "${KIV_DOCS_WORK}")
file(MAKE_DIRECTORY "${KIV_DOCS_WORK}")

# ---- The man page ------------------------------------------------------------------------------
# help2man runs a stand-in that prints the built suite's texts as the installed suite prints them:
# the build tree, where the suite finds our kiv beside itself, becomes the installed directory.
cmake_path(GET KIV_DOCS_SUITE PARENT_PATH build_dir)
set(installed_dir "${KIV_DOCS_PREFIX}/${KIV_DOCS_TOOL_DIR}")
foreach(option help version)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=KIV_EXECUTABLE "${KIV_DOCS_SUITE}" --${option}
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KIV_DOCS_SUITE} --${option} failed (${status}): ${error}")
  endif()
  string(REPLACE "${build_dir}/" "${installed_dir}/" text "${text}")
  file(WRITE "${KIV_DOCS_WORK}/${option}.txt" "${text}")
endforeach()
file(READ "${KIV_DOCS_WORK}/version.txt" version_text)
if(NOT version_text MATCHES "^([^ \n]+ [^ \n]+)")
  message(FATAL_ERROR "${KIV_DOCS_SUITE} --version printed no name and version: ${version_text}")
endif()
# The footer holds the name and version; the commit and SQLite's version would overrun it.
set(source "${CMAKE_MATCH_1}")
file(WRITE "${KIV_DOCS_WORK}/file_drop_integration"
  "#!/bin/sh\ncase \"$1\" in\n"
  "  --help) exec cat \"$(dirname \"$0\")/help.txt\" ;;\n"
  "  --version) exec cat \"$(dirname \"$0\")/version.txt\" ;;\n"
  "esac\nexit 1\n")
file(CHMOD "${KIV_DOCS_WORK}/file_drop_integration"
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

set(prefix "${KIV_DOCS_PREFIX}")
set(bin_dir "${KIV_DOCS_PREFIX}/${KIV_DOCS_BIN_DIR}")
set(tool_dir "${installed_dir}")
set(doc_dir "${KIV_DOCS_PREFIX}/${KIV_DOCS_DOC_DIR}")
configure_file("${KIV_DOCS_MAN_INCLUDE}" "${KIV_DOCS_WORK}/include.h2m" @ONLY)

kiv_docs_run("${KIV_DOCS_HELP2MAN}" --no-info --section=1 "--source=${source}"
  "--include=${KIV_DOCS_WORK}/include.h2m" "--output=${KIV_DOCS_WORK}/help2man.1"
  "${KIV_DOCS_WORK}/file_drop_integration")
# Two layouts of the help text that help2man loses, kept (perl comes with help2man).
kiv_docs_run(perl "${CMAKE_CURRENT_LIST_DIR}/man_page_layout.pl"
  INPUT_FILE "${KIV_DOCS_WORK}/help2man.1" OUTPUT_FILE "${KIV_DOCS_WORK}/file_drop_integration.1")
kiv_docs_gzip("${KIV_DOCS_WORK}/file_drop_integration.1"
  "${KIV_DOCS_WORK}/file_drop_integration.1.gz")

# ---- The Debian changelog ----------------------------------------------------------------------
# One entry for the version built, dated by the commit (a native package's changelog.gz).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(commit STREQUAL "")
  set(entry "Built from a source tree outside git.")
else()
  set(entry "Built from commit ${commit}.")
endif()
file(WRITE "${KIV_DOCS_WORK}/changelog"
  "${KIV_DOCS_PACKAGE} (${KIV_DOCS_VERSION}) unstable; urgency=medium\n\n"
  "  * ${entry}\n\n"
  " -- ${KIV_DOCS_MAINTAINER} <${KIV_DOCS_MAINTAINER_ADDRESS}>  ${date}\n")
kiv_docs_gzip("${KIV_DOCS_WORK}/changelog" "${KIV_DOCS_WORK}/changelog.gz")

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KIV_DOCS_MAN_DIR}/man1" TYPE FILE
  FILES "${KIV_DOCS_WORK}/file_drop_integration.1.gz")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KIV_DOCS_DOC_DIR}" TYPE FILE
  FILES "${KIV_DOCS_WORK}/changelog.gz")
