// How values appear in failure messages.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

/// Quoted form, as common::quoted: between double quotes; backslash, double quote, NUL, tab, line
/// feed and carriage return escaped with a backslash; other characters that Rust's Debug for str
/// escapes (Grapheme_Extend, Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs but the space) as \u{hex} (lower
/// case, no leading zeros). Bytes that are not UTF-8 become U+FFFD.
std::string quoted(std::string_view text);

/// List form: "[" + items in quoted form separated by ", " + "]".
std::string list_form(const std::vector<std::string>& items);

/// Some(n) or None.
std::string optional_form(const std::optional<int>& value);

/// The debug form of a value, as equality reports show it.
std::string debug_form(const std::optional<int>& value);
std::string debug_form(bool value);
template <std::integral T>
requires(!std::same_as<T, bool>) std::string debug_form(T value) { return std::to_string(value); }
std::string debug_form(std::string_view text);
std::string debug_form(const std::string& text);
std::string debug_form(const char* text);

}  // namespace harness
