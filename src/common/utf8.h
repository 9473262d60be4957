// UTF-8 rules shared by the suite and our kiv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

/// Decodes UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the rule of the
/// standard lossy decoders: WHATWG, Rust's from_utf8_lossy, Python's "replace").
std::string decode_utf8_lossy(std::string_view bytes);

/// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// Length of the well-formed UTF-8 sequence starting at `at` (1 for ASCII), or 0 when the bytes
/// there do not form one. `at` must be inside `bytes`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

/// The code point starting at `position` in well-formed UTF-8; advances `position` past it.
char32_t next_code_point(std::string_view text, std::size_t& position);

}  // namespace common
