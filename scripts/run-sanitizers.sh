#!/usr/bin/env bash
# Builds the sanitizer presets and runs the project's tests under them:
#   asan  every CTest test (unit tests, the suite, the fault matrix) with AddressSanitizer and
#         UndefinedBehaviorSanitizer, no recovery
#   tsan  the runner's and the harness's unit tests and the suite with ThreadSanitizer
# Arguments name the legs to run (default: both). Each leg prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# CTest: busy tests are held to one per core by the resource file; the 8 more jobs are for the
# tests that only wait out a time-out (see tests/CMakeLists.txt).
# Children that die by a signal on purpose (the runner's and the fault matrix's crash cases) must
# still die by it: the sanitizers' own handlers would turn the signal into an exit status.
signals=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:$signals"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:$signals"

run_leg() {
  local leg=$1
  local start=$SECONDS
  echo "== $leg leg"
  cmake --preset "$leg" >/dev/null
  case "$leg" in
    asan)
      cmake --build --preset asan -j "$jobs"
      ctest --preset asan -j "$((jobs + 8))" \
        --resource-spec-file "$PWD/build-asan/ctest-resources.json"
      ;;
    tsan)
      # Only where threads are: the runner, the harness and the suite. Test programs left unbuilt
      # show up in CTest as <target>_NOT_BUILT; the fault matrix needs the faulty kiv.
      cmake --build --preset tsan -j "$jobs" --target process_tests harness_tests \
        file_drop_integration kiv child_helper
      ctest --preset tsan -j "$((jobs + 8))" \
        --resource-spec-file "$PWD/build-tsan/ctest-resources.json" -LE matrix -E _NOT_BUILT
      ;;
    *)
      echo "run-sanitizers.sh: unknown leg '$leg' (use asan or tsan)" >&2
      return 2
      ;;
  esac
  echo "== $leg leg took $((SECONDS - start)) s"
}

legs=("$@")
[[ ${#legs[@]} -eq 0 ]] && legs=(asan tsan)
for leg in "${legs[@]}"; do
  run_leg "$leg"
done
