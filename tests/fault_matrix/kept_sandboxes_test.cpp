// --keep-sandboxes: the suite built against faulty_kiv runs one case, and what its report names
// is checked on disk. The suite's temporary directory is one of the test's own, so that a sandbox
// that should have gone is seen too.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_matrix/faulty_suite.h"
#include "fault_matrix/tool_records.h"
#include "platform/os.h"
#include "process/process.h"
#include "process/run_description.h"

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

// The stale report goes to stdout: the init-stale case fails, the stale-survives case passes, and
// both leave their signoff drop in place beside a spool made by --setup.
constexpr const char* kFault = "stale_report_on_stdout";

struct CaseInfo {
  std::string_view name;
  std::string_view agent_label;
  std::string_view drop_body;
};

constexpr CaseInfo kFailing{"listener_emits_init_stale_signoff_status_for_stale_file", "inistale",
                            "stale body"};
constexpr CaseInfo kPassing{"stale_signoff_md_does_not_kill_fresh_live_start", "stalesig",
                            "gen42-stale-signoff-body-marker-XYZ"};

struct Row {
  std::string_view what;
  std::vector<std::string> options;
  CaseInfo case_info;
  bool fails;
  bool kept;
};

// The directories the report names as kept, in order.
std::vector<fs::path> kept_in(const std::string& report) {
  std::vector<fs::path> kept;
  constexpr std::string_view kNote = "note: sandbox kept at ";
  for (std::size_t at = report.find(kNote); at != std::string::npos; at = report.find(kNote, at)) {
    at += kNote.size();
    const std::size_t end = report.find('\n', at);
    if (end == std::string::npos) break;
    if (end > at) kept.push_back(platform::path_from_utf8(report.substr(at, end - at)));
    at = end;
  }
  return kept;
}

// The sandbox holds the case's drop, as written, and the spool kiv made.
void expect_case_files(const fs::path& sandbox, const CaseInfo& case_info) {
  const fs::path drops = sandbox / "work" / ".claude";
  const std::vector<std::string> names = entries_of(drops);
  ASSERT_EQ(names.size(), 1u) << platform::path_text(drops);
  const std::string& drop = names.front();
  const std::string suffix = "-signoff.md";
  ASSERT_TRUE(drop.starts_with(std::string(case_info.agent_label) + "-") && drop.ends_with(suffix))
      << drop;
  const std::string agent_id = drop.substr(0, drop.size() - suffix.size());
  const platform::OsResult<std::string> body = platform::read_file(drops / drop);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body.value(), case_info.drop_body);
  EXPECT_TRUE(
      platform::path_exists(sandbox / ".vrk" / "kivery" / (agent_id + "-psyche") / "spool.db"));
  EXPECT_TRUE(platform::path_exists(sandbox / ".claude" / "settings.json"));
}

TEST(KeptSandboxes, AreNamedAndHoldTheDropsAndTheSpool) {
  const std::vector<Row> rows = {
      {"failed case, --keep-sandboxes failed",
       {"--keep-sandboxes", "failed"},
       kFailing,
       true,
       true},
      {"failed case, --keep-sandboxes all", {"--keep-sandboxes=all"}, kFailing, true, true},
      {"failed case, by default", {}, kFailing, true, false},
      {"passed case, --keep-sandboxes failed",
       {"--keep-sandboxes", "failed", "--show-output"},
       kPassing,
       false,
       false},
      {"passed case, --keep-sandboxes all",
       {"--keep-sandboxes", "all", "--show-output"},
       kPassing,
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ScratchDir scratch;
    const fs::path temp = scratch.subdir("temp");
    process::Command command = faulty_suite_command(kFault);
    command.arg("--exact").arg(std::string(row.case_info.name));
    for (const std::string& option : row.options) command.arg(option);
    const std::string temp_text = platform::path_text(temp);
    command.env("TMPDIR", temp_text).env("TMP", temp_text).env("TEMP", temp_text);
    platform::OsResult<process::RunResult> run = process::run_to_completion(command);
    ASSERT_TRUE(run.ok()) << platform::debug_string(run.error());
    const std::string& report = run.value().stdout_bytes;
    EXPECT_EQ(run.value().exit_code, std::optional<int>(row.fails ? 101 : 0)) << report;

    const std::vector<fs::path> kept = kept_in(report);
    // After the report, one line on stderr names every kept sandbox.
    const std::string& err = run.value().stderr_bytes;
    if (!row.kept) {
      EXPECT_EQ(err.find("sandboxes kept:"), std::string::npos) << err;
      EXPECT_TRUE(kept.empty()) << report;
      EXPECT_EQ(entries_of(temp), std::vector<std::string>{}) << "the sandbox went with its case";
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << report;
    // Quoted for the platform's shell, as a path with backslashes or spaces needs.
#ifdef _WIN32
    const std::string shown = process::powershell_argument(platform::path_text(kept.front()));
#else
    const std::string shown = process::posix_shell_argument(platform::path_bytes(kept.front()));
#endif
    EXPECT_TRUE(err.ends_with("sandboxes kept: " + shown + "\n")) << err;
    EXPECT_EQ(kept.front().parent_path(), temp);
    EXPECT_EQ(entries_of(temp),
              std::vector<std::string>{platform::path_text(kept.front().filename())});
    expect_case_files(kept.front(), row.case_info);
  }
}

}  // namespace
}  // namespace fault_matrix
