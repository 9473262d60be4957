#include "common/quoted.h"

#include <array>

#include "common/utf8.h"

namespace common {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Code points Rust's char::escape_debug writes as \u{..} inside a string, short of its full
// Unicode tables: controls, format characters, separators other than the space, private use,
// and the main blocks of combining marks. Unassigned code points stay as they are.
constexpr std::array kEscapedRanges{
    CodePointRange{0x00, 0x1F},       CodePointRange{0x7F, 0x9F},
    CodePointRange{0xA0, 0xA0},       CodePointRange{0xAD, 0xAD},
    CodePointRange{0x300, 0x36F},     CodePointRange{0x600, 0x605},
    CodePointRange{0x61C, 0x61C},     CodePointRange{0x6DD, 0x6DD},
    CodePointRange{0x70F, 0x70F},     CodePointRange{0x890, 0x891},
    CodePointRange{0x8E2, 0x8E2},     CodePointRange{0x1680, 0x1680},
    CodePointRange{0x180E, 0x180E},   CodePointRange{0x1AB0, 0x1AFF},
    CodePointRange{0x1DC0, 0x1DFF},   CodePointRange{0x2000, 0x200F},
    CodePointRange{0x2028, 0x202F},   CodePointRange{0x205F, 0x2064},
    CodePointRange{0x2066, 0x206F},   CodePointRange{0x20D0, 0x20FF},
    CodePointRange{0x3000, 0x3000},   CodePointRange{0xE000, 0xF8FF},
    CodePointRange{0xFDD0, 0xFDEF},   CodePointRange{0xFE00, 0xFE0F},
    CodePointRange{0xFE20, 0xFE2F},   CodePointRange{0xFEFF, 0xFEFF},
    CodePointRange{0xFFF9, 0xFFFB},   CodePointRange{0x110BD, 0x110BD},
    CodePointRange{0x110CD, 0x110CD}, CodePointRange{0x13430, 0x1343F},
    CodePointRange{0x1BCA0, 0x1BCA3}, CodePointRange{0x1D173, 0x1D17A},
    CodePointRange{0xE0001, 0xE0001}, CodePointRange{0xE0020, 0xE007F},
    CodePointRange{0xE0100, 0xE01EF}, CodePointRange{0xF0000, 0x10FFFF},
};

bool needs_unicode_escape(char32_t code_point) {
  if ((code_point & 0xFFFE) == 0xFFFE) return true;  // the noncharacters U+xFFFE and U+xFFFF
  for (const auto& range : kEscapedRanges) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

// Reads one code point from well-formed UTF-8 and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t code_point = length == 1   ? lead
                        : length == 2 ? lead & 0x1Fu
                        : length == 3 ? lead & 0x0Fu
                                      : lead & 0x07u;
  for (std::size_t i = 1; i < length; ++i) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3Fu);
  }
  position += length;
  return code_point;
}

std::string unicode_escape(char32_t code_point) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[code_point & 0xF]);
    code_point >>= 4;
  } while (code_point != 0);
  return "\\u{" + hex + "}";
}

}  // namespace

std::string quoted(std::string_view text) {
  const std::string decoded = common::decode_utf8_lossy(text);
  std::string result = "\"";
  std::size_t position = 0;
  while (position < decoded.size()) {
    const std::size_t start = position;
    const char32_t code_point = next_code_point(decoded, position);
    switch (code_point) {
      case U'\\':
        result += "\\\\";
        break;
      case U'"':
        result += "\\\"";
        break;
      case U'\0':
        result += "\\0";
        break;
      case U'\t':
        result += "\\t";
        break;
      case U'\n':
        result += "\\n";
        break;
      case U'\r':
        result += "\\r";
        break;
      default:
        if (needs_unicode_escape(code_point)) {
          result += unicode_escape(code_point);
        } else {
          result.append(decoded, start, position - start);
        }
    }
  }
  result += '"';
  return result;
}

}  // namespace common
