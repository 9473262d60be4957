// Repetition against an intermittent kiv: faulty_kiv with a fault in one run of K (numbered in a
// directory of the test's own), and the suite's stress report, retries and fail-fast read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_matrix/faulty_suite.h"
#include "fault_matrix/tool_records.h"
#include "json_reader.h"
#include "platform/os.h"
#include "process/process.h"

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

// One kiv run per case run, which ends at once: a fresh signoff ends the listener.
constexpr std::string_view kCase = "signoff_listener_exits_zero";
constexpr std::string_view kMessage = "signoff teardown MUST exit 0";

struct SuiteRun {
  std::string report;
  std::optional<int> exit_code;
  std::size_t kiv_runs = 0;  // as faulty_kiv numbered them
};

// The suite with `options`, its kiv failing (by `fault`: exit 2 from the listener unless
// named) in one run of `every`, counting kiv's runs in `scratch`.
SuiteRun run_suite_in(const ScratchDir& scratch, const std::vector<std::string>& options,
                      std::string_view every, std::string_view fault = "listen_exits_2") {
  const fs::path count = scratch.path() / "count";
  // Written for real by every confined kiv run, so it exists before the first.
  EXPECT_TRUE(platform::create_directories(count).ok());
  process::Command command = faulty_suite_command(fault);
  for (const std::string& option : options) command.arg(option);
  command.env("KIV_FAULT_EVERY", std::string(every))
      .env("KIV_FAULT_COUNT_DIR", platform::path_text(count))
      .env("KIV_CONFINE_WRITABLE", platform::path_text(count));
  platform::OsResult<process::RunResult> run = process::run_to_completion(command);
  EXPECT_TRUE(run.ok()) << platform::debug_string(run.error());
  if (!run.ok()) return {};
  return {run.value().stdout_bytes, run.value().exit_code, entries_of(count).size()};
}

SuiteRun run_suite(const std::vector<std::string>& options, std::string_view every,
                   std::string_view fault = "listen_exits_2") {
  const ScratchDir scratch;
  return run_suite_in(scratch, options, every, fault);
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Nine copies over four threads, a third of them failing: the counts add up, each failed run
// has a line, and the first failure is shown once in full with the count of those like it.
TEST(Stress, CountsTheFailuresOfAnIntermittentKivAndShowsTheFirstOnce) {
  const SuiteRun run =
      run_suite({"--exact", std::string(kCase), "--stress-count", "9", "--test-threads", "4"}, "3");
  EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.report;
  EXPECT_EQ(run.kiv_runs, 9u);
  EXPECT_EQ(run.report.rfind("\nrunning 1 test (each 9 times)\n", 0), 0u) << run.report;
  EXPECT_EQ(occurrences(run.report, "test signoff_listener_exits_zero ... FAILED (run "), 3u)
      << run.report;
  EXPECT_NE(run.report.find("\nstress:\n    signoff_listener_exits_zero: 9 runs, 3 failed (66.67% "
                            "passed); time min "),
            std::string::npos)
      << run.report;
  EXPECT_EQ(occurrences(run.report, kMessage), 1u) << run.report;
  EXPECT_NE(run.report.find("note: first of 3 failed runs (run "), std::string::npos);
  EXPECT_NE(run.report.find("; of the 2 later, 2 had the same message and 0 a different one\n"),
            std::string::npos)
      << run.report;
  EXPECT_NE(run.report.find("\ntest result: FAILED. 6 passed; 3 failed; "), std::string::npos)
      << run.report;

  const SuiteRun clean = run_suite(
      {"--exact", std::string(kCase), "--stress-count", "4", "--test-threads", "2"}, "1000");
  EXPECT_EQ(clean.exit_code, std::optional<int>(101)) << "the first run has the fault";
  EXPECT_NE(clean.report.find(": 4 runs, 1 failed (75.00% passed)"), std::string::npos)
      << clean.report;
}

// A fault whose message quotes the run's own agent id is one fault: every later failure has
// "the same message", and no message is listed apart.
TEST(Stress, MessagesThatDifferOnlyInTheRunsOwnPartsAreOneFault) {
  const SuiteRun run = run_suite(
      {"--exact", "scan_emits_file_drop_event", "--stress-count", "6", "--test-threads", "2"}, "2",
      "event_kind_swapped");
  EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.report;
  EXPECT_NE(run.report.find(": 6 runs, 3 failed (50.00% passed)"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("EVENT in scan"), std::string::npos) << run.report;
  EXPECT_NE(run.report.find("; of the 2 later, 2 had the same message and 0 a different one\n"),
            std::string::npos)
      << run.report;
  EXPECT_EQ(run.report.find(" x "), std::string::npos) << run.report;
}

// With retries, a stress run's flaky runs are counted in its table and the first is shown.
TEST(Stress, FlakyRunsOfAnIntermittentKivAreCounted) {
  const SuiteRun run = run_suite({"--exact", std::string(kCase), "--stress-count", "6", "--retries",
                                  "2", "--test-threads", "1"},
                                 "2");
  EXPECT_EQ(run.exit_code, std::optional<int>(0)) << run.report;
  EXPECT_NE(run.report.find(": 6 runs, 0 failed, 6 flaky (100.00% passed)"), std::string::npos)
      << run.report;
  EXPECT_NE(run.report.find("\nflaky:\n\n---- signoff_listener_exits_zero stdout (run 1, try 1) "
                            "----\n"),
            std::string::npos)
      << run.report;
  EXPECT_EQ(occurrences(run.report, kMessage), 1u) << run.report;
  EXPECT_NE(run.report.find("note: first of 6 flaky runs (run 1), passed on try 2\n"),
            std::string::npos)
      << run.report;
}

struct RetryRow {
  std::string_view what;
  std::vector<std::string> options;
  int status;
  std::string_view line;
  std::string_view result;
};

// The fault in the first run only: retried, the case is flaky; counted as failed when asked.
TEST(Retries, AnIntermittentKivGivesAFlakyCase) {
  const std::vector<RetryRow> rows = {
      {"flaky passes",
       {"--retries", "2"},
       0,
       "test signoff_listener_exits_zero ... ok (flaky: passed on try 2)\n",
       "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; 1 flaky; "},
      {"flaky fails when asked",
       {"--retries", "2", "--flaky-result", "fail"},
       101,
       "test signoff_listener_exits_zero ... FAILED (flaky: passed on try 2)\n",
       "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 9 filtered out; 1 "
       "flaky; "},
      {"no retries",
       {},
       101,
       "test signoff_listener_exits_zero ... FAILED\n",
       "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 9 filtered out; "
       "finished"},
  };
  for (const RetryRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> options{"--exact", std::string(kCase)};
    options.insert(options.end(), row.options.begin(), row.options.end());
    const SuiteRun run = run_suite(options, "1000");
    EXPECT_EQ(run.exit_code, std::optional<int>(row.status)) << run.report;
    EXPECT_NE(run.report.find(row.line), std::string::npos) << run.report;
    EXPECT_NE(run.report.find(row.result), std::string::npos) << run.report;
    // The failed try's message and its notes are shown.
    EXPECT_EQ(occurrences(run.report, kMessage), 1u) << run.report;
    EXPECT_EQ(occurrences(run.report, "note: kiv exited with code 2\n"), 1u) << run.report;
  }
}

// With every listener run failing and one thread, the first listener case fails and nothing
// starts after it: faulty_kiv ran once for each case reported, and the failure is the last.
TEST(FailFast, StartsNoCaseAfterTheFirstFailure) {
  const SuiteRun run = run_suite({"--fail-fast", "--test-threads", "1"}, "1");
  EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.report;
  const std::size_t reported = occurrences(run.report, " ... ok\n") + 1;
  EXPECT_EQ(occurrences(run.report, " ... FAILED\n"), 1u) << run.report;
  EXPECT_EQ(run.kiv_runs, reported) << run.report;
  // After it, only the ignored cases (counted as ignored, whether the run reached them or not).
  const std::size_t failed_at = run.report.find(" ... FAILED\n");
  for (std::size_t at = run.report.find(" ... ", failed_at + 1); at != std::string::npos;
       at = run.report.find(" ... ", at + 1)) {
    EXPECT_EQ(run.report.compare(at, 12, " ... ignored"), 0) << run.report;
  }
  constexpr std::string_view kRunning = "\nrunning ";
  ASSERT_EQ(run.report.rfind(kRunning, 0), 0u) << run.report;
  const std::size_t selected = std::stoul(run.report.substr(kRunning.size()));
  const std::size_t ignored = occurrences(run.report, " ... ignored");
  EXPECT_NE(run.report.find("; 0 filtered out; " + std::to_string(selected - reported - ignored) +
                            " not started; finished in "),
            std::string::npos)
      << run.report;
}

// The trace of a stressed run read back: a span per case run on two lanes, and inside each the
// span of its kiv run named by how that ended.
TEST(Trace, ShowsEachKivRunInsideItsCaseRun) {
  const ScratchDir scratch;
  const fs::path trace = scratch.path() / "run.trace.json";
  const SuiteRun run = run_suite_in(scratch,
                                    {"--exact", std::string(kCase), "--stress-count", "4",
                                     "--test-threads", "2", "--trace", platform::path_text(trace)},
                                    "1000");
  EXPECT_EQ(run.exit_code, std::optional<int>(101)) << run.report;
  const platform::OsResult<std::string> text = platform::read_file(trace);
  ASSERT_TRUE(text.ok());
  std::string error;
  const auto document = harness_test::read_json(text.value(), error);
  ASSERT_TRUE(document) << error;
  struct Span {
    double begin;
    double end;
    double lane;
    std::string name;
  };
  std::vector<Span> cases;
  std::vector<Span> tools;
  for (const harness_test::JsonValue& event : document->at("traceEvents").array()) {
    if (event.at("ph").string() != "X") continue;
    const double begin = event.at("ts").number();
    const Span span{begin, begin + event.at("dur").number(), event.at("tid").number(),
                    event.at("name").string()};
    (event.at("cat").string() == "case" ? cases : tools).push_back(span);
  }
  ASSERT_EQ(cases.size(), 4u) << text.value();
  ASSERT_EQ(tools.size(), 4u) << text.value();
  std::size_t failed_runs = 0;
  for (const Span& tool : tools) {
    if (tool.name == "kiv exited with code 2") ++failed_runs;
    EXPECT_TRUE(tool.name == "kiv exited with code 2" || tool.name == "kiv exited with code 0")
        << tool.name;
    EXPECT_EQ(std::count_if(cases.begin(), cases.end(),
                            [&](const Span& c) {
                              return c.lane == tool.lane && c.begin <= tool.begin &&
                                     tool.end <= c.end;
                            }),
              1);
  }
  EXPECT_EQ(failed_runs, 1u);
  for (const Span& c : cases) EXPECT_TRUE(c.lane == 1 || c.lane == 2) << c.lane;
}

}  // namespace
}  // namespace fault_matrix
