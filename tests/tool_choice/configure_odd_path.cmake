# Configures the project in a scratch tree with KIV_EXECUTABLE holding a double quote, a
# backslash, a space and a non-ASCII letter, and checks that the suite's generated built-in path
# holds exactly those bytes. Run with -DSOURCE_DIR=... -DSCRATCH_DIR=... -DGENERATOR=...
cmake_minimum_required(VERSION 3.25)
set(odd "${SCRATCH_DIR}/we\"ird\\ dïr/kiv")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" -G "${GENERATOR}"
          -DKIV_BUILD_TESTS=OFF "-DKIV_EXECUTABLE=${odd}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring with KIV_EXECUTABLE=${odd} failed:\n${output}")
endif()
file(READ "${SCRATCH_DIR}/file_drop_integration_generated/kiv_built_in_path.h" header)
string(REGEX MATCHALL "'\\\\x([0-9a-f][0-9a-f])'" escapes "${header}")
string(REGEX REPLACE "'\\\\x([0-9a-f][0-9a-f])';?" "\\1" written "${escapes}")
string(HEX "${odd}" expected)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the built-in path is not KIV_EXECUTABLE's bytes:\n"
    "  expected ${expected}\n  written  ${written}")
endif()
file(REMOVE_RECURSE "${SCRATCH_DIR}")
