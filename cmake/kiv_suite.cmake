# kiv_add_suite(<target> TOOL_TARGET <kiv target> | TOOL_PATH <path>)
# Builds the suite executable with the path of the kiv it runs fixed at build time.
function(kiv_add_suite target)
  cmake_parse_arguments(ARG "" "TOOL_TARGET;TOOL_PATH" "" ${ARGN})
  if(ARG_TOOL_TARGET)
    # Every executable lands at the top of the build tree (CMAKE_RUNTIME_OUTPUT_DIRECTORY).
    get_target_property(name ${ARG_TOOL_TARGET} OUTPUT_NAME)
    if(NOT name)
      set(name ${ARG_TOOL_TARGET})
    endif()
    set(tool "${PROJECT_BINARY_DIR}/${name}${CMAKE_EXECUTABLE_SUFFIX}")
  elseif(ARG_TOOL_PATH)
    set(tool "${ARG_TOOL_PATH}")
  else()
    message(FATAL_ERROR "kiv_add_suite(${target}): give TOOL_TARGET or TOOL_PATH")
  endif()
  kiv_native_tool_path(tool "${tool}")

  add_executable(${target} ${PROJECT_SOURCE_DIR}/tests/file_drop_integration.cpp)
  target_link_libraries(${target} PRIVATE suite_core project_options)
  target_compile_definitions(${target} PRIVATE "KIV_TOOL_PATH=\"${tool}\"")
  if(ARG_TOOL_TARGET)
    add_dependencies(${target} ${ARG_TOOL_TARGET})
  endif()
endfunction()

# The tool path as the running suite must see it: unchanged on POSIX; on Windows with backslashes,
# and under Wine as a drive path (Z: maps the host's root).
function(kiv_native_tool_path out path)
  if(WIN32)
    if(CMAKE_CROSSCOMPILING AND path MATCHES "^/")
      set(path "Z:${path}")
    endif()
    # Backslashes, each escaped once more for the string literal of the compile definition.
    string(REPLACE "/" "\\\\" path "${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# kiv_discover_suite_cases(<target> [LABELS <labels...>] [TIMEOUT <s>] [DISCOVERY_TIMEOUT <s>]
#                          [EXTRA_ARGS <args...>])
# One CTest test per case of a suite, named after the case and run as `<suite> --exact <case>`.
# The cases are listed at test time (`--list --format json`, through the cross-compiling emulator
# if any), as gtest_discover_tests does in PRE_TEST mode, so a new case needs no reconfigure.
# Ignored cases are registered disabled, labelled `ignored` and `ignored: <reason>`.
set(_kiv_suite_cases_script "${CMAKE_CURRENT_LIST_DIR}/kiv_suite_cases.cmake")
function(kiv_discover_suite_cases target)
  cmake_parse_arguments(ARG "" "TIMEOUT;DISCOVERY_TIMEOUT" "LABELS;EXTRA_ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  set(emulator "")
  if(CMAKE_CROSSCOMPILING)
    get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
    if(NOT emulator)
      set(emulator "")
    endif()
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${base}_tests.cmake]==] OR\n"
    "     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${base}_tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(SUITE_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(SUITE_EMULATOR [==[${emulator}]==])\n"
    "    set(SUITE_EXTRA_ARGS [==[${ARG_EXTRA_ARGS}]==])\n"
    "    set(SUITE_LABELS [==[${ARG_LABELS}]==])\n"
    "    set(SUITE_TIMEOUT [==[${ARG_TIMEOUT}]==])\n"
    "    set(SUITE_DISCOVERY_TIMEOUT [==[${ARG_DISCOVERY_TIMEOUT}]==])\n"
    "    set(SUITE_CTEST_FILE [==[${base}_tests.cmake]==])\n"
    "    include([==[${_kiv_suite_cases_script}]==])\n"
    "  endif()\n"
    "  include([==[${base}_tests.cmake]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
