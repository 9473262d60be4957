#include <benchmark/benchmark.h>

#include <string>

#include "common/utf8.h"
#include "harness/debug_format.h"

namespace {

std::string chatty_output(std::size_t size, bool with_invalid_bytes) {
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    out += "PULSE scan1-4242-1765770000123456789 h\xC3\xA9llo w\xC3\xB6rld\n";
    if (with_invalid_bytes) out += "\xFF\xFE";
  }
  return out;
}

void BM_DecodeLossy(benchmark::State& state) {
  const std::string bytes = chatty_output(static_cast<std::size_t>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(common::decode_utf8_lossy(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeLossy)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({16 << 20, 0});

void BM_QuotedForm(benchmark::State& state) {
  const std::string text = common::decode_utf8_lossy(chatty_output(1 << 20, true));
  for (auto _ : state) benchmark::DoNotOptimize(harness::quoted(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_QuotedForm);

}  // namespace
