#!/usr/bin/env bash
# Builds everything and runs the suite against the kiv of this build.
# Arguments go to the suite (e.g. --include-ignored, --exact NAME, --test-threads 1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
exec build/file_drop_integration "$@"
