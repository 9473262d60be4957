#!/usr/bin/env bash
# Starts a Windows program under Wine for CTest (the Windows toolchain's emulator) and gives it a
# second try only after one of Wine's two rare start failures:
# - the program ends with a failure status within 0.5 s without having written a byte. Every test
#   program of ours writes something (GoogleTest's banner, the suite's "running N tests"), so that
#   is never a run of our code;
# - a process the test starts is refused with ERROR_INTERNAL_ERROR (1359, "Internal error."), which
#   Windows does not give for a bad program or path; seen once in a fault-matrix run.
# Any other failure, and a second failure, is passed on as it is.
set -uo pipefail

max_ms=500
export WINEDEBUG=-all

dir=$(mktemp -d "${TMPDIR:-/tmp}/wine-test.XXXXXX") || exit 125
trap 'rm -rf "$dir"' EXIT

start=$(date +%s%N)
# Both streams pass through as they come and are recorded, to tell whether anything was written.
wine "$@" 2> >(tee "$dir/err" >&2) | tee "$dir/out"
status=${PIPESTATUS[0]}
wait  # the standard error's tee
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

if [[ $status -ne 0 && $elapsed_ms -lt $max_ms && ! -s $dir/out && ! -s $dir/err ]]; then
  echo "wine-test.sh: Wine start failure (status $status after $elapsed_ms ms, no output); second try" >&2
  wine "$@"
  exit $?
fi
internal_error='code: 1359, kind: Uncategorized, message: "Internal error."'
if [[ $status -ne 0 ]] && grep -qF -- "$internal_error" "$dir/out" "$dir/err"; then
  echo "wine-test.sh: Wine refused a process start with ERROR_INTERNAL_ERROR (1359); second try" >&2
  wine "$@"
  exit $?
fi
exit "$status"
