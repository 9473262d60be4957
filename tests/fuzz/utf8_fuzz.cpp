// The lossy UTF-8 decoder against a plain reference decoder written from the encoding's table:
// the same output for every input, always valid UTF-8, and validation that agrees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `at` (0 when none), and of the maximal ill-formed
// subpart otherwise: the longest prefix that could still start a well-formed sequence.
struct Scan {
  std::size_t valid = 0;
  std::size_t subpart = 1;
};

Scan scan(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, 0};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    length = 3;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t i = 1;
  for (; i < length && at + i < bytes.size(); ++i) {
    const unsigned char b = byte(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {0, i};
  }
  if (i < length) return {0, i};
  return {length, 0};
}

std::string reference_lossy(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    const Scan s = scan(bytes, at);
    if (s.valid > 0) {
      out.append(bytes.substr(at, s.valid));
      at += s.valid;
    } else {
      out.append(kReplacement);
      at += s.subpart;
    }
  }
  return out;
}

bool reference_valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Scan s = scan(bytes, at);
    if (s.valid == 0) return false;
    at += s.valid;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string decoded = common::decode_utf8_lossy(input);
  if (decoded != reference_lossy(input)) std::abort();
  if (!common::is_valid_utf8(decoded) || !reference_valid(decoded)) std::abort();
  if (common::is_valid_utf8(input) != reference_valid(input)) std::abort();
  if (reference_valid(input) && decoded != input) std::abort();
  return 0;
}
