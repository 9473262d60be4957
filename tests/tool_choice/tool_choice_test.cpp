// The kiv a suite runs: the built-in one, also at a path with a double quote, a backslash, a space
// and non-ASCII letters, and the one KIV_EXECUTABLE names at run time, relative to where the suite
// starts.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fixture/sandbox.h"
#include "harness/reporters/json.h"
#include "platform/os.h"
#include "process/process.h"
#include "tool_choice_paths.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Has a space, an apostrophe and non-ASCII letters, but no double quote, which Windows file names
// cannot contain.
constexpr std::string_view kOddTail = "odd kiv\\w\xC3\xA9'ird d\xC3\xAFr\\kiv.exe";
#else
// Mixes a double quote, a backslash, a space and the UTF-8 bytes of a non-ASCII letter, all
// characters that quoting or escaping could mangle on the way to the suite.
constexpr std::string_view kOddTail = "odd kiv/we\"ird\\ d\xC3\xAFr/kiv";
#endif

// A fast case: one psyche download.
constexpr std::string_view kDownloadCase = "psyche_download_appends_pending_commune";
// The summary prefix the suite prints when the single selected case passes.
constexpr std::string_view kOnePassed = "test result: ok. 1 passed; 0 failed;";

// Goes through the platform layer so that UTF-8 text becomes the native path encoding, including
// wide paths on Windows.
fs::path path_of(std::string_view utf8) { return platform::path_from_utf8(utf8); }

// One suite invocation: its arguments, the variables set on top of the inherited environment, and
// an optional working directory.
struct SuiteRun {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<fs::path> cwd;
};

// When the process cannot be run at all, this records a non-fatal failure and returns an empty
// RunResult, so the caller's later checks fail instead of reading garbage.
process::RunResult run_suite(std::string_view suite, const SuiteRun& run) {
  process::Command command(path_of(suite));
  for (const std::string& arg : run.args) command.arg(arg);
  for (const auto& [name, value] : run.env) command.env(name, value);
  if (run.cwd) command.current_dir(*run.cwd);
  command.timeout({60, 0});
  platform::OsResult<process::RunResult> result = process::run_to_completion(command);
  EXPECT_TRUE(result.ok()) << platform::debug_string(result.error());
  return result.ok() ? std::move(result).value() : process::RunResult{};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Our kiv copied to `to`. Removed first: MinGW's copy_file refuses to overwrite even when asked.
fs::path place_kiv_copy(const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ignored;
  // The target may not exist yet, so the error is ignored; only a leftover copy needs to go.
  fs::remove(to, ignored);
  fs::copy_file(path_of(kKivPath), to);
  return to;
}

// Our kiv copied to the path the odd suite was built with.
fs::path place_odd_kiv() { return place_kiv_copy(path_of(kOddKivPath)); }

// The ends_with guard makes sure the build really produced the odd path. Otherwise the test would
// pass without exercising any of those characters.
TEST(ToolChoice, OddBuiltInPathReachesTheSuiteByteForByte) {
  ASSERT_TRUE(kOddKivPath.ends_with(kOddTail)) << kOddKivPath;
  place_odd_kiv();
  // An empty variable counts as unset.
  const process::RunResult run = run_suite(
      kOddSuitePath, {{"--exact", std::string(kDownloadCase)}, {{"KIV_EXECUTABLE", ""}}, {}});
  // The first line of stderr must carry the path with nothing escaped or re-encoded, followed by
  // the origin "(built in)".
  EXPECT_EQ(run.exit_code, std::optional<int>(0)) << run.stdout_bytes;
  EXPECT_TRUE(contains(run.stdout_bytes, kOnePassed)) << run.stdout_bytes;
  EXPECT_TRUE(
      run.stderr_bytes.starts_with("kiv under test: " + std::string(kOddKivPath) + " (built in)\n"))
      << run.stderr_bytes;

  // With the variable empty, the help text must name the built-in kiv and must not say it came
  // from the environment.
  const process::RunResult help =
      run_suite(kOddSuitePath, {{"--help"}, {{"KIV_EXECUTABLE", ""}}, {}});
  EXPECT_TRUE(contains(help.stdout_bytes, "This run would test the kiv at\n    " +
                                              std::string(kOddKivPath) +
                                              "\nthe one this suite was built with."))
      << help.stdout_bytes;
  EXPECT_FALSE(contains(help.stdout_bytes, "named by the environment variable"))
      << help.stdout_bytes;
}

// 101 is the suite's exit code when a case fails. The faulty kiv's listener exits 2, and the
// expected message shows that this kiv, not the built-in one, ran.
TEST(ToolChoice, VariableNamesTheKivThatRuns) {
  // The suite built for our kiv, pointed at the faulty one with a fault that exits 2.
  const process::RunResult run =
      run_suite(kSuitePath,
                {{"--exact", "scan_emits_file_drop_event"},
                 {{"KIV_EXECUTABLE", std::string(kFaultyKivPath)}, {"KIV_FAULT", "listen_exits_2"}},
                 {}});
  EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.stdout_bytes;
  EXPECT_TRUE(contains(run.stdout_bytes,
                       "listener should exit 0 (PULSE_TRIGGER or signoff); got "
                       "code=Some(2)"))
      << run.stdout_bytes;
  // The run names that kiv, and why, wherever it reports.
  const std::string faulty(kFaultyKivPath);
  EXPECT_TRUE(run.stderr_bytes.starts_with("kiv under test: " + faulty + " (KIV_EXECUTABLE)\n"))
      << run.stderr_bytes;
  // The same selection in JSON form. The path must appear as harness::json_string escapes it, and
  // the comparison ends at the opening quote of kiv_confinement because its value is not checked.
  const process::RunResult json =
      run_suite(kSuitePath, {{"--exact", "scan_emits_file_drop_event", "--format", "json"},
                             {{"KIV_EXECUTABLE", faulty}, {"KIV_FAULT", "listen_exits_2"}},
                             {}});
  EXPECT_TRUE(json.stdout_bytes.starts_with(
      R"({ "type": "suite", "event": "started", "test_count": 1, "kiv": )" +
      harness::json_string(faulty) + R"(, "kiv_origin": "KIV_EXECUTABLE", "kiv_confinement": ")"))
      << json.stdout_bytes;
  // In JUnit form the kiv and its origin appear as suite properties, again checked only up to the
  // confinement value.
  const process::RunResult junit =
      run_suite(kSuitePath, {{"--exact", "scan_emits_file_drop_event", "--format", "junit"},
                             {{"KIV_EXECUTABLE", faulty}, {"KIV_FAULT", "listen_exits_2"}},
                             {}});
  EXPECT_TRUE(contains(junit.stdout_bytes,
                       "    <properties>\n      <property name=\"kiv\" value=\"" + faulty +
                           "\"/>\n      <property name=\"kiv_origin\" "
                           "value=\"KIV_EXECUTABLE\"/>\n      <property "
                           "name=\"kiv_confinement\" value=\""))
      << junit.stdout_bytes;
}

// The copy sits in its own directory with non-ASCII letters in its name. The suite starts in
// `start`, and the variable holds only the path relative to it.
TEST(ToolChoice, RelativeVariableIsTakenFromTheStartDirectory) {
  // A copy of its own: CTest may run the built-in path's test at the same time.
  const fs::path built_in = path_of(kOddKivPath);
  // Two levels above the odd kiv, so the relative path is a directory name followed by the file
  // name.
  const fs::path start = built_in.parent_path().parent_path();
  const fs::path odd =
      place_kiv_copy(start / path_of("r\xC3\xA9lative d\xC3\xAFr") / built_in.filename());
  // path_text gives the native spelling that the variable must carry.
  const std::string relative = platform::path_text(odd.lexically_relative(start));
  const SuiteRun run{
      {"--exact", std::string(kDownloadCase)}, {{"KIV_EXECUTABLE", relative}}, start};
  const process::RunResult result = run_suite(kSuitePath, run);
  EXPECT_EQ(result.exit_code, std::optional<int>(0)) << result.stdout_bytes;
  EXPECT_TRUE(contains(result.stdout_bytes, kOnePassed)) << result.stdout_bytes;

  // Same environment and start directory; only the arguments change.
  SuiteRun help = run;
  help.args = {"--help"};
  const process::RunResult shown = run_suite(kSuitePath, help);
  // The help text shows the relative path already resolved against the suite's start directory.
  EXPECT_TRUE(contains(shown.stdout_bytes, "This run would test the kiv at\n    " +
                                               platform::path_text(start / path_of(relative)) +
                                               "\nnamed by the environment variable "
                                               "KIV_EXECUTABLE, instead of"))
      << shown.stdout_bytes;
}

#ifndef _WIN32
// The system's texts of these errors differ between Windows versions and Wine.
TEST(ToolChoice, KivThatCannotStartFailsEveryCaseWithItsSpawnMessage) {
  // A path beside our kiv that does not exist, so spawning fails with NotFound.
  const std::string missing = platform::path_text(path_of(kKivPath).parent_path() / "no_such_kiv");
  struct Row {
    std::string tool;
    std::string error;
  };
  // Each row holds a tool path and the spawn error text expected for it: code 2 (NotFound) for the
  // missing file, code 13 (PermissionDenied) for the file that is not executable.
  const std::vector<Row> rows = {
      {missing, "PathError { path: \"" + missing +
                    "\", err: Os { code: 2, kind: NotFound, message: \"No such file or "
                    "directory\" } }"},
      {std::string(kNotExecutableKivPath),
       "PathError { path: \"" + std::string(kNotExecutableKivPath) +
           "\", err: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" } }"},
  };
  for (const Row& row : rows) {
    // No arguments, so every active case runs; "6 failed" below is the six active cases, since
    // ignored ones are not run.
    const process::RunResult run = run_suite(kSuitePath, {{}, {{"KIV_EXECUTABLE", row.tool}}, {}});
    const std::string& report = run.stdout_bytes;
    EXPECT_EQ(run.exit_code, std::optional<int>(101)) << report;
    EXPECT_TRUE(contains(report, "test result: FAILED. 0 passed; 6 failed;")) << report;
    // Both places that start a kiv must report the same spawn error, each on its own line.
    for (const std::string_view what : {"listener", "psyche-download"}) {
      EXPECT_TRUE(contains(report, std::string(what) + " failed to spawn: " + row.error + "\n"))
          << what << "\n"
          << report;
    }
  }
}

// A kiv that exists but cannot start: the note after each failure names the cause.
TEST(ToolChoice, KivThatCannotStartIsDiagnosedInTheNotes) {
  // A random name keeps concurrent runs from sharing a directory.
  const fs::path scratch =
      platform::temp_directory().value() / ("tool-choice-" + fixture::random_sandbox_name(8));
  ASSERT_TRUE(platform::create_private_directory(scratch).ok());
  struct Row {
    std::string name;
    std::string content;  // empty: a directory
    std::string cause;    // after the path
  };
  // The binary row's content is built with an explicit length of 14 so the leading NUL byte is
  // kept. Its expected text uses the quoted form, so the 0xFF byte shows as U+FFFD.
  const std::vector<Row> rows = {
      {"kiv.py", "#!/nonexistent/python\nprint('kiv')\n",
       " is a script for /nonexistent/python, which does not exist"},
      {"kiv-dir", "", " is a directory"},
      {"kiv.bin", std::string("\0\1\2binary kiv\xff", 14),
       " is not a program this system starts; it begins with \"\\0\\u{1}\\u{2}binary "
       "kiv\xEF\xBF\xBD\""},
  };
  for (const Row& row : rows) {
    // Tags any failure in this iteration with the row's file name.
    SCOPED_TRACE(row.name);
    const fs::path tool = scratch / row.name;
    if (row.content.empty()) {
      ASSERT_TRUE(platform::create_directories(tool).ok());
    } else {
      ASSERT_TRUE(platform::write_file(tool, row.content).ok());
      // Owner execute is set, so the failure comes from the content rather than from permissions.
      fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    const process::RunResult run = run_suite(
        kSuitePath,
        {{"--exact", std::string(kDownloadCase)}, {{"KIV_EXECUTABLE", tool.string()}}, {}});
    EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.stdout_bytes;
    EXPECT_TRUE(contains(run.stdout_bytes, "psyche-download failed to spawn: "))
        << run.stdout_bytes;
    // The note follows the failure on its own line and ends with the row's cause.
    EXPECT_TRUE(contains(run.stdout_bytes,
                         "\nnote: kiv did not start: " + tool.string() + row.cause + "\n"))
        << run.stdout_bytes;
  }
  platform::remove_tree(scratch);
}
#endif

}  // namespace
