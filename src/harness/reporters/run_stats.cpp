/*
 * Keeps a case's run count, failures, shortest and longest times and a histogram of durations on a
 * log scale growing by 1.01 per bucket. median() walks the buckets in ascending order to the
 * middle run and returns that bucket's geometric centre, clamped to the observed range.
 */
#include "harness/reporters/run_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace harness {
namespace {

constexpr double kBucketGrowth = 1.01;

// For 1 ms, ln(1e6)/ln(1.01) is about 1388.4, so bucket 1388; durations of at most 1 ns share
// bucket 0.
int bucket_of(std::chrono::nanoseconds duration) {
  const double nanoseconds = std::max<double>(static_cast<double>(duration.count()), 1.0);
  return static_cast<int>(std::floor(std::log(nanoseconds) / std::log(kBucketGrowth)));
}

}  // namespace

void RunStats::add(std::chrono::nanoseconds duration, bool failed) {
  if (runs_ == 0 || duration < shortest_) shortest_ = duration;
  if (runs_ == 0 || duration > longest_) longest_ = duration;
  ++runs_;
  if (failed) ++failures_;
  ++buckets_[bucket_of(duration)];
}

std::chrono::nanoseconds RunStats::median() const {
  if (runs_ == 0) return {};
  const std::size_t wanted = (runs_ + 1) / 2;
  std::size_t seen = 0;
  for (const auto& [bucket, count] : buckets_) {
    seen += count;
    if (seen < wanted) continue;
    // The bucket's geometric middle.
    const double middle = std::pow(kBucketGrowth, bucket + 0.5);
    const auto estimate = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(middle)));
    return std::clamp(estimate, shortest_, longest_);
  }
  return longest_;
}

}  // namespace harness
