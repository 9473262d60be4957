# Third-party pieces and link settings for the mingw-w64 cross build (included by
# dependencies.cmake). Debian packages neither SQLite nor GoogleTest for mingw-w64.
include(${CMAKE_CURRENT_LIST_DIR}/windows_sqlite.cmake)

if(KIV_BUILD_TESTS)
  # Built from Debian's sources with this build's compiler; only what the tests link.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Without debug information GoogleTest compiles in half the time; the tests keep theirs.
  foreach(gtest_target gtest gtest_main gmock gmock_main)
    if(TARGET ${gtest_target})
      target_compile_options(${gtest_target} PRIVATE -O1 -g0)
    endif()
  endforeach()
  # List the tests when CTest runs rather than after each link, so that building needs no Wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Every executable carries a manifest that makes UTF-8 the process's ANSI code page: narrow
# main() receives UTF-8 arguments and the -A functions take UTF-8, as on POSIX. Compiled once
# here and linked through the flags, so no target needs an edit.
set(_kiv_manifest_object ${PROJECT_BINARY_DIR}/windows-utf8-manifest.o)
execute_process(
  COMMAND ${CMAKE_RC_COMPILER} -O coff -i windows-utf8.rc -o ${_kiv_manifest_object}
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
  RESULT_VARIABLE _kiv_windres_status
  ERROR_VARIABLE _kiv_windres_error)
if(NOT _kiv_windres_status EQUAL 0)
  message(FATAL_ERROR "windres failed on cmake/windows-utf8.rc: ${_kiv_windres_error}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/windows-utf8.rc ${CMAKE_CURRENT_LIST_DIR}/windows-utf8.manifest)
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${_kiv_manifest_object}")
