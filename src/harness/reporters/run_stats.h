// Adds up the runs of one case as they come, in memory that does not grow with their number.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>

namespace harness {

/// Runs, failures and times of one case. The median is read from buckets 1% wide, so it is
/// within 1% of the true one (and never outside the shortest and longest).
class RunStats {
 public:
  void add(std::chrono::nanoseconds duration, bool failed);

  std::size_t runs() const { return runs_; }
  std::size_t failures() const { return failures_; }
  std::chrono::nanoseconds shortest() const { return shortest_; }
  std::chrono::nanoseconds longest() const { return longest_; }
  std::chrono::nanoseconds median() const;

 private:
  std::size_t runs_ = 0;
  std::size_t failures_ = 0;
  std::chrono::nanoseconds shortest_{};
  std::chrono::nanoseconds longest_{};
  std::map<int, std::size_t> buckets_;  // at most a few thousand, whatever the number of runs
};

}  // namespace harness
