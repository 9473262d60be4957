#!/usr/bin/env bash
# Builds everything and runs the project's own tests (unit tests, the suite, the fault matrix)
# through CTest. Arguments go to ctest (e.g. -L unit, -R spool).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
# Busy tests are held to one per core by the resource file; the 8 more jobs are for the tests
# that only wait out a time-out (see tests/CMakeLists.txt).
ctest --test-dir build --output-on-failure -j "$(($(nproc) + 8))" \
  --resource-spec-file "$PWD/build/ctest-resources.json" "$@"
