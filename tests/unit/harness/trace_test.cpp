// --trace: the file read back as JSON, with a span per case run on its worker's lane and the
// program runs each case recorded inside its span.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "harness/catalogue.h"
#include "json_reader.h"
#include "platform/os.h"
#include "run_capture.h"
#include "temp_dir.h"

namespace harness_test {
namespace {

// Runs two programs, as far as the trace can tell: 2 ms each.
harness::CaseResult runs_two_tools(harness::CaseContext& context) {
  for (const char* ending : {"kiv exited with code 0", "kiv exited with code 2"}) {
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    context.add_tool_run({ending, began, std::chrono::steady_clock::now() - began});
  }
  return {};
}

struct Span {
  std::string name;
  double begin = 0;
  double end = 0;
  int lane = 0;
};

TEST(Trace, HasASpanPerCaseRunWithItsToolRunsInsideOnItsLane) {
  std::array<harness::CaseDescriptor, 2> cases;
  cases[0].name = "a_tools";
  cases[1].name = "b_tools";
  for (auto& descriptor : cases) descriptor.function = runs_two_tools;
  const std::array catalogue{&cases[0], &cases[1]};
  const fixture_test::TempDir scratch;
  const auto path = scratch.path() / "run.trace.json";
  const Captured captured = run_captured(catalogue, {"--stress-count", "3", "--test-threads", "2",
                                                     "--trace", platform::path_text(path)});
  EXPECT_EQ(captured.status, 0) << captured.out << captured.err;
  const auto text = platform::read_file(path);
  ASSERT_TRUE(text.ok());
  std::string error;
  const auto document = read_json(text.value(), error);
  ASSERT_TRUE(document) << error << "\n" << text.value();

  std::vector<Span> case_spans;
  std::vector<Span> tool_spans;
  std::set<int> named_lanes;
  for (const JsonValue& event : document->at("traceEvents").array()) {
    const std::string& phase = event.at("ph").string();
    const int lane = static_cast<int>(event.at("tid").number());
    if (phase == "M") {
      EXPECT_EQ(event.at("name").string(), "thread_name");
      named_lanes.insert(lane);
      continue;
    }
    ASSERT_EQ(phase, "X");
    const double begin = event.at("ts").number();
    const Span span{event.at("name").string(), begin, begin + event.at("dur").number(), lane};
    (event.at("cat").string() == "case" ? case_spans : tool_spans).push_back(span);
  }
  ASSERT_EQ(case_spans.size(), 6u);
  ASSERT_EQ(tool_spans.size(), 12u);
  std::map<std::string, int> runs_per_case;
  for (const Span& span : case_spans) {
    ++runs_per_case[span.name];
    EXPECT_TRUE(span.lane == 1 || span.lane == 2) << span.lane;
    EXPECT_TRUE(named_lanes.count(span.lane));
    // Two tool runs inside it on the same lane.
    int inside = 0;
    for (const Span& tool : tool_spans) {
      if (tool.lane == span.lane && tool.begin >= span.begin && tool.end <= span.end) ++inside;
    }
    EXPECT_EQ(inside, 2) << span.name << " at " << span.begin;
  }
  EXPECT_EQ(runs_per_case, (std::map<std::string, int>{{"a_tools", 3}, {"b_tools", 3}}));
  // Spans on one lane never overlap: a worker runs one case at a time.
  for (const Span& a : case_spans) {
    for (const Span& b : case_spans) {
      if (&a == &b || a.lane != b.lane) continue;
      EXPECT_TRUE(a.end <= b.begin || b.end <= a.begin);
    }
  }
  EXPECT_EQ(tool_spans.front().name.rfind("kiv exited with code ", 0), 0u);
}

// A trace file that cannot be written is refused before any case runs.
TEST(Trace, AnUnwritablePathIsRefusedFirst) {
  std::array<harness::CaseDescriptor, 1> cases;
  cases[0].name = "a_tools";
  cases[0].function = runs_two_tools;
  const std::array catalogue{&cases[0]};
  const fixture_test::TempDir scratch;
  const auto path = scratch.path() / "missing" / "run.trace.json";
  const Captured captured = run_captured(catalogue, {"--trace", platform::path_text(path)});
  EXPECT_EQ(captured.status, 101);
  EXPECT_EQ(captured.out, "");
  EXPECT_EQ(captured.err.rfind("error: cannot write the trace to ", 0), 0u) << captured.err;
}

}  // namespace
}  // namespace harness_test
