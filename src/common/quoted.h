// The quoted form in which messages show text (the escaping of Rust's Debug for str).
#pragma once

#include <string>
#include <string_view>

namespace common {

/// Between double quotes; backslash, double quote, NUL, tab, line feed and carriage return escaped
/// with a backslash; as \u{hex} (lower case, no leading zeros) every other character that is
/// Grapheme_Extend or of the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs but the space
/// (Unicode 17.0.0). Bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view text);

/// True when the quoted form does not show the code point as it is (a short or a \u{hex} escape).
bool is_escaped_in_quoted_form(char32_t code_point);

}  // namespace common
