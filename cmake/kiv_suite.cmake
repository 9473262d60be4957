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
