#!/usr/bin/env bash
# CI's Windows leg: cross-builds everything with mingw-w64 (preset "windows", build-win/) and runs
# the unit tests, the suite and the fault matrix under Wine through CTest, then the suite once
# more so that its own report closes the log. Arguments go to ctest (e.g. -L unit, -R spool).
#   KIV_WINEPREFIX  Wine prefix to use (default: build-win/wine-prefix, created on first use)
#   KIV_JOBS        parallel build and test jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
jobs=${KIV_JOBS:-$(nproc)}

scripts/install-deps.sh --windows

export WINEDEBUG=-all
export WINEPREFIX=${KIV_WINEPREFIX:-$PWD/build-win/wine-prefix}
mkdir -p "$WINEPREFIX"

# Every exit, failures included, stops this prefix's Wine server and the services it started.
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# Wine's own services start with the first Windows process and inherit its standard streams; if
# that were a test, they would hold CTest's pipes open until the server quits. Start them here,
# detached from every pipe, in a server that stays up between the build and the tests.
prefix_started=$SECONDS
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
echo "run-windows-tests.sh: Wine prefix $WINEPREFIX ready in $((SECONDS - prefix_started)) s"

build_started=$SECONDS
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "run-windows-tests.sh: build took $((SECONDS - build_started)) s"

test_started=$SECONDS
status=0
# No retries here: scripts/wine-test.sh, through which CTest starts every test, retries Wine's
# own start failure and nothing else.
# Busy tests are held to one per core by the resource file; the 8 more jobs are for the tests
# that only wait out a time-out (see tests/CMakeLists.txt).
ctest --preset windows -j "$((jobs + 8))" \
  --resource-spec-file "$PWD/build-win/ctest-resources.json" "$@" || status=$?
echo "run-windows-tests.sh: ctest took $((SECONDS - test_started)) s"

suite_started=$SECONDS
wine build-win/file_drop_integration.exe || status=$?
echo "run-windows-tests.sh: the suite took $((SECONDS - suite_started)) s;" \
  "the Windows leg $((SECONDS - started)) s"
exit "$status"
