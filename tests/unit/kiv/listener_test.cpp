/*
 * Tests Listener::scan_once against a real spool in a temporary home, and run_kiv end to end with
 * a private environment. A scan consumes a commune drop of any age, but a signoff only when the
 * StaleJudge built from kStart does not call it stale. Each consumed drop becomes a spool row, is
 * deleted, and is announced by a PULSE_TRIGGER line on stdout. A stale signoff is reported once on
 * stderr and left in place. run_kiv maps outcomes to exit codes and finds its home from VRK_HOME,
 * then HOME, then USERPROFILE.
 */
#include "kiv/listener.h"

#include <gtest/gtest.h>

#include "kiv/app.h"
#include "kiv/errors.h"
#include "platform/os.h"
#include "test_support.h"

namespace kiv {
namespace {

using kiv_test::count_of;
using kiv_test::SpoolProbe;
using kiv_test::write_drop;
using std::chrono::seconds;
constexpr const char* kId = "scan1-12345-1765770000123456789";
const FileTime kStart{std::chrono::seconds(1797307355)};

class ListenerTest : public testing::Test {
 protected:
  // Members are built in declaration order. home_ exists before paths_ reads it, and output_
  // exists before listener_ receives it, so reordering the fields would hand on unconstructed
  // objects.
  ListenerTest()
      : paths_(agent_paths(home_.path(), kId)),
        drops_(drop_dir(home_.path() / "work")),
        spool_(Spool::open(paths_.spool_db, true)),
        listener_(kId, drops_, spool_, StaleJudge(kStart), output_) {
    // Created here so that write_drop has a directory to put files in.
    EXPECT_TRUE(platform::create_directories(drops_).ok());
  }

  std::filesystem::path drop(DropKind kind) const { return drop_path(drops_, kId, kind); }

  kiv_test::TempDir home_;
  AgentPaths paths_;
  std::filesystem::path drops_;
  Spool spool_;
  CapturedOutput output_;
  Listener listener_;
};

TEST_F(ListenerTest, NothingDroppedIsNothingDone) {
  EXPECT_EQ(listener_.scan_once(), ScanOutcome::kNothing);
  EXPECT_EQ(output_.out_text(), "");
  EXPECT_EQ(output_.err_text(), "");
  EXPECT_TRUE(SpoolProbe(paths_.spool_db).rows().empty());
}

TEST_F(ListenerTest, ACommuneOfAnyAgeIsConsumed) {
  write_drop(drop(DropKind::kCommune), "old news", kStart - std::chrono::hours(48));
  EXPECT_EQ(listener_.scan_once(), ScanOutcome::kEvent);
  EXPECT_EQ(output_.out_text(), "PULSE_TRIGGER commune\n");
  EXPECT_FALSE(platform::path_exists(drop(DropKind::kCommune)));
  const auto rows = SpoolProbe(paths_.spool_db).rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "commune");
}

TEST_F(ListenerTest, CommuneAndFreshSignoffInOneScanGoCommuneFirst) {
  write_drop(drop(DropKind::kSignoff), "bye", kStart + seconds(60));
  write_drop(drop(DropKind::kCommune), "hi", kStart + seconds(61));
  EXPECT_EQ(listener_.scan_once(), ScanOutcome::kEvent);
  // The signoff is older than the commune, yet the commune is announced first, and the spool rows
  // follow the same order.
  EXPECT_EQ(output_.out_text(), "PULSE_TRIGGER commune\nPULSE_TRIGGER signoff\n");
  EXPECT_EQ(output_.err_text(), "signoff dropped\n");
  const auto rows = SpoolProbe(paths_.spool_db).rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].kind, "commune");
  EXPECT_EQ(rows[1].kind, "signoff");
  EXPECT_FALSE(platform::path_exists(drop(DropKind::kSignoff)));
}

TEST_F(ListenerTest, AStaleSignoffIsReportedOnceAndKeptUntilRewritten) {
  const auto signoff = drop(DropKind::kSignoff);
  write_drop(signoff, "from last time", kStart - std::chrono::milliseconds(50));
  // Three scans of the same stale file give one report. Later scans stay silent, and nothing is
  // spooled or deleted.
  for (int scan = 0; scan < 3; ++scan) EXPECT_EQ(listener_.scan_once(), ScanOutcome::kNothing);
  EXPECT_TRUE(output_.err_text().starts_with(std::string("INIT-STALE-SIGNOFF:") + kId));
  EXPECT_EQ(count_of(output_.err_text(), "INIT-STALE-SIGNOFF:"), 1u);
  EXPECT_EQ(count_of(output_.err_text(), "signoff dropped"), 0u);
  EXPECT_EQ(output_.out_text(), "");
  EXPECT_EQ(kiv_test::read_text(signoff), "from last time");
  EXPECT_TRUE(SpoolProbe(paths_.spool_db).rows().empty());

  // Rewriting the file with a different time, still before kStart, makes the next scan consume it,
  // and the new content reaches the spool.
  write_drop(signoff, "this time", kStart - std::chrono::milliseconds(10));
  EXPECT_EQ(listener_.scan_once(), ScanOutcome::kEvent);
  EXPECT_EQ(count_of(output_.err_text(), "signoff dropped"), 1u);
  EXPECT_FALSE(platform::path_exists(signoff));
  const auto rows = SpoolProbe(paths_.spool_db).rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].body.find(">this time<"), std::string::npos) << rows[0].body;
}

TEST_F(ListenerTest, AStaleSignoffDoesNotHoldBackACommune) {
  // The stale signoff does not stop the scan from consuming the commune, and the signoff stays on
  // disk afterwards.
  write_drop(drop(DropKind::kSignoff), "old", kStart - seconds(1));
  write_drop(drop(DropKind::kCommune), "new", kStart + seconds(1));
  EXPECT_EQ(listener_.scan_once(), ScanOutcome::kEvent);
  EXPECT_EQ(output_.out_text(), "PULSE_TRIGGER commune\n");
  EXPECT_EQ(count_of(output_.err_text(), "INIT-STALE-SIGNOFF:"), 1u);
  EXPECT_TRUE(platform::path_exists(drop(DropKind::kSignoff)));
}

// Through run_kiv, as main runs it, with a private environment and working directory.
struct RunResult {
  int code;
  std::string out;
  std::string err;
};

RunResult run(const std::vector<std::string>& args, const std::filesystem::path& home) {
  // Only VRK_HOME is answered, so resolution never sees the real HOME of the machine running the
  // tests.
  const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "VRK_HOME") return platform::path_text(home / ".vrk");
    return std::nullopt;
  };
  CapturedOutput output;
  // home / "work" is the working directory, so tests that call drop_dir on the same path put files
  // where the listener looks.
  const int code = run_kiv(args, env, home / "work", output);
  return {code, output.out_text(), output.err_text()};
}

TEST(RunListenTest, TimesOutWithCodeThreeWhenNothingIsDropped) {
  kiv_test::TempDir home;
  // --timeout 0 with nothing dropped ends at once with kExitTimeout, and --setup must still have
  // created the spool file.
  const auto result = run({"poll", kId, "listen", "--setup", "--timeout", "0"}, home.path());
  EXPECT_EQ(result.code, kExitTimeout);
  EXPECT_NE(result.err.find("no drop"), std::string::npos) << result.err;
  EXPECT_TRUE(platform::path_exists(agent_paths(home.path() / ".vrk", kId).spool_db));
}

TEST(RunListenTest, WithoutSetupAMissingSpoolFailsWithCodeOne) {
  kiv_test::TempDir home;
  // Without --setup the spool is not created, so the run fails before it listens.
  const auto result = run({"poll", kId, "listen", "--timeout", "0"}, home.path());
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_TRUE(result.err.starts_with("kiv: no spool at ")) << result.err;
}

TEST(RunListenTest, ConsumesADropPresentAtStart) {
  kiv_test::TempDir home;
  const auto drops = drop_dir(home.path() / "work");
  ASSERT_TRUE(platform::create_directories(drops).ok());
  ASSERT_TRUE(platform::write_file(drop_path(drops, kId, DropKind::kCommune), "go").ok());
  const auto result = run(
      {"poll", kId, "listen", "--setup", "--timeout", "800", "--pulse-interval", "3"}, home.path());
  EXPECT_EQ(result.code, kExitOk) << result.err;
  EXPECT_EQ(result.out, "PULSE_TRIGGER commune\n");
  EXPECT_EQ(SpoolProbe(agent_paths(home.path() / ".vrk", kId).spool_db).rows().size(), 1u);
}

TEST(RunKivTest, UsageErrorsAndHelp) {
  kiv_test::TempDir home;
  const auto bad = run({"poll", "../etc", "listen"}, home.path());
  EXPECT_EQ(bad.code, kExitUsage);
  EXPECT_TRUE(bad.err.starts_with("kiv: invalid agent id")) << bad.err;
  EXPECT_NE(bad.err.find("Usage:"), std::string::npos);
  EXPECT_EQ(bad.out, "");
  // A bad id is refused before anything is created under the home.
  EXPECT_FALSE(platform::path_exists(home.path() / ".vrk"));

  const auto help = run({"--help"}, home.path());
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_EQ(help.out, usage_text());
  EXPECT_EQ(help.err, "");
}

struct HomeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;
  const char* expected;  // relative to the working directory "/w"; empty: an error
};

TEST(VrkHomeTest, ResolvesFromTheEnvironment) {
  // VRK_HOME is used as given, while HOME and USERPROFILE get ".vrk" appended. An empty VRK_HOME
  // counts as unset, a relative one is joined to cwd, and no variable at all throws KivError.
  const HomeCase cases[] = {
      {"vrk_home_wins", {{"VRK_HOME", "/v"}, {"HOME", "/h"}}, "/v"},
      {"home_fallback", {{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/.vrk"},
      {"empty_vrk_home_ignored", {{"VRK_HOME", ""}, {"HOME", "/h"}}, "/h/.vrk"},
      {"userprofile_last", {{"USERPROFILE", "/u"}}, "/u/.vrk"},
      {"relative_from_cwd", {{"VRK_HOME", "rel"}}, "/w/rel"},
      {"none", {}, ""},
  };
  const std::filesystem::path cwd = "/w";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      for (const auto& [key, value] : c.env) {
        if (key == name) return value;
      }
      return std::nullopt;
    };
    if (std::string(c.expected).empty()) {
      EXPECT_THROW(resolve_vrk_home(env, cwd), KivError);
    } else {
      EXPECT_EQ(resolve_vrk_home(env, cwd), std::filesystem::path(c.expected));
    }
  }
}

}  // namespace
}  // namespace kiv
