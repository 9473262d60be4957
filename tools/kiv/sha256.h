// SHA-256, for the digests that keep a drop from being recorded twice.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

/// The SHA-256 of the bytes as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace kiv
