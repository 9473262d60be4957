// The command a failure note prints, pasted into bash in the kept sandbox, runs kiv as the case
// did: the same failure, kiv's files in the sandbox, a stand-in home untouched. Once the sandbox
// is gone the line stops at `cd`. The replay script kept beside it gives kiv all it got. POSIX
// only: the line and the script are for a POSIX shell there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fault_matrix/faulty_suite.h"
#include "fault_matrix/tool_records.h"
#include "platform/os.h"
#include "process/process.h"

#ifndef FAULTY_KIV_PATH
#error "FAULTY_KIV_PATH must name faulty_kiv"
#endif

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

// The stale report goes to stdout: the init-stale case fails, and a listener run again over the
// same drop fails the same way.
constexpr const char* kFault = "stale_report_on_stdout";
constexpr std::string_view kCase = "listener_emits_init_stale_signoff_status_for_stale_file";

// The text after the first `label` up to the end of its line.
std::optional<std::string> line_after(const std::string& text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

process::RunResult run_or_fail(process::Command& command) {
  command.timeout(kSuiteTimeout);
  platform::OsResult<process::RunResult> run = process::run_to_completion(command);
  EXPECT_TRUE(run.ok()) << platform::debug_string(run.error());
  return run.ok() ? std::move(run).value() : process::RunResult{};
}

// Pastes `line` into bash the way a person would: their own HOME, the fault in their environment.
process::RunResult paste(const std::string& line, const fs::path& home, const fs::path& cwd) {
  process::Command bash("/bin/bash");
  bash.arg("-c").arg(line).current_dir(cwd);
  bash.env("HOME", platform::path_bytes(home)).env("KIV_FAULT", kFault);
  bash.env("VRK_HOME", "").env("KIV_EXECUTABLE", "");
  return run_or_fail(bash);
}

class Reproduce : public testing::TestWithParam<std::string_view> {};

TEST_P(Reproduce, PastedCommandFailsAgainInTheSandboxOnly) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path home = scratch.subdir("home");
  // kiv reached through a directory whose name the row gives (a carriage return in one).
  const fs::path tool_dir = scratch.path() / std::string(GetParam());
  ASSERT_TRUE(platform::create_directories(tool_dir).ok());
  const fs::path tool = tool_dir / "faulty_kiv";
  std::error_code error;
  fs::create_symlink(FAULTY_KIV_PATH, tool, error);
  ASSERT_FALSE(error) << error.message();

  process::Command suite = faulty_suite_command(kFault);
  suite.arg("--exact").arg(std::string(kCase)).arg("--keep-sandboxes").arg("failed");
  suite.env("TMPDIR", platform::path_bytes(temp)).env("KIV_EXECUTABLE", platform::path_bytes(tool));
  const process::RunResult run = run_or_fail(suite);
  const std::string& report = run.stdout_bytes;
  ASSERT_EQ(run.exit_code, std::optional<int>(101)) << report;
  const std::optional<std::string> line = line_after(report, "      command: ");
  const std::optional<std::string> kept = line_after(report, "note: sandbox kept at ");
  ASSERT_TRUE(line && kept) << report;
  // Pure ASCII: a terminal, JSON or XML would leave it as it is.
  for (const char c : *line) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << *line;
  const fs::path sandbox = platform::path_from_utf8(*kept);

  const process::RunResult again = paste(*line, home, scratch.path());
  EXPECT_EQ(again.exit_code, std::optional<int>(3)) << again.stderr_bytes;
  EXPECT_NE(again.stdout_bytes.find("INIT-STALE-SIGNOFF:inistale-"), std::string::npos)
      << again.stdout_bytes;
  EXPECT_EQ(again.stderr_bytes.find("INIT-STALE-SIGNOFF:"), std::string::npos)
      << again.stderr_bytes;
  EXPECT_EQ(entries_of(home), std::vector<std::string>{}) << "the pasted line used the real home";
  EXPECT_TRUE(fs::exists(sandbox / ".vrk" / "kivery"));

  platform::remove_tree(sandbox);
  const process::RunResult gone = paste(*line, home, scratch.path());
  EXPECT_NE(gone.exit_code, std::optional<int>(3));
  EXPECT_NE(gone.stderr_bytes.find("cd: "), std::string::npos) << gone.stderr_bytes;
  EXPECT_EQ(entries_of(home), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(sandbox));
}

// The replay script of the kept sandbox, run later from another environment (another HOME,
// PATH, a variable of its own, the developer's fault switch gone), gives kiv what it got in the
// suite: the same arguments and the same whole environment, as faulty_kiv records them; the
// drop as old as it was at the start, not as old as it is now; the failed run's .vrk moved aside.
TEST(Replay, GivesKivWhatItGotTheFirstTime) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  process::Command suite(platform::path_from_utf8(FAULTY_SUITE_PATH));
  suite.arg("--exact").arg(std::string(kCase)).arg("--keep-sandboxes").arg("failed");
  suite.env("TMPDIR", platform::path_bytes(temp)).env("KIV_FAULT", kFault);
  suite.env("KIV_EXECUTABLE", FAULTY_KIV_PATH).env("KIV_ENV_RECORD", platform::path_bytes(records));
  suite.env("KIV_CONFINE_WRITABLE", platform::path_bytes(records));
  suite.env("REPLAY_DEVELOPER_SWITCH", "on");
  const process::RunResult run = run_or_fail(suite);
  const std::string& report = run.stdout_bytes;
  ASSERT_EQ(run.exit_code, std::optional<int>(101)) << report;
  const std::optional<std::string> replay = line_after(report, "      replay: ");
  const std::optional<std::string> age = line_after(report, "-signoff.md: written ");
  ASSERT_TRUE(replay && age) << report;
  const fs::path script = platform::path_from_utf8(replay->substr(0, replay->find(" (puts ")));
  const std::vector<ToolRecord> first = read_tool_records(records);
  ASSERT_EQ(first.size(), 1u);
  // The drop was written a moment before kiv started.
  EXPECT_TRUE(age->ends_with(" s before kiv started")) << *age;
  const double first_age = std::stod(*age);
  EXPECT_LT(first_age, 1.0) << *age;

  // Later, from elsewhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  process::Command shell("/bin/sh");
  shell.arg(platform::path_bytes(script)).current_dir(scratch.path());
  shell.env("HOME", platform::path_bytes(scratch.subdir("home"))).env("PATH", "/usr/bin:/bin");
  shell.env("KIV_FAULT", "").env("REPLAY_DEVELOPER_SWITCH", "").env("REPLAY_INTRUDER", "1");
  const auto before = std::chrono::system_clock::now();
  const process::RunResult again = run_or_fail(shell);
  EXPECT_EQ(again.exit_code, std::optional<int>(3)) << again.stderr_bytes;
  EXPECT_NE(again.stdout_bytes.find("INIT-STALE-SIGNOFF:inistale-"), std::string::npos)
      << again.stdout_bytes;
  EXPECT_NE(again.stderr_bytes.find("replay: kiv exited with code 3; in the suite's run kiv "
                                    "exited with code 3"),
            std::string::npos)
      << again.stderr_bytes;

  std::vector<ToolRecord> both = read_tool_records(records);
  ASSERT_EQ(both.size(), 2u) << "the replay's kiv records where the suite's did";
  const ToolRecord& second = both[0].pid == first[0].pid ? both[1] : both[0];
  EXPECT_EQ(second.args, first[0].args);
  EXPECT_EQ(second.env, first[0].env) << "the whole environment, and nothing else";
  EXPECT_EQ(second.variable("REPLAY_DEVELOPER_SWITCH"), std::optional<std::string>("on"));
  EXPECT_FALSE(second.variable("REPLAY_INTRUDER").has_value());

  // The drop is as old at the replay's start as at the first one's: not 1.5 s and more.
  const fs::path sandbox = script.parent_path();
  std::optional<fs::path> drop;
  for (const fs::path& entry : platform::list_directory(sandbox / "work" / ".claude")) {
    if (platform::path_text(entry.filename()).ends_with("-signoff.md")) drop = entry;
  }
  ASSERT_TRUE(drop.has_value());
  const auto written = platform::modification_time(*drop);
  ASSERT_TRUE(written.has_value());
  EXPECT_GT(*written, before - std::chrono::milliseconds(1000));
  // The failed run's .vrk is kept beside the one the replay made.
  bool aside = false;
  for (const fs::path& entry : platform::list_directory(sandbox)) {
    aside = aside || platform::path_text(entry.filename()).starts_with(".vrk.before-replay-");
  }
  EXPECT_TRUE(aside) << "the failed run's .vrk moved aside";
  platform::remove_tree(sandbox);
}

INSTANTIATE_TEST_SUITE_P(ToolDirectories, Reproduce,
                         testing::Values("plain", "with space and 'quote'", "k\rx"),
                         [](const testing::TestParamInfo<std::string_view>& param) {
                           return std::to_string(param.index);
                         });

}  // namespace
}  // namespace fault_matrix
