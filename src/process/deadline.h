// Waiting against a deadline, as the runner and the interrupt watcher both do.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "process/process.h"

namespace process {

/// Longer time-outs are treated as none; keeps the deadline arithmetic far from overflow.
inline constexpr std::uint64_t kLongestTimeoutMillis = 100ull * 365 * 24 * 3600 * 1000;

/// Whole milliseconds from now until `deadline`, rounded up, as poll() and its kin take them:
/// 0 once it has passed, INT_MAX at the most.
inline int millis_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

/// When a run started at `start` with `timeout` must end; none without a time-out or with one
/// longer than kLongestTimeoutMillis.
inline std::optional<std::chrono::steady_clock::time_point> deadline_after(
    const std::optional<Timeout>& timeout, std::chrono::steady_clock::time_point start) {
  if (!timeout || timeout->total_millis() > kLongestTimeoutMillis) return std::nullopt;
  return start + std::chrono::milliseconds(timeout->total_millis());
}

}  // namespace process
