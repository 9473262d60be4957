#include "common/quoted.h"

#include <algorithm>
#include <iterator>

#include "common/utf8.h"

namespace common {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "common/unicode_tables.inc"

void append_unicode_escape(std::string& out, char32_t code_point) {
  static constexpr char kDigits[] = "0123456789abcdef";
  int shift = 20;
  while (shift > 0 && (code_point >> shift) == 0) shift -= 4;
  out += "\\u{";
  for (; shift >= 0; shift -= 4) out += kDigits[(code_point >> shift) & 0xF];
  out += '}';
}

// Printable ASCII other than the two characters with a short escape.
bool is_plain_ascii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

std::string quoted_well_formed(std::string_view text) {
  std::string result;
  // This covers the case with no escapes; escapes grow the string past it.
  result.reserve(text.size() + 2);
  result += '"';
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    while (position < text.size() && is_plain_ascii(static_cast<unsigned char>(text[position]))) {
      ++position;
    }
    result.append(text, start, position - start);
    if (position == text.size()) break;

    const std::size_t character_start = position;
    // next_code_point needs well-formed input, which quoted() ensures. It also moves `position`
    // past the character, so its start is saved first.
    const char32_t code_point = next_code_point(text, position);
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
        if (is_escaped_in_quoted_form(code_point)) {
          append_unicode_escape(result, code_point);
        } else {
          // Copies the character's own bytes rather than re-encoding the code point.
          result.append(text, character_start, position - character_start);
        }
    }
  }
  result += '"';
  return result;
}

}  // namespace

bool is_escaped_in_quoted_form(char32_t code_point) {
  // Code points below 0x7F are decided directly. From 0x7F on, the table decides.
  if (code_point < 0x7F) return code_point < 0x20 || code_point == U'"' || code_point == U'\\';
  const auto* const begin = std::begin(kEscapedRanges);
  // The binary search needs kEscapedRanges sorted by `first`. upper_bound returns the first range
  // that starts above the code point, so the range before it is the only one that can hold it. A
  // code point below every `first` gets `begin` and is not escaped.
  const auto* const after = std::upper_bound(
      begin, std::end(kEscapedRanges), code_point,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != begin && code_point <= std::prev(after)->last;
}

std::string quoted(std::string_view text) {
  // Valid input is quoted directly; any other input is first decoded once into a new string.
  if (is_valid_utf8(text)) return quoted_well_formed(text);
  return quoted_well_formed(decode_utf8_lossy(text));
}

}  // namespace common
