#!/usr/bin/env bash
# Times the full default run of the suite against the built kiv with hyperfine.
#   bench/suite_time.sh [build dir]     (default: build)
# The goal is a mean under 2 s on a 2-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/install-deps.sh --bench
[[ -x "$build/file_drop_integration" ]] || { cmake -S . -B "$build" -G Ninja >/dev/null && cmake --build "$build"; }
hyperfine --warmup 2 --runs 20 --export-markdown "$build/suite_time.md" \
  "$build/file_drop_integration" \
  "$build/file_drop_integration --test-threads 1"
