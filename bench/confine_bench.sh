#!/usr/bin/env bash
# What confining kiv costs, side by side with hyperfine:
#   spawn  N starts of a trivial program (/bin/true) through our runner: unconfined (the path
#          every run took before), then confined at each level, and Rust's Command::output()
#          (when rustc exists) for the unconfined path's reference
#   suite  the default run of the suite, confined (the default) and with KIV_CONFINE=off
#   bench/confine_bench.sh [build dir]     (default: build-bench)
#   CONFINE_BENCH_SPAWNS  starts per spawn measurement (default 200)
#   CONFINE_BENCH_RUNS    hyperfine runs per command (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
spawns=${CONFINE_BENCH_SPAWNS:-200}
runs=${CONFINE_BENCH_RUNS:-10}
scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target runner_driver file_drop_integration kiv

# Sandboxes and captures go to a scratch directory of the benchmark's own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

spawn=(-n unconfined "$build/runner_driver spawn $spawns /bin/true")
for level in overlay+landlock landlock; do
  spawn+=(-n "$level" "$build/runner_driver confined $spawns $level /bin/true")
done
rustc=${RUSTC:-$(command -v rustc || echo /root/.cargo/bin/rustc)}
if [[ -x "$rustc" ]]; then
  "$rustc" -O --edition 2021 -o "$build/runner_driver_rs" bench/runner_driver.rs
  spawn+=(-n rust "$build/runner_driver_rs spawn $spawns /bin/true")
fi
hyperfine --warmup 2 --runs "$runs" --export-markdown "$build/confine_spawn.md" "${spawn[@]}"
hyperfine --warmup 2 --runs "$runs" --export-markdown "$build/confine_suite.md" \
  -n confined "$build/file_drop_integration" \
  -n unconfined "env KIV_CONFINE=off $build/file_drop_integration"
