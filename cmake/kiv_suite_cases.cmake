# Run by CTest (see kiv_discover_suite_cases): lists the suite's cases and writes SUITE_CTEST_FILE,
# one add_test per case. Inputs: SUITE_EXECUTABLE, SUITE_EMULATOR, SUITE_EXTRA_ARGS,
# SUITE_LABELS, SUITE_TIMEOUT, SUITE_ENVIRONMENT_MODIFICATION, SUITE_RESOURCE_GROUPS,
# SUITE_DISCOVERY_TIMEOUT, SUITE_CTEST_FILE.
# CTest reads test files without policies; this file's own scope gets today's.
cmake_policy(VERSION 3.25)

# A bracket argument holding the text as it is.
function(_kiv_bracket out text)
  set(equals "=")
  while(text MATCHES "]${equals}]")
    string(APPEND equals "=")
  endwhile()
  set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

execute_process(
  COMMAND ${SUITE_EMULATOR} "${SUITE_EXECUTABLE}" --list --format json
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT ${SUITE_DISCOVERY_TIMEOUT})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${SUITE_EXECUTABLE} failed (${status}):\n"
    "${listing}${errors}")
endif()

set(command "")
foreach(word IN LISTS SUITE_EMULATOR)
  _kiv_bracket(word "${word}")
  string(APPEND command " ${word}")
endforeach()
_kiv_bracket(executable "${SUITE_EXECUTABLE}")
string(APPEND command " ${executable}")
set(extra "")
foreach(word IN LISTS SUITE_EXTRA_ARGS)
  _kiv_bracket(word "${word}")
  string(APPEND extra " ${word}")
endforeach()

set(script "")
set(count 0)
set(full_listing "${listing}")
# One JSON object per line; lines are cut by hand since a reason may hold a semicolon.
while(NOT listing STREQUAL "")
  string(FIND "${listing}" "\n" end)
  if(end EQUAL -1)
    set(line "${listing}")
    set(listing "")
  else()
    string(SUBSTRING "${listing}" 0 ${end} line)
    math(EXPR next "${end} + 1")
    string(SUBSTRING "${listing}" ${next} -1 listing)
  endif()
  string(JSON event ERROR_VARIABLE not_json GET "${line}" event)
  if(not_json OR NOT event STREQUAL "discovered")
    continue()
  endif()
  string(JSON name GET "${line}" name)
  string(JSON ignored GET "${line}" ignore)
  string(JSON reason GET "${line}" ignore_message)
  _kiv_bracket(test "${name}")
  string(APPEND script "add_test(${test}${command} --exact ${test}${extra})\n")
  # A list in one bracket argument: labels apart by ";", a ";" inside the reason escaped.
  set(labels_text "${SUITE_LABELS}")
  if(ignored STREQUAL "ON")
    string(REPLACE ";" "\\;" reason "${reason}")
    if(NOT labels_text STREQUAL "")
      string(APPEND labels_text ";")
    endif()
    string(APPEND labels_text "ignored;ignored: ${reason}")
  endif()
  _kiv_bracket(labels_argument "${labels_text}")
  string(APPEND script "set_tests_properties(${test} PROPERTIES LABELS ${labels_argument}"
    " TIMEOUT ${SUITE_TIMEOUT}")
  if(ignored STREQUAL "ON")
    string(APPEND script " DISABLED TRUE")
  endif()
  if(NOT SUITE_ENVIRONMENT_MODIFICATION STREQUAL "")
    _kiv_bracket(modification "${SUITE_ENVIRONMENT_MODIFICATION}")
    string(APPEND script " ENVIRONMENT_MODIFICATION ${modification}")
  endif()
  if(NOT SUITE_RESOURCE_GROUPS STREQUAL "")
    _kiv_bracket(groups "${SUITE_RESOURCE_GROUPS}")
    string(APPEND script " RESOURCE_GROUPS ${groups}")
  endif()
  string(APPEND script ")\n")
  math(EXPR count "${count} + 1")
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "${SUITE_EXECUTABLE} listed no cases:\n${full_listing}${errors}")
endif()
file(WRITE "${SUITE_CTEST_FILE}" "${script}")
