#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each for a bounded time, starting
# from its seed corpus in tests/fuzz/corpus/<target>/. New inputs go to build-fuzz/corpus/ (never
# into the tree); a crash leaves its input in build-fuzz/artifacts/ and fails the run.
#   scripts/run-fuzzers.sh                 every target, FUZZ_SECONDS (default 20) each
#   FUZZ_SECONDS=600 scripts/run-fuzzers.sh quoted utf8    chosen targets, longer
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz

seconds=${FUZZ_SECONDS:-20}
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(harness_cli utf8 quoted kiv_drop expected_report)

start=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
echo "== fuzz build took $((SECONDS - start)) s"

# Each target's own limits: std::regex matches recursively, so long texts only measure the stack.
declare -A extra=([expected_report]="-max_len=256")
# Absolute paths: a target may work in a directory of its own.
out=$PWD/build-fuzz
mkdir -p "$out/artifacts"
for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: ${seconds} s"
  # shellcheck disable=SC2086
  # -timeout: an input that takes longer than 10 s is a finding, not a wait of libFuzzer's
  # default 20 minutes.
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" ${extra[$target]:-} \
    "$corpus" "$PWD/tests/fuzz/corpus/$target" 2>"$out/$target.log" || {
    tail -n 60 "$out/$target.log"
    echo "run-fuzzers.sh: $target failed; its input is in build-fuzz/artifacts/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$out/$target.log" || true
done
echo "== fuzzers took $((SECONDS - start)) s"
