// File times as text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kiv {

/// UTC RFC 3339 with nanoseconds: 2026-12-15T03:55:34.123456789Z.
std::string format_utc_rfc3339(std::chrono::system_clock::time_point when);

/// Nanoseconds since the Unix epoch (negative before it).
std::int64_t unix_nanos(std::chrono::system_clock::time_point when);

}  // namespace kiv
