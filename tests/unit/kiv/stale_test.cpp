/*
 * Checks StaleJudge, which labels a signoff drop by its modification time against the listener
 * start, and mark_listener_start, which writes the start marker and returns its time. A drop
 * before the start is stale, reported as new the first time and as known while its time stays the
 * same; a drop at or after the start, or one whose time has changed, is fresh.
 */
#include "kiv/stale.h"

#include <gtest/gtest.h>

#include <ostream>

#include "kiv/errors.h"
#include "platform/os.h"
#include "test_support.h"

namespace kiv {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A start with sub-second digits, as real file times have.
const FileTime kStart{
    std::chrono::duration_cast<FileTime::duration>(nanoseconds(1797307355473637800))};

struct FirstLookCase {
  const char* name;
  FileTime::duration offset;  // drop time minus start
  SignoffVerdict verdict;
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const FirstLookCase& row, std::ostream* os) { *os << row.name; }

class FirstLookTest : public testing::TestWithParam<FirstLookCase> {};

TEST_P(FirstLookTest, JudgesAgainstTheStart) {
  StaleJudge judge(kStart);
  EXPECT_EQ(judge.judge(kStart + GetParam().offset), GetParam().verdict);
}

// The same_time row fixes the boundary: a drop written exactly at the start is fresh, while one
// tick earlier is stale.
INSTANTIATE_TEST_SUITE_P(
    Offsets, FirstLookTest,
    testing::Values(FirstLookCase{"hour_before", -std::chrono::hours(1), SignoffVerdict::kStaleNew},
                    FirstLookCase{"fifty_ms_before", -std::chrono::milliseconds(50),
                                  SignoffVerdict::kStaleNew},
                    FirstLookCase{"tick_before",
                                  std::chrono::duration_cast<FileTime::duration>(-nanoseconds(100)),
                                  SignoffVerdict::kStaleNew},
                    FirstLookCase{"same_time", FileTime::duration::zero(), SignoffVerdict::kFresh},
                    FirstLookCase{"tick_after",
                                  std::chrono::duration_cast<FileTime::duration>(nanoseconds(100)),
                                  SignoffVerdict::kFresh},
                    FirstLookCase{"minute_after", seconds(60), SignoffVerdict::kFresh}),
    [](const testing::TestParamInfo<FirstLookCase>& param_info) {
      return std::string(param_info.param.name);
    });

// One judge serves every call because its verdict depends on the earlier calls, not only on the
// time it is given.
TEST(StaleJudgeTest, ReportsAStaleDropOnceUntilItIsRewritten) {
  StaleJudge judge(kStart);
  const FileTime old = kStart - seconds(5);
  EXPECT_EQ(judge.judge(old), SignoffVerdict::kStaleNew);
  EXPECT_EQ(judge.judge(old), SignoffVerdict::kStaleKnown);
  EXPECT_EQ(judge.judge(old), SignoffVerdict::kStaleKnown);
  // Rewritten: any other time makes it the agent's new signoff, even one still before the start.
  EXPECT_EQ(judge.judge(old + seconds(1)), SignoffVerdict::kFresh);
  // Moving back in time after a rewrite is also a change, so it too is fresh.
  EXPECT_EQ(judge.judge(old - seconds(1)), SignoffVerdict::kFresh);
  EXPECT_EQ(judge.judge(kStart + seconds(1)), SignoffVerdict::kFresh);
}

TEST(StartMarkerTest, ReturnsTheMarkersFileTime) {
  kiv_test::TempDir dir;
  const auto marker = dir.path() / "listener.start";
  const FileTime first = mark_listener_start(marker);
  EXPECT_EQ(platform::modification_time(marker), first);
  // A marker left by an earlier listener is rewritten, never reused.
  ASSERT_TRUE(platform::set_modification_time(marker, first - std::chrono::hours(24)).ok());
  // The existing marker is written again; the clock may not have moved since the first call, so
  // the check allows equality.
  const FileTime second = mark_listener_start(marker);
  EXPECT_GE(second, first);
  EXPECT_EQ(platform::modification_time(marker), second);
}

TEST(StartMarkerTest, FailsWhereTheMarkerCannotBeWritten) {
  kiv_test::TempDir dir;
  // The missing parent directory is not created, and the failed write throws KivError.
  EXPECT_THROW(mark_listener_start(dir.path() / "missing" / "listener.start"), KivError);
}

}  // namespace
}  // namespace kiv
