// A case's notes in every report format: after the message, never inside it; a failed case shows
// all of them, a passed one only those meant for every verdict; durations are zero in a
// deterministic report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "harness/assertion.h"
#include "harness/case_context.h"
#include "harness/catalogue.h"

#include "run_capture.h"

namespace harness_test {
namespace {

using harness::CaseContext;
using harness::CaseNote;
using harness::CaseResult;

// Captured once at namespace scope, so its line and column stay fixed and fail_place can rebuild
// the exact place the report prints without hard-coding line numbers in the expected texts.
constexpr std::source_location kFailAt = std::source_location::current();

// The first note has fields, a 1500 ms duration and a true flag, and it appears only in the failed
// case's section. The second note has no fields and a false flag, and it shows for the passed case
// too under --show-output.
void leave_notes(CaseContext& context) {
  using namespace std::chrono_literals;
  // The fields print one per line under the note, indented to line up after "note: ". The duration
  // prints as 0.000s in a deterministic report and as 1.500s otherwise.
  context.add_note(CaseNote{"kiv exited with code 2",
                            {{"command", "kiv poll 'a b'"}, {"directory", "/tmp/x"}},
                            1500ms,
                            true});
  context.add_note(CaseNote{"sandbox kept at /tmp/x", {}, {}, false});
}

// The notes are added before fail throws, so the report has them while the case ends in an
// assertion. Nothing follows the fail call because it does not return.
CaseResult noted_fails(CaseContext& context) {
  leave_notes(context);
  // The message spans two lines, so the expected texts show the notes after the whole message and
  // not between its lines.
  harness::fail("plain message\nsecond line", kFailAt);
}

// Leaves the same notes but passes, so only the note meant for every verdict may reach its report.
CaseResult noted_passes(CaseContext& context) {
  leave_notes(context);
  return {};
}

// The span is left at its default, which is why the JUnit properties show "tests/notes.cpp:0".
// Being constexpr lets the descriptors below be constants the catalogue can point at.
constexpr harness::CaseDescriptor make_case(std::string_view name, harness::CaseFunction function) {
  harness::CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_file = "tests/notes.cpp";
  descriptor.function = function;
  return descriptor;
}

constexpr harness::CaseDescriptor kFails = make_case("noted_fails", noted_fails);
constexpr harness::CaseDescriptor kPasses = make_case("noted_passes", noted_passes);
// The failing case comes first, and every expected report lists the cases in this order.
constexpr std::array<const harness::CaseDescriptor*, 2> kCatalogue{&kFails, &kPasses};

// "FILE:LINE:COLUMN" of the failure as the report writes it.
std::string fail_place() {
  std::string file = kFailAt.file_name();
#ifdef _WIN32
  // On Windows the report writes the path with backslashes, so the expected place is converted to
  // match.
  std::replace(file.begin(), file.end(), '/', '\\');
#endif
  return file + ":" + std::to_string(kFailAt.line()) + ":" + std::to_string(kFailAt.column());
}

// Fills in "@place@", and "@json_place@" as a JSON string holds it (backslashes doubled).
std::string with_place(std::string text) {
  std::string json_place;
  // Doubles each backslash because the JSON report escapes the path inside its "stdout" string.
  for (const char c : fail_place()) json_place += c == '\\' ? std::string(2, c) : std::string(1, c);
  // "@json_place@" does not contain "@place@", so the first pass leaves the JSON marker whole for
  // the second.
  for (const auto& [marker, value] : {std::pair{std::string("@place@"), fail_place()},
                                      std::pair{std::string("@json_place@"), json_place}}) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.replace(at, marker.size(), value);
      // Searching again after the inserted value keeps a value that contains the marker from being
      // replaced again in an endless loop.
      at += value.size();
    }
  }
  return text;
}

// In the pretty format with --show-output, the passed case gets a successes section holding only
// the sandbox note. The failed case's section has the panic line, both message lines, then both
// notes.
constexpr std::string_view kPrettyShowOutput = R"(
running 2 tests
test noted_fails ... FAILED
test noted_passes ... ok

successes:

---- noted_passes stdout ----
note: sandbox kept at /tmp/x


successes:
    noted_passes

failures:

---- noted_fails stdout ----

thread 'noted_fails' panicked at @place@:
plain message
second line
note: kiv exited with code 2
      command: kiv poll 'a b'
      directory: /tmp/x
      duration: 0.000s
note: sandbox kept at /tmp/x


failures:
    noted_fails

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)";

// The message goes to stderr as the case fails; its notes stay in the failures section.
constexpr std::string_view kTerseNocapture = R"(
running 2 tests
noted_fails --- FAILED
.
failures:

---- noted_fails stdout ----
note: kiv exited with code 2
      command: kiv poll 'a b'
      directory: /tmp/x
      duration: 0.000s
note: sandbox kept at /tmp/x


failures:
    noted_fails

test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)";

// Under --nocapture the panic text goes to stderr as the case fails, which is why
// kTerseNocapture's failure section begins directly with the notes.
constexpr std::string_view kNocaptureErr = R"(
thread 'noted_fails' panicked at @place@:
plain message
second line
)";

// The notes are appended to each case's "stdout" string right after the message, with newlines
// written as \n. The passed case's string holds only the sandbox note.
constexpr std::string_view kJsonShowOutput =
    R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "test", "event": "started", "name": "noted_fails" }
{ "type": "test", "name": "noted_fails", "event": "failed", "stdout": "\nthread 'noted_fails' panicked at @json_place@:\nplain message\nsecond line\nnote: kiv exited with code 2\n      command: kiv poll 'a b'\n      directory: /tmp/x\n      duration: 0.000s\nnote: sandbox kept at /tmp/x\n" }
{ "type": "test", "event": "started", "name": "noted_passes" }
{ "type": "test", "name": "noted_passes", "event": "ok", "stdout": "note: sandbox kept at /tmp/x\n" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 0 }
)";

// The message attribute keeps only the first message line, and the element body holds the full
// panic text followed by the notes. Without --show-output the passed case gets a self-closing
// testcase with no note.
constexpr std::string_view kJunit = R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="suite" tests="2" failures="1" errors="0" skipped="0" time="0">
  <testsuite name="suite" tests="2" failures="1" errors="0" skipped="0" flakes="0" time="0">
    <properties>
      <property name="source:noted_fails" value="tests/notes.cpp:0"/>
      <property name="source:noted_passes" value="tests/notes.cpp:0"/>
    </properties>
    <testcase classname="suite" name="noted_fails" time="0">
      <failure message="plain message" type="assertion">
thread 'noted_fails' panicked at @place@:
plain message
second line
note: kiv exited with code 2
      command: kiv poll 'a b'
      directory: /tmp/x
      duration: 0.000s
note: sandbox kept at /tmp/x
</failure>
    </testcase>
    <testcase classname="suite" name="noted_passes" time="0"/>
  </testsuite>
</testsuites>
)";

// Every row adds --deterministic so durations and the total time print as zero. The status is 101
// because noted_fails fails.
TEST(CaseNotes, FollowTheMessageInEveryFormat) {
  struct Row {
    std::vector<std::string> args;
    std::string_view out;
    std::string_view err;
  };
  const std::vector<Row> rows = {
      {{"--show-output"}, kPrettyShowOutput, ""},
      {{"--nocapture", "-q"}, kTerseNocapture, kNocaptureErr},
      {{"--format", "json", "--show-output"}, kJsonShowOutput, ""},
      {{"--format", "junit"}, kJunit, ""},
  };
  for (const Row& row : rows) {
    // The first argument is enough to tell the four rows apart in a failure trace.
    SCOPED_TRACE(row.args.front());
    std::vector<std::string> args = row.args;
    args.emplace_back("--deterministic");
    const Captured captured = run_captured(kCatalogue, args);
    EXPECT_EQ(captured.out, with_place(std::string(row.out)));
    EXPECT_EQ(captured.err, with_place(std::string(row.err)));
    EXPECT_EQ(captured.status, 101);
  }
}

// Without --deterministic the note keeps its real 1500 ms, printed as 1.500s. Only a substring is
// checked because the run's own timings vary.
TEST(CaseNotes, ShowTheirDurationsOutsideTheDeterministicMode) {
  const Captured captured = run_captured(kCatalogue, {"--test-threads", "1", "noted_fails"});
  EXPECT_NE(captured.out.find("second line\nnote: kiv exited with code 2\n      command: kiv poll "
                              "'a b'\n      directory: /tmp/x\n      duration: 1.500s\n"),
            std::string::npos)
      << captured.out;
}

// The filter selects only noted_passes, so the status is 0. Without --show-output none of its
// notes may appear, not even the sandbox note.
TEST(CaseNotes, APassedCaseHasNoSectionWithoutShowOutput) {
  const Captured captured = run_captured(kCatalogue, {"--deterministic", "noted_passes"});
  EXPECT_EQ(captured.out.find("note:"), std::string::npos) << captured.out;
  EXPECT_EQ(captured.status, 0);
}

// What kiv left running: a passed case warns of it on stderr in the human formats and carries it
// in the machine ones, without --show-output; a failed case shows it with its other notes.
CaseResult leaves_a_process(CaseContext& context) {
  // The flag is false like the sandbox note's, and the warning field set below is what lets it
  // show for a passed case without --show-output.
  CaseNote note{"kiv left 1 process running after it ended: 4242 sleep 600 (ended by the suite)",
                {},
                {},
                false};
  note.warning = true;
  context.add_note(std::move(note));
  return {};
}

constexpr harness::CaseDescriptor kLeaves = make_case("leaves_a_process", leaves_a_process);
constexpr std::array<const harness::CaseDescriptor*, 1> kLeavingCatalogue{&kLeaves};

// The pretty and terse formats print the warning on stderr, prefixed with "warning: " and the case
// name. JSON and JUnit instead carry it as the case's stdout and leave stderr empty. Every row
// passes, so the status is 0.
TEST(CaseNotes, APassedCaseWarnsOfWhatKivLeftRunning) {
  constexpr std::string_view kLeft =
      "kiv left 1 process running after it ended: 4242 sleep 600 (ended by the suite)";
  const std::string warning = "warning: leaves_a_process: " + std::string(kLeft) + "\n";
  struct Row {
    std::vector<std::string> args;
    std::string out_part;  // what the report holds
    std::string err;
  };
  const std::vector<Row> rows = {
      {{}, "test leaves_a_process ... ok\n", warning},
      {{"-q"}, "\n.\n", warning},
      {{"--format", "json"},
       R"({ "type": "test", "name": "leaves_a_process", "event": "ok", "stdout": "note: )" +
           std::string(kLeft) + R"(\n" })",
       ""},
      {{"--format", "junit"},
       R"(name="leaves_a_process" time="0">
      <system-out>note: )" +
           std::string(kLeft) + "\n</system-out>\n    </testcase>\n",
       ""},
  };
  for (const Row& row : rows) {
    // The pretty row has no arguments of its own, so it gets a fixed label.
    SCOPED_TRACE(row.args.empty() ? "pretty" : row.args.back());
    std::vector<std::string> args = row.args;
    args.emplace_back("--deterministic");
    const Captured captured = run_captured(kLeavingCatalogue, args);
    EXPECT_NE(captured.out.find(row.out_part), std::string::npos) << captured.out;
    EXPECT_EQ(captured.err, row.err);
    EXPECT_EQ(captured.status, 0);
  }
}

}  // namespace
}  // namespace harness_test
