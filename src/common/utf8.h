// UTF-8 rules shared by the suite and our kiv.
#pragma once

#include <string>
#include <string_view>

namespace common {

/// Decodes UTF-8, replacing each maximal ill-formed subpart with U+FFFD (the rule of the
/// standard lossy decoders: WHATWG, Rust's from_utf8_lossy, Python's "replace").
std::string decode_utf8_lossy(std::string_view bytes);

/// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace common
