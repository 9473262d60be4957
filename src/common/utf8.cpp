/*
 * Validates and decodes UTF-8 with one shared check, well_formed_length. It looks at the lead byte
 * and narrows the range allowed for the second byte, which rejects overlongs, surrogates and code
 * points above U+10FFFF. The lossy decoder and the validator both skip ASCII runs quickly and call
 * the check at each non-ASCII byte. The decoder copies well-formed sequences and writes one
 * replacement per maximal ill-formed subpart. next_code_point trusts that its input was already
 * checked.
 */
#include "common/utf8.h"

#include <cstddef>
#include <cstdint>

namespace common {
namespace {

// The bytes written in place of each ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The end of the run of ASCII bytes starting at `i`.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

// Length of the well-formed sequence starting at `i`, or 0 with `consumed` set to the length of
// the maximal subpart to replace (at least 1).
std::size_t well_formed_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  // Reading byte(i) assumes i < s.size(), which every caller ensures.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  // Starts at 1, so a lead byte that cannot start a sequence is replaced on its own.
  consumed = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // Lead bytes C0, C1 and F5 to FF reach the final else and are never valid. E0 and F0 raise the
  // second byte's minimum to exclude overlongs, ED lowers its maximum to exclude surrogates, and
  // F4 lowers it to stay at or below U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off at the end returns 0, and `consumed` covers the bytes that passed: "E2
    // 82" at the end gives consumed 2, so a single replacement stands for both.
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) return 0;
    // `consumed` grows only after a byte passes, so a bad continuation byte is not swallowed. For
    // "E2 41", consumed stays 1 and 41 is then copied as ASCII.
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t ascii_end = ascii_run_end(bytes, i);
    // Copies the whole ASCII run in one append.
    out.append(bytes.substr(i, ascii_end - i));
    i = ascii_end;
    if (i == bytes.size()) break;
    std::size_t consumed = 0;
    const std::size_t n = well_formed_length(bytes, i, consumed);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacement);
      // `consumed` is at least 1, so the loop always moves forward.
      i += consumed;
    }
  }
  return out;
}

// `consumed` is not needed here; a result of 0 means the bytes are not well formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
  std::size_t consumed = 0;
  return well_formed_length(bytes, at, consumed);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // Each pass jumps `i` to the end of the ASCII run, and the loop ends once that reaches the end
  // of the input.
  while ((i = ascii_run_end(bytes, i)) < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = well_formed_length(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  // The length comes from the lead byte alone. Continuation bytes and bounds are not checked, so
  // well-formed input is a precondition.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code_point = length == 1   ? lead
                        : length == 2 ? lead & 0x1Fu
                        : length == 3 ? lead & 0x0Fu
                                      : lead & 0x07u;
  for (std::size_t i = 1; i < length; ++i) {
    // Each continuation byte adds its low six bits: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3Fu);
  }
  position += length;
  return code_point;
}

}  // namespace common
