// The quoted form: undoing its escapes gives back the lossy-decoded text, and nothing inside the
// quotes can end them or break the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/quoted.h"
#include "common/utf8.h"

namespace {

// Encodes one scalar value as UTF-8, choosing 1 to 4 bytes by its range; for example U+00E9 takes
// the two-byte branch: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9. The only
// caller checks first that the value is at most 0x10FFFF and not a surrogate.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Undoes the quoted form: the short escapes and \u{hex} (lower-case hex without leading zeros,
// a Unicode scalar value). nullopt for anything the form never writes.
std::optional<std::string> unquote(std::string_view quoted) {
  // A lone `"` has size 1 and is refused, so `""` is the shortest accepted form, and it gives back
  // the empty string.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A bare quote inside would end the quoted text early, so it makes the round trip fail.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == inner.size()) return std::nullopt;
    switch (inner[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '0': out += '\0'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        if (++i == inner.size() || inner[i] != '{') return std::nullopt;
        const std::size_t close = inner.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view hex = inner.substr(i + 1, close - i - 1);
        if (hex.empty() || hex.size() > 6 || (hex.size() > 1 && hex[0] == '0')) return std::nullopt;
        char32_t code_point = 0;
        for (const char h : hex) {
          const bool digit = h >= '0' && h <= '9';
          if (!digit && !(h >= 'a' && h <= 'f')) return std::nullopt;
          // For example, "e9" gives 14 * 16 + 9 = 233.
          code_point = code_point * 16 + static_cast<char32_t>(digit ? h - '0' : h - 'a' + 10);
        }
        if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
          return std::nullopt;
        }
        append_utf8(out, code_point);
        // The loop's `++i` then steps past the `}`.
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// Quotes arbitrary bytes, then aborts, which the fuzzer reports as a crash, if the result is not
// valid UTF-8, holds a raw control byte, or does not unquote to the lossy decoding of the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string shown = common::quoted(input);
  if (!common::is_valid_utf8(shown)) std::abort();
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();  // controls are always escaped
  }
  const std::optional<std::string> back = unquote(shown);
  if (!back || *back != common::decode_utf8_lossy(input)) std::abort();
  return 0;
}
