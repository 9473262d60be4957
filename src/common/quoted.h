// The quoted form in which messages show text (the escaping of Rust's Debug for str).
#pragma once

#include <string>
#include <string_view>

namespace common {

/// Between double quotes; backslash, double quote, NUL, tab, line feed and carriage return escaped
/// with a backslash; other non-printable characters as \u{hex} (lower case, no leading zeros):
/// controls, format characters, separators but the space, private use, noncharacters and the
/// main blocks of combining marks. Bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view text);

}  // namespace common
