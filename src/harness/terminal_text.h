// Text from a case made safe to show on a terminal: nothing a tool printed can drive it.
#pragma once

#include <string>
#include <string_view>

namespace harness {

/// The text with every character that could drive a terminal shown escaped: NUL as \0, carriage
/// return as \r, ESC and the other C0 controls (but line feed and tab), DEL and the C1 controls
/// (U+0080 to U+009F) as \u{1b}; a byte outside valid UTF-8 as \x9b. Everything else unchanged.
std::string terminal_safe(std::string_view text);

}  // namespace harness
