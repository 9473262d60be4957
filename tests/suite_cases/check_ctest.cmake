# Runs CTest on the per-case tests alone (CASES_DIR) and checks what a user of `ctest -R` sees:
# ten tests, the ignored ones disabled with their reason, one case run by name, a JUnit file.
# Inputs: CTEST, CASES_DIR.

function(run_ctest out)
  execute_process(COMMAND ${CTEST} --test-dir ${CASES_DIR} ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest ${ARGN} failed (${status}):\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The same for a run that must fail.
function(run_failing_ctest out)
  execute_process(COMMAND ${CTEST} --test-dir ${CASES_DIR} ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(FATAL_ERROR "ctest ${ARGN} passed where it must fail:\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(expect output pattern what)
  if(NOT output MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: no match for ${pattern} in:\n${output}")
  endif()
endfunction()

run_ctest(listed -N -V)
expect("${listed}" "Total Tests: 10\n" "ten tests")
expect("${listed}" "Test +#[0-9]+: scan_emits_file_drop_event\n" "an active case by its name")
expect("${listed}" "--exact\" \"scan_emits_file_drop_event\"" "run with --exact")
expect("${listed}" "Labels: ignored ignored: HARNESS GAP: requires WrapperState[^\n]*bin; tuple contract locked by Plan 02 file_drop_handler_tests \\(unit\\) suite\n  Test +#[0-9]+: wrapper_consume_happy_path \\(Disabled\\)"
  "an ignored case disabled with its reason")

set(junit "${CASES_DIR}/Testing/suite_cases_check.xml")
file(REMOVE "${junit}")
run_ctest(one -R "^scan_emits_file_drop_event$" --output-junit "${junit}")
expect("${one}" "1/1 Test +#[0-9]+: scan_emits_file_drop_event [.]+ +Passed" "the case run alone")
expect("${one}" "100% tests passed, 0 tests failed out of 1\n" "one test")
file(READ "${junit}" document)
expect("${document}" "<testcase name=\"scan_emits_file_drop_event\"[^>]* status=\"run\">"
  "the case in CTest's JUnit file")
expect("${document}" "test result: ok[.] 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out"
  "the suite's own report in CTest's JUnit file")

run_ctest(disabled -R "^wrapper_kind_validation_rejects_rogue_kind$")
expect("${disabled}" "Not Run \\(Disabled\\)" "a disabled case is not run")

# The cases run the kiv KIV_EXECUTABLE names, as the suite run directly does: a kiv that is not
# there fails them, and the report says which kiv ran.
set(ENV{KIV_EXECUTABLE} "${CASES_DIR}/no_such_kiv")
run_failing_ctest(foreign_tool -R "^scan_emits_file_drop_event$" --output-on-failure)
expect("${foreign_tool}" "0% tests passed, 1 tests failed out of 1\n"
  "the case runs the kiv KIV_EXECUTABLE names")
expect("${foreign_tool}" "listener failed to spawn: " "the case fails to start that kiv")
unset(ENV{KIV_EXECUTABLE})
