/*
 * Measures how fast lossy UTF-8 decoding and harness::quoted run on inputs of about 1 MiB or 16
 * MiB built in memory, reporting bytes per second so that the sizes can be compared.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/utf8.h"
#include "harness/debug_format.h"

namespace {

// Appends whole lines until `size` is reached, so the result may run past `size` by up to one line
// plus two bytes. With the flag, each line is followed by two bytes that well_formed_length
// rejects as lead bytes.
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
  // range(1) is 0 or 1 and becomes the flag for invalid bytes.
  const std::string bytes = chatty_output(static_cast<std::size_t>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(common::decode_utf8_lossy(bytes));
  // The count uses the input's size, not the size of the decoded output.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeLossy)->Args({1 << 20, 0})->Args({1 << 20, 1})->Args({16 << 20, 0});

// What a message quotes: mostly printable ASCII (range 0), the same with accented letters and
// U+FFFD (range 1), and text where every character is outside ASCII (range 2).
std::string quoted_input(std::int64_t kind) {
  if (kind == 0) {
    std::string out;
    while (out.size() < (1 << 20)) out += "PULSE scan1-4242-1765770000123456789 \"hello\" world\n";
    return out;
  }
  // The lossy decode runs first, so this input to quoted is already well formed and holds
  // replacement characters.
  if (kind == 1) return common::decode_utf8_lossy(chatty_output(1 << 20, true));
  std::string out;
  while (out.size() < (1 << 20))
    out += "\xD0\xBF\xD1\x80\xD0\xB8\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80\xCC\x81";
  return out;
}

void BM_QuotedForm(benchmark::State& state) {
  const std::string text = quoted_input(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(harness::quoted(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_QuotedForm)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
