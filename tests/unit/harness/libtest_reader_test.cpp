// The JSON stream of every kind of run read as the strict libtest readers read it (cargo2junit's
// rules): only libtest's event types, each name's "started" paired with exactly one result.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/catalogue.h"
#include "harness/run_all.h"

#include "json_reader.h"
#include "retry_cases.h"

namespace harness_test {
namespace {

// What such a reader makes of a stream: the results it read per name, or where it gave up.
struct Reading {
  // Holds the first refusal as "line N: reason: text". It stays empty only when every line was
  // accepted and a suite-ending event was seen, because the check after the loop fills it
  // otherwise.
  std::string error;                                        // empty when the whole stream was read
  // Only result events are stored, never "started", so a name run six times under stress shows six
  // results here.
  std::map<std::string, std::vector<std::string>> results;  // events by name, in order
  // The suite's closing event, "ok" or "failed". Once it is set, a later "started" counts as a
  // second suite and is refused.
  std::optional<std::string> suite_end;
  // Every parsed line in order, suite lines included, for tests that look at fields beyond type,
  // event and name.
  std::vector<JsonValue> events;
};

Reading read_as_libtest(const std::string& stream) {
  // Suite events other than these, such as "interrupted", end the reading.
  static const std::set<std::string> kSuiteEvents{"started", "ok", "failed"};
  // Any other test event, such as "try_failed", makes the whole stream unreadable here, as it
  // would be to the strict readers.
  static const std::set<std::string> kTestResults{"ok", "failed", "ignored", "timeout"};
  Reading reading;
  // Names that are started but have no result yet. They must all be closed before the suite may
  // end.
  std::set<std::string> open;
  bool suite_open = false;
  std::istringstream lines(stream);
  std::string line;
  for (std::size_t number = 1; std::getline(lines, line); ++number) {
    // Captures number and line by reference, so the message names the line being read at the
    // moment fail is called.
    const auto fail = [&](const std::string& why) {
      reading.error = "line " + std::to_string(number) + ": " + why + ": " + line;
    };
    std::string error;
    const std::optional<JsonValue> value = read_json(line, error);
    // A line that does not parse, or parses to something other than an object, ends the reading.
    // getline yields no empty line for a stream whose last line ends in a newline.
    if (!value || !value->is_object()) {
      fail("not a JSON object (" + error + ")");
      break;
    }
    reading.events.push_back(*value);
    const std::string& type = value->at("type").string();
    const std::string& event = value->at("event").string();
    if (type == "suite") {
      if (!kSuiteEvents.contains(event)) {
        fail("unknown suite event");
        break;
      }
      if (event == "started") {
        // A second "started" is refused both while the suite is open and after it has ended.
        if (suite_open || reading.suite_end) {
          fail("a second suite");
          break;
        }
        suite_open = true;
      } else {
        // An ending event needs an open suite with no test still waiting for its result.
        if (!suite_open || !open.empty()) {
          fail("the suite ends with tests open");
          break;
        }
        suite_open = false;
        reading.suite_end = event;
      }
      // Suite lines carry no name, so they skip the test checks below.
      continue;
    }
    if (type != "test") {
      fail("unknown type");
      break;
    }
    const std::string& name = value->at("name").string();
    if (event == "started") {
      if (!open.insert(name).second) {
        fail("started while already running");
        break;
      }
    } else if (kTestResults.contains(event)) {
      // erase returns 1 only when the name was open. A result for a name never started, or a
      // second result for one start, is refused.
      if (open.erase(name) != 1) {
        fail("a result without its start");
        break;
      }
      reading.results[name].push_back(event);
    } else {
      fail("unknown test event");
      break;
    }
  }
  // A stream cut short before its suite end, where every line was valid, still counts as unread.
  if (reading.error.empty() && !reading.suite_end) reading.error = "the suite never ended";
  return reading;
}

// The reader model refuses what the strict readers refuse.
TEST(LibtestReader, RefusesWhatStrictReadersRefuse) {
  // Each event is one JSON object followed by a newline, the unit the reader splits on.
  const std::string start = R"({ "type": "suite", "event": "started", "test_count": 1 })"
                            "\n";
  const std::string end = R"({ "type": "suite", "event": "ok", "passed": 1 })"
                          "\n";
  const std::string a_started = R"({ "type": "test", "event": "started", "name": "a" })"
                                "\n";
  const std::string a_ok = R"({ "type": "test", "name": "a", "event": "ok" })"
                           "\n";
  // The well-formed baseline: suite start, one start and one result, then suite end.
  EXPECT_EQ(read_as_libtest(start + a_started + a_ok + end).error, "");
  // Each stream breaks exactly one rule: an unknown test event, a double start, a result without a
  // start, a suite ending with a test open, an unknown suite event, and no suite end at all.
  for (const std::string& stream : {
           start + a_started + R"({ "type": "test", "name": "a", "event": "try_failed" })" + "\n" +
               a_ok + end,
           start + a_started + a_started + a_ok + a_ok + end,
           start + a_ok + end,
           start + a_started + end,
           start + a_started + a_ok + R"({ "type": "suite", "event": "interrupted" })" + "\n",
           start + a_started + a_ok,
       }) {
    // The stream is printed with the failure, so it shows which broken stream was accepted.
    EXPECT_NE(read_as_libtest(stream).error, "") << stream;
  }
}

// Raised during the fifth call and polled by the run's interrupted_by callback. It is atomic
// because cases may run on several threads.
std::atomic<bool> interrupt_arrived{false};
// Counts calls across every case that uses interrupts_on_the_fifth_call. With pre-increment
// exactly one call sees 5, so the flag is raised once per run.
std::atomic<int> calls_before_interrupt{0};
// The interrupt comes during the fifth call, whichever case makes it.
harness::CaseResult interrupts_on_the_fifth_call(harness::CaseContext& /*context*/) {
  if (++calls_before_interrupt == 5) interrupt_arrived = true;
  return {};
}

// One way of running the catalogue: its extra arguments, whether an interrupt is simulated, and
// how many result events to expect.
struct StreamKind {
  std::string what;
  std::vector<std::string> args;
  bool interrupt = false;
  // Retries add no result events, only one final event per run. "stress with retries" runs four
  // runnable cases four times, 16, plus the ignored case once, giving 17.
  std::optional<std::size_t> results;  // every run's result, ignored cases once
};

// Runs one five-case catalogue under each kind of stream and checks that the strict reading
// accepts the stream and counts its results. It also checks the suite ends "failed", since b_fails
// fails in every kind.
TEST(LibtestReader, ReadsEveryKindOfStream) {
  const harness::CaseDescriptor passing = make_case("a_passes", passes);
  const harness::CaseDescriptor failing = make_case("b_fails", always_fails);
  const harness::CaseDescriptor flaky = make_case("c_flaky", fails_every_other_call);
  const harness::CaseDescriptor counting = make_case("d_counts", interrupts_on_the_fifth_call);
  harness::CaseDescriptor ignored = make_case("e_ignored", passes);
  // The ignored case is reported once and never run, which is the +1 in the counts 5, 25 and 17.
  ignored.ignore = true;
  ignored.ignore_reason = "needs a network";
  const std::vector<const harness::CaseDescriptor*> catalogue{&passing, &failing, &flaky, &counting,
                                                              &ignored};
  const std::vector<StreamKind> kinds{
      {"plain", {}, false, 5},
      {"report time, show output", {"--report-time", "--show-output"}, false, 5},
      {"retries", {"--retries", "2"}, false, 5},
      {"flaky result fail", {"--retries", "2", "--flaky-result", "fail"}, false, 5},
      {"stress, many threads", {"--stress-count", "6", "--test-threads", "8"}, false, 25},
      {"stress with retries",
       {"--stress-count", "4", "--retries", "1", "--test-threads", "8"},
       false,
       17},
      {"fail fast", {"--fail-fast", "--test-threads", "1"}, false, 3},
      {"interrupted stress", {"--stress-count", "10", "--test-threads", "1"}, true, 21},
  };
  for (const StreamKind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // The flaky alternation and the interrupt counters are global. Resetting them gives each kind
    // the same start, so the flaky case fails first every time.
    reset_every_other_call();
    interrupt_arrived = false;
    calls_before_interrupt = 0;
    std::ostringstream out;
    std::ostringstream err;
    // Base arguments shared by every kind; the kind's own arguments are appended after them.
    std::vector<std::string> args{"./suite", "--format", "json", "-Zunstable-options"};
    args.insert(args.end(), kind.args.begin(), kind.args.end());
    // hardware_threads is fixed at 4 here instead of being left to the host.
    harness::RunContext context{.out = out, .err = err, .hardware_threads = 4};
    if (kind.interrupt) {
      // Reports a signal only after the fifth call has raised the flag. With one thread, the
      // interrupt therefore falls during a known call of the stress run.
      context.interrupted_by = []() -> std::optional<std::string_view> {
        if (!interrupt_arrived) return std::nullopt;
        return "SIGTERM";
      };
    }
    harness::run_all(catalogue, args, context);
    const Reading reading = read_as_libtest(out.str());
    // ASSERT ends this kind here, since counts from a refused stream mean nothing; the whole
    // stream is printed.
    ASSERT_EQ(reading.error, "") << out.str();
    std::size_t results = 0;
    // Sums result events over every name, so repeated runs and the single ignored result all
    // count.
    for (const auto& [name, events] : reading.results) results += events.size();
    if (kind.results) {
      EXPECT_EQ(results, *kind.results) << out.str();
    }
    // Even an interrupted run closes with "failed", one of the suite events the reader allows.
    EXPECT_EQ(reading.suite_end, std::optional<std::string>("failed")) << "b_fails fails";
    if (kind.interrupt) {
      // The case the interrupt came during: a failure that says so; the suite names the signal.
      bool said = false;
      // Any event whose reason is "interrupted" must be a failed result, and said records that one
      // was found.
      for (const JsonValue& event : reading.events) {
        const auto& object = event.object();
        if (object.contains("reason") && object.at("reason").string() == "interrupted") {
          said = true;
          EXPECT_EQ(object.at("event").string(), "failed");
        }
      }
      EXPECT_TRUE(said) << out.str();
      // The suite's last event carries the signal name as an extra field, which the strict reading
      // passes over.
      EXPECT_EQ(reading.events.back().at("interrupted_by").string(), "SIGTERM");
    }
  }
}

// What goes beyond libtest rides on its events: a retried case's final event names its try and
// carries the earlier ones; a failed one's "stdout" holds every try.
TEST(LibtestReader, RetriesTravelAsFieldsOfTheFinalEvent) {
  const harness::CaseDescriptor failing = make_case("b_fails", always_fails);
  const harness::CaseDescriptor flaky = make_case("c_flaky", fails_every_other_call);
  const std::vector<const harness::CaseDescriptor*> catalogue{&failing, &flaky};
  reset_every_other_call();
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{
      "./suite", "--format", "json", "-Zunstable-options", "--retries", "2", "--test-threads", "1"};
  harness::run_all(catalogue, args, harness::RunContext{.out = out, .err = err});
  const Reading reading = read_as_libtest(out.str());
  ASSERT_EQ(reading.error, "") << out.str();
  for (const JsonValue& event : reading.events) {
    const auto& object = event.object();
    if (!object.contains("name") || object.at("event").string() == "started") continue;
    if (object.at("name").string() == "b_fails") {
      EXPECT_EQ(object.at("event").string(), "failed");
      EXPECT_EQ(object.at("attempt").number(), 3);
      EXPECT_EQ(object.at("failed_tries").array().size(), 2u);
      const std::string& text = object.at("stdout").string();
      for (const char* line :
           {"try 1 of 3 failed after ", "try 2 of 3 failed after ", "try 3 of 3 failed after "}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
      }
    } else {
      EXPECT_EQ(object.at("event").string(), "ok");
      EXPECT_EQ(object.at("attempt").number(), 2);
      EXPECT_TRUE(std::get<bool>(object.at("flaky").value));
      const auto& tries = object.at("failed_tries").array();
      ASSERT_EQ(tries.size(), 1u);
      EXPECT_EQ(tries[0].at("attempt").number(), 1);
      EXPECT_EQ(tries[0].at("stdout").string(), "Error: broken this time\n");
    }
  }
}

}  // namespace
}  // namespace harness_test
