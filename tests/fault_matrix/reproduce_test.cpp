// The command a failure note prints, pasted into bash in the kept sandbox, runs kiv as the case
// did: the same failure, kiv's files in the sandbox, a stand-in home untouched. Once the sandbox
// is gone the line stops at `cd`. POSIX only: the line is for a POSIX shell there.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

INSTANTIATE_TEST_SUITE_P(ToolDirectories, Reproduce,
                         testing::Values("plain", "with space and 'quote'", "k\rx"),
                         [](const testing::TestParamInfo<std::string_view>& param) {
                           return std::to_string(param.index);
                         });

}  // namespace
}  // namespace fault_matrix
