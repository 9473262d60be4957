// Waiting against a deadline, as the runner and the interrupt watcher both do.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

namespace process {

/// Whole milliseconds from now until `deadline`, rounded up, as poll() and its kin take them:
/// 0 once it has passed, INT_MAX at the most.
inline int millis_until(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace process
