#!/usr/bin/env bash
# Our child-process runner beside Rust's std::process::Command::output() (when rustc exists) and
# Python's subprocess.run(capture_output=True), measured side by side with hyperfine:
#   spawn  N runs of a trivial program (/bin/true), each capturing both outputs
#   drain  one run of a program writing 512 MiB to stdout and 512 MiB to stderr at once
# and the peak memory of each drain (our runner keeps 64 MiB of each output, drops the rest).
#   bench/runner_bench.sh [build dir]     (default: build-bench)
#   RUNNER_BENCH_SPAWNS  runs per spawn measurement (default 500)
#   RUNNER_BENCH_RUNS    hyperfine runs per command (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
spawns=${RUNNER_BENCH_SPAWNS:-500}
runs=${RUNNER_BENCH_RUNS:-10}
flood_bytes=$((512 * 1024 * 1024))
scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target runner_driver output_flood

ours=("$build/runner_driver")
python=(python3 bench/runner_driver.py)
rustc=${RUSTC:-$(command -v rustc || echo /root/.cargo/bin/rustc)}
rust=()
if [[ -x "$rustc" ]]; then
  "$rustc" -O --edition 2021 -o "$build/runner_driver_rs" bench/runner_driver.rs
  rust=("$build/runner_driver_rs")
else
  echo "runner_bench.sh: no rustc, Rust is left out" >&2
fi

commands() {  # the same arguments for each driver
  local out=(-n ours "${ours[*]} $*")
  [[ ${#rust[@]} -gt 0 ]] && out+=(-n rust "${rust[*]} $*")
  out+=(-n python "${python[*]} $*")
  printf '%s\n' "${out[@]}"
}

mapfile -t spawn < <(commands spawn "$spawns" /bin/true)
hyperfine --warmup 2 --runs "$runs" --export-markdown "$build/runner_spawn.md" "${spawn[@]}"
mapfile -t drain < <(commands drain "$build/output_flood" "$flood_bytes")
hyperfine --warmup 1 --runs "$runs" --export-markdown "$build/runner_drain.md" "${drain[@]}"

echo "peak memory of one drain (maximum resident set):"
for driver in ours rust python; do
  case $driver in
    ours) cmd=("${ours[@]}") ;;
    rust) [[ ${#rust[@]} -gt 0 ]] || continue; cmd=("${rust[@]}") ;;
    python) cmd=("${python[@]}") ;;
  esac
  kib=$(/usr/bin/time -f %M "${cmd[@]}" drain "$build/output_flood" "$flood_bytes" 2>&1 >/dev/null)
  echo "  $driver: $((kib / 1024)) MiB"
done
