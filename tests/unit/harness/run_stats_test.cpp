#include "harness/reporters/run_stats.h"

#include <gtest/gtest.h>

#include <chrono>

namespace harness {
namespace {

using std::chrono::milliseconds;

// The median comes from 1%-wide buckets: within 1% of the true one, inside [shortest, longest],
// in whatever order the times come.
TEST(RunStats, CountsAndTheMedianOfManyRuns) {
  RunStats stats;
  EXPECT_EQ(stats.median(), std::chrono::nanoseconds::zero());
  for (int i = 1001; i >= 1; --i) stats.add(milliseconds(i), i % 100 == 0);
  EXPECT_EQ(stats.runs(), 1001u);
  EXPECT_EQ(stats.failures(), 10u);
  EXPECT_EQ(stats.shortest(), milliseconds(1));
  EXPECT_EQ(stats.longest(), milliseconds(1001));
  EXPECT_NEAR(std::chrono::duration<double>(stats.median()).count(), 0.501, 0.00501);

  RunStats one;
  one.add(milliseconds(250), false);
  EXPECT_EQ(one.median(), milliseconds(250));
  RunStats skewed;
  for (int i = 0; i < 99; ++i) skewed.add(milliseconds(10), false);
  skewed.add(std::chrono::hours(1), true);
  EXPECT_EQ(skewed.median(), milliseconds(10));
}

}  // namespace
}  // namespace harness
