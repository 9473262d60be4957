// --trace: the file read back as JSON. A process named by the suite and what it tests, a lane per
// worker in worker order, a span per case run named by its case with the run's number, try,
// verdict, labels and first message line in its args, the program runs inside it, and a clock
// anchor; the file is written as the run goes and appears whole at the end.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "harness/assertion.h"
#include "harness/catalogue.h"
#include "harness/reporters/staged_stream.h"
#include "harness/run_all.h"
#include "json_reader.h"
#include "platform/os.h"
#include "run_capture.h"
#include "temp_dir.h"

namespace harness_test {
namespace {

namespace fs = std::filesystem;

// Runs two programs, as far as the trace can tell: 2 ms each.
harness::CaseResult runs_two_tools(harness::CaseContext& context) {
  for (const char* ending :
       {"kiv exited with code 0", "kiv did not start: /x/kiv is a directory"}) {
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    context.add_tool_run({ending, began, std::chrono::steady_clock::now() - began});
  }
  context.add_label("agent_id", "a-1-2");
  context.add_label("sandbox", "/first");
  context.add_label("sandbox", "/tmp/.tmpAbCdEf");
  return {};
}

// Fails with a message of two lines that names the run.
harness::CaseResult fails_twice_lined(harness::CaseContext& context) {
  context.add_label("agent_id", "b-7-9");
  harness::fail("expected an event in b-7-9's spool\nsecond line");
}

struct Span {
  std::string name;
  double begin = 0;
  double end = 0;
  int lane = 0;
  const JsonValue* args = nullptr;
};

struct ReadTrace {
  std::optional<JsonValue> document;
  std::string text;
  std::string error;
};

ReadTrace read_trace(const fs::path& path) {
  ReadTrace read;
  const auto text = platform::read_file(path);
  if (!text.ok()) {
    read.error = "unreadable";
    return read;
  }
  read.text = text.value();
  read.document = read_json(read.text, read.error);
  return read;
}

Captured run_with_subject(harness::Catalogue catalogue, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> command_line{"./suite"};
  command_line.insert(command_line.end(), args.begin(), args.end());
  const harness::RunContext context{
      .out = out,
      .err = err,
      .hardware_threads = 4,
      .subject = harness::RunSubject{"kiv", "/opt/kiv/bin/kiv", "KIV_EXECUTABLE"}};
  Captured captured;
  captured.status = harness::run_all(catalogue, command_line, context);
  captured.out = out.str();
  captured.err = err.str();
  return captured;
}

TEST(Trace, NamesItsProcessLanesAndRunsAsTheReportDoes) {
  std::array<harness::CaseDescriptor, 3> cases;
  cases[0].name = "a_tools";
  cases[1].name = "b_fails";
  cases[2].name = "c_tools";
  cases[0].function = runs_two_tools;
  cases[1].function = fails_twice_lined;
  cases[2].function = runs_two_tools;
  const std::array catalogue{&cases[0], &cases[1], &cases[2]};
  const fixture_test::TempDir scratch;
  const auto path = scratch.path() / "run.trace.json";
  const auto before = std::chrono::system_clock::now();
  const Captured captured = run_with_subject(
      catalogue,
      {"--stress-count", "3", "--test-threads", "2", "--trace", platform::path_text(path)});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(captured.status, 101) << captured.out << captured.err;
  const ReadTrace trace = read_trace(path);
  ASSERT_TRUE(trace.document) << trace.error << "\n" << trace.text;
  EXPECT_EQ(platform::list_directory(scratch.path()).size(), 1u) << "nothing left beside it";

  // The zero of ts by the wall clock, as UTC text and as microseconds since 1970.
  const JsonValue& anchor = trace.document->at("otherData");
  const auto zero_us = static_cast<std::int64_t>(anchor.at("clock_zero_unix_us").number());
  const auto us = [](std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  };
  EXPECT_GE(zero_us, us(before));
  EXPECT_LE(zero_us, us(after));
  const std::string& utc = anchor.at("clock_zero_utc").string();
  EXPECT_EQ(utc.size(), std::string("2026-01-02T03:04:05.123Z").size()) << utc;
  EXPECT_EQ(utc.back(), 'Z');

  std::vector<Span> case_spans;
  std::vector<Span> tool_spans;
  std::string process_name;
  std::map<int, std::string> lane_names;
  std::map<int, int> lane_order;
  for (const JsonValue& event : trace.document->at("traceEvents").array()) {
    const std::string& phase = event.at("ph").string();
    const std::string& name = event.at("name").string();
    EXPECT_EQ(event.at("pid").number(), 1);
    if (phase == "M" && name == "process_name") {
      process_name = event.at("args").at("name").string();
      continue;
    }
    const int lane = static_cast<int>(event.at("tid").number());
    if (phase == "M") {
      if (name == "thread_name") {
        lane_names[lane] = event.at("args").at("name").string();
      } else {
        EXPECT_EQ(name, "thread_sort_index");
        lane_order[lane] = static_cast<int>(event.at("args").at("sort_index").number());
      }
      continue;
    }
    ASSERT_EQ(phase, "X");
    const double begin = event.at("ts").number();
    const Span span{name, begin, begin + event.at("dur").number(), lane, &event.at("args")};
    (event.at("cat").string() == "case" ? case_spans : tool_spans).push_back(span);
  }
  EXPECT_EQ(process_name, "suite (kiv /opt/kiv/bin/kiv)");
  for (const auto& [lane, name] : lane_names) {
    EXPECT_EQ(name, "worker " + std::to_string(lane));
    EXPECT_EQ(lane_order[lane], lane) << "lanes sort in worker order";
  }
  ASSERT_EQ(case_spans.size(), 9u);
  ASSERT_EQ(tool_spans.size(), 12u);

  std::map<std::string, std::set<int>> runs_of;
  for (const Span& span : case_spans) {
    SCOPED_TRACE(span.name);
    EXPECT_TRUE(span.lane == 1 || span.lane == 2) << span.lane;
    EXPECT_TRUE(lane_names.contains(span.lane));
    const JsonValue& args = *span.args;
    const int run = static_cast<int>(args.at("run").number());
    runs_of[span.name].insert(run);
    EXPECT_EQ(args.at("try").number(), 1);
    if (span.name == "b_fails") {
      EXPECT_EQ(args.at("verdict").string(), "failed");
      EXPECT_EQ(args.at("message").string(), "expected an event in b-7-9's spool");
      EXPECT_EQ(args.at("agent_id").string(), "b-7-9");
      EXPECT_FALSE(args.object().contains("sandbox"));
      continue;
    }
    EXPECT_EQ(args.at("verdict").string(), "passed");
    EXPECT_FALSE(args.object().contains("message"));
    EXPECT_EQ(args.at("agent_id").string(), "a-1-2");
    EXPECT_EQ(args.at("sandbox").string(), "/tmp/.tmpAbCdEf") << "the last one given";
    // Its two program runs inside it on the same lane, named without the varying cause.
    std::vector<std::string> inside;
    for (const Span& tool : tool_spans) {
      if (tool.lane != span.lane || tool.begin < span.begin || tool.end > span.end) continue;
      inside.push_back(tool.name);
      EXPECT_EQ(tool.args->at("case").string(), span.name);
      EXPECT_EQ(tool.args->at("run").number(), run);
    }
    EXPECT_EQ(inside, (std::vector<std::string>{"kiv exited with code 0", "kiv did not start"}));
  }
  // Runs numbered from 1, as the report's "run N".
  const std::set<int> one_to_three{1, 2, 3};
  EXPECT_EQ(runs_of,
            (std::map<std::string, std::set<int>>{
                {"a_tools", one_to_three}, {"b_fails", one_to_three}, {"c_tools", one_to_three}}));
  EXPECT_NE(captured.out.find("(run 3)"), std::string::npos) << captured.out;
  for (const Span& tool : tool_spans) {
    if (tool.name == "kiv did not start") {
      EXPECT_EQ(tool.args->at("ending").string(), "kiv did not start: /x/kiv is a directory");
    } else {
      EXPECT_FALSE(tool.args->object().contains("ending"));
    }
  }
  // Spans on one lane never overlap: a worker runs one case at a time.
  for (const Span& a : case_spans) {
    for (const Span& b : case_spans) {
      if (&a == &b || a.lane != b.lane) continue;
      EXPECT_TRUE(a.end <= b.begin || b.end <= a.begin);
    }
  }
}

// A failed try and the try that passed are two spans of one run.
TEST(Trace, TriesOfOneRunShareItsNumber) {
  static int calls = 0;
  calls = 0;
  std::array<harness::CaseDescriptor, 1> cases;
  cases[0].name = "flaky";
  cases[0].function = [](harness::CaseContext&) -> harness::CaseResult {
    if (++calls == 1) harness::fail("first try fails");
    return {};
  };
  const std::array catalogue{&cases[0]};
  const fixture_test::TempDir scratch;
  const auto path = scratch.path() / "t.json";
  const Captured captured =
      run_captured(catalogue, {"--retries", "1", "--trace", platform::path_text(path)});
  EXPECT_EQ(captured.status, 0) << captured.out << captured.err;
  const ReadTrace trace = read_trace(path);
  ASSERT_TRUE(trace.document) << trace.error;
  std::vector<std::string> seen;
  for (const JsonValue& event : trace.document->at("traceEvents").array()) {
    if (event.at("ph").string() != "X") continue;
    const JsonValue& args = event.at("args");
    seen.push_back(std::to_string(static_cast<int>(args.at("run").number())) + "/" +
                   std::to_string(static_cast<int>(args.at("try").number())) + " " +
                   args.at("verdict").string());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1/1 failed", "1/2 flaky"}));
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

// The bytes reach a temporary file beside the target as they are written, not at the end; the
// target appears whole at publish(), and an unpublished stream leaves nothing.
TEST(StagedStream, WritesAsItGoesAndPublishesAtTheEnd) {
  const fixture_test::TempDir scratch;
  const fs::path target = scratch.path() / "big.json";
  ASSERT_TRUE(platform::write_file(target, "old").ok());
  const std::string line(1000, 'x');
  {
    auto file = platform::StagedFile::create(target);
    ASSERT_TRUE(file.ok());
    harness::StagedStream stream(std::move(file).value());
    for (int i = 0; i < 1000; ++i) stream << line << '\n';
    std::uintmax_t staged = 0;
    for (const fs::path& entry : platform::list_directory(scratch.path())) {
      if (entry != target) staged = fs::file_size(entry);
    }
    // 1,001,000 bytes written; at most the stream's small buffer still held.
    EXPECT_GE(staged, 1'001'000u - 64 * 1024);
    EXPECT_EQ(platform::read_file(target).value(), "old") << "unchanged until published";
    ASSERT_TRUE(stream.publish().ok());
  }
  EXPECT_EQ(fs::file_size(target), 1'001'000u);
  EXPECT_EQ(platform::list_directory(scratch.path()).size(), 1u);
  {
    auto file = platform::StagedFile::create(target);
    ASSERT_TRUE(file.ok());
    harness::StagedStream stream(std::move(file).value());
    stream << "never published";
  }
  EXPECT_EQ(fs::file_size(target), 1'001'000u);
  EXPECT_EQ(platform::list_directory(scratch.path()).size(), 1u) << "its temporary went";
}

#ifndef _WIN32
// A link is written through and stays a link; nothing is staged beside it.
TEST(StagedStream, LinkIsWrittenThroughToItsTarget) {
  const fixture_test::TempDir scratch;
  ASSERT_TRUE(platform::write_file(scratch.path() / "real.json", "old").ok());
  const fs::path link = scratch.path() / "link.json";
  fs::create_symlink("real.json", link);
  auto file = platform::StagedFile::create(link);
  ASSERT_TRUE(file.ok());
  harness::StagedStream stream(std::move(file).value());
  stream << "{\"new\":true}";
  EXPECT_EQ(platform::list_directory(scratch.path()).size(), 2u);
  ASSERT_TRUE(stream.publish().ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(platform::read_file(scratch.path() / "real.json").value(), "{\"new\":true}");
}

// A FIFO's reader gets the whole trace once the run is over; the FIFO stays a FIFO.
TEST(Trace, FifoReaderGetsTheWholeDocument) {
  std::array<harness::CaseDescriptor, 1> cases;
  cases[0].name = "a_tools";
  cases[0].function = runs_two_tools;
  const std::array catalogue{&cases[0]};
  const fixture_test::TempDir scratch;
  const fs::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run_captured(catalogue, {"--trace", platform::path_text(fifo)}).status, 0);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  std::string error;
  EXPECT_TRUE(read_json(got, error)) << error << "\n" << got;
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

}  // namespace
}  // namespace harness_test
