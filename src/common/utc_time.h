// Wall-clock instants as people and tools read them.
#pragma once

#include <chrono>
#include <string>

namespace common {

/// "2026-01-02T03:04:05.123Z": UTC to the millisecond (rounded down).
std::string utc_millis_text(std::chrono::system_clock::time_point when);

/// "2026-01-02T03:04:05Z": UTC to the second (rounded down).
std::string utc_seconds_text(std::chrono::system_clock::time_point when);

}  // namespace common
