#!/usr/bin/env bash
# Stress runs measured two ways, against the built kiv:
#   throughput  --stress-count N of every case on 8 threads, beside the same N runs done as a shell
#               loop of the suite (hyperfine, side by side); goal: at most 0.35 x the loop's time
#   memory      peak RSS of 5,000 runs of one case against 500, without and with --trace (which
#               streams to its file); goal: at most 1.1 x
#   bench/stress_bench.sh [build dir]     (default: build)
#   STRESS_BENCH_COUNT  copies of each case in the throughput run (default 100)
#   STRESS_BENCH_RUNS   hyperfine runs per command (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${STRESS_BENCH_COUNT:-100}
runs=${STRESS_BENCH_RUNS:-3}
suite="$build/file_drop_integration"
scripts/install-deps.sh --bench
[[ -x "$suite" ]] || { cmake -S . -B "$build" -G Ninja >/dev/null && cmake --build "$build"; }

# A failed case fails a run; the times still count, so neither command stops at one.
hyperfine --runs "$runs" --ignore-failure --export-markdown "$build/stress_time.md" \
  -n "stress" "$suite --stress-count $count --test-threads 8 >/dev/null" \
  -n "loop" "for i in \$(seq $count); do $suite --test-threads 8 >/dev/null; done"

# One quick case: a fresh signoff ends the listener at once. Extra arguments go to the suite.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
peak_kib() {
  local count=$1
  shift
  /usr/bin/time -o "$scratch/time" -f %M "$suite" --exact signoff_listener_exits_zero \
    --stress-count "$count" --test-threads 8 "$@" >/dev/null 2>&1 || true
  tail -n 1 "$scratch/time"
}
ratio() { awk -v a="$2" -v b="$1" 'BEGIN { printf "%.3f", a / b }'; }
small=$(peak_kib 500)
large=$(peak_kib 5000)
echo "peak RSS: 500 runs ${small} KiB, 5000 runs ${large} KiB, ratio $(ratio "$small" "$large")"
small=$(peak_kib 500 --trace "$scratch/trace.json")
large=$(peak_kib 5000 --trace "$scratch/trace.json")
echo "peak RSS with --trace: 500 runs ${small} KiB, 5000 runs ${large} KiB, ratio $(ratio "$small" "$large")"
