#!/usr/bin/env bash
# Builds the suite and our kiv (nothing else) and runs the suite against that kiv, or against the
# kiv named by KIV_EXECUTABLE when it is set and not empty.
# Arguments go to the suite (e.g. --include-ignored, --exact NAME, --test-threads 1).
set -euo pipefail
start=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target file_drop_integration kiv
# From where we were started, so that a relative KIV_EXECUTABLE means what it says.
cd "$start"
exec "$root/build/file_drop_integration" "$@"
