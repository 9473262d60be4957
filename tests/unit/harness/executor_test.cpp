/*
 * Tests how the executor runs cases and reports them. run_case turns the way a case ends into a
 * CaseRecord with a verdict, output, note and kept notes, taking should-fail settings into
 * account. execute schedules a RunPlan across a bounded number of workers and reports each run to
 * a RunObserver, and run_all turns arguments into a full report and an exit status. The case
 * functions are free functions that coordinate through namespace-scope atomics, so tests can force
 * runs to overlap or an interrupt to arrive mid-run.
 */
#include "harness/executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/assertion.h"
#include "harness/case_run.h"
#include "harness/run_all.h"
#include "run_capture.h"

namespace harness {
namespace {

// Assertion failures report this captured place, while exceptions and missing functions report the
// descriptor's span instead.
constexpr std::source_location kFailAt = std::source_location::current();

CaseResult passes(CaseContext& /*context*/) { return {}; }
// A returned failure is not a panic: its output is "Error: " and the text, with no thread line.
CaseResult returns_failure(CaseContext& /*context*/) { return {"file not found"}; }
CaseResult throws_std_exception(CaseContext& /*context*/) { throw std::runtime_error("boom"); }
// Throws a non-std exception, which the record reports as an exception of unknown type.
CaseResult throws_int(CaseContext& /*context*/) { throw 42; }
CaseResult fails_plainly(CaseContext& /*context*/) { fail("plain message", kFailAt); }

// Notes a run (shown for a failure only) and a kept directory (shown whatever the verdict).
void leave_notes(CaseContext& context) {
  // The true flag marks the note kept only when the final verdict is failed.
  context.add_note(CaseNote{"kiv exited with code 2", {{"command", "kiv poll"}}, {}, true});
  context.add_note(CaseNote{"sandbox kept at /tmp/x", {}, {}, false});
}
CaseResult notes_then_passes(CaseContext& context) {
  leave_notes(context);
  return {};
}
CaseResult notes_then_fails(CaseContext& context) {
  leave_notes(context);
  fail("plain message", kFailAt);
}

// Rebuilds the place text the report prints for kFailAt, with backslashes on Windows.
std::string at_fail_place() {
  std::string file = kFailAt.file_name();
#ifdef _WIN32
  std::replace(file.begin(), file.end(), '/', '\\');
#endif
  return file + ":" + std::to_string(kFailAt.line()) + ":" + std::to_string(kFailAt.column());
}

// Every descriptor shares a name, the file and the span 7:4:7:8. Panics from exceptions and
// missing functions therefore read "tests/cases.cpp:7:4", the span's first line and column.
CaseDescriptor make_case(CaseFunction function, ShouldFail should_fail = ShouldFail::kNo,
                         std::string_view expected_message = {}) {
  CaseDescriptor descriptor;
  descriptor.name = "group::case";
  descriptor.source_file = "tests/cases.cpp";
  descriptor.span = SourceSpan{7, 4, 7, 8};
  descriptor.function = function;
  descriptor.should_fail = should_fail;
  descriptor.expected_message = expected_message;
  return descriptor;
}

struct RunCaseRow {
  std::string_view what;
  CaseDescriptor descriptor;
  Verdict verdict;
  std::string output;
  std::string note;
};

// The verdict and the printed output are separate. A case that should fail and does is ok but
// keeps its panic output. A mismatch between expectation and outcome is explained in note, with "
// at file:line:col" only when a source file is set. Compile-only and build-only cases never call
// their function, so their failing function still gives ok.
TEST(RunCase, HowACaseEndsBecomesItsRecord) {
  const std::string plain_panic =
      "\nthread 'group::case' panicked at " + at_fail_place() + ":\nplain message\n";
  CaseDescriptor compile_only = make_case(fails_plainly);
  compile_only.compile_only = true;
  CaseDescriptor build_only = make_case(fails_plainly);
  build_only.build_only = true;
  CaseDescriptor nowhere = make_case(passes, ShouldFail::kYes);
  // Clearing the source file drops the place from the "did not panic" note.
  nowhere.source_file = {};

  const std::vector<RunCaseRow> rows = {
      {"passes", make_case(passes), Verdict::kOk, "", ""},
      {"returns a failure", make_case(returns_failure), Verdict::kFailed, "Error: file not found\n",
       ""},
      {"assertion", make_case(fails_plainly), Verdict::kFailed, plain_panic, ""},
      {"std::exception", make_case(throws_std_exception), Verdict::kFailed,
       "\nthread 'group::case' panicked at tests/cases.cpp:7:4:\nunexpected exception: boom\n", ""},
      {"other exception", make_case(throws_int), Verdict::kFailed,
       "\nthread 'group::case' panicked at tests/cases.cpp:7:4:\nunexpected exception of unknown "
       "type\n",
       ""},
      {"no function", make_case(nullptr), Verdict::kFailed,
       "\nthread 'group::case' panicked at tests/cases.cpp:7:4:\nthe case has no function to "
       "run\n",
       ""},
      {"compile only", compile_only, Verdict::kOk, "", ""},
      {"build only", build_only, Verdict::kOk, "", ""},
      {"should fail and does", make_case(fails_plainly, ShouldFail::kYes), Verdict::kOk,
       plain_panic, ""},
      {"should fail by a returned failure", make_case(returns_failure, ShouldFail::kYes),
       Verdict::kOk, "Error: file not found\n", ""},
      {"should fail but passes", make_case(passes, ShouldFail::kYes), Verdict::kFailed, "",
       "test did not panic as expected at tests/cases.cpp:7:4"},
      {"should fail, no source file", nowhere, Verdict::kFailed, "",
       "test did not panic as expected"},
      {"expected text found", make_case(fails_plainly, ShouldFail::kYesWithMessage, "plain"),
       Verdict::kOk, plain_panic, ""},
      {"expected text in an exception",
       make_case(throws_std_exception, ShouldFail::kYesWithMessage, "boom"), Verdict::kOk,
       "\nthread 'group::case' panicked at tests/cases.cpp:7:4:\nunexpected exception: boom\n", ""},
      {"expected text missing", make_case(fails_plainly, ShouldFail::kYesWithMessage, "other"),
       Verdict::kFailed, plain_panic,
       "panic did not contain expected string\n      panic message: \"plain message\"\n "
       "expected substring: \"other\""},
      {"expected text but passes", make_case(passes, ShouldFail::kYesWithMessage, "plain"),
       Verdict::kFailed, "", "test did not panic as expected at tests/cases.cpp:7:4"},
  };
  // The row index is passed as the case index so the key can be checked against it.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RunCaseRow& row = rows[i];
    SCOPED_TRACE(row.what);
    const CaseRecord record = run_case(row.descriptor, i);
    // The record must point at the descriptor it was given, not at a copy.
    EXPECT_EQ(record.descriptor, &row.descriptor);
    EXPECT_EQ(record.key.index, i);
    EXPECT_EQ(record.verdict, row.verdict);
    EXPECT_EQ(record.output, row.output);
    EXPECT_EQ(record.note, row.note);
  }
}

// Which notes a record keeps depends on the final verdict after the should-fail check, not on how
// the function ended. A case failing as it should keeps only the sandbox note, and a pass that
// should have failed keeps both. finish(true) on a context with the same notes gives the expected
// full list, and its second entry is the sandbox note.
TEST(RunCase, AFailedCaseKeepsItsNotesAPassedOneThoseForEveryVerdict) {
  CaseContext expected;
  leave_notes(expected);
  const std::vector<CaseNote> all = expected.finish(true);
  const std::vector<CaseNote> kept_only = {all[1]};
  struct Row {
    std::string_view what;
    CaseDescriptor descriptor;
    Verdict verdict;
    std::vector<CaseNote> notes;
  };
  const std::vector<Row> rows = {
      {"fails", make_case(notes_then_fails), Verdict::kFailed, all},
      {"passes", make_case(notes_then_passes), Verdict::kOk, kept_only},
      {"fails as it should", make_case(notes_then_fails, ShouldFail::kYes), Verdict::kOk,
       kept_only},
      {"passes but should fail", make_case(notes_then_passes, ShouldFail::kYes), Verdict::kFailed,
       all},
      {"leaves none", make_case(fails_plainly), Verdict::kFailed, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Twice: each run starts from a fresh context.
    for (int run = 0; run < 2; ++run) {
      const CaseRecord record = run_case(row.descriptor, 0);
      EXPECT_EQ(record.verdict, row.verdict);
      EXPECT_EQ(record.notes, row.notes);
    }
  }
}

// Records every event and the most cases ever started but not yet finished.
class RecordingObserver final : public RunObserver {
 public:
  void case_started(const CaseStart& start) override {
    events.push_back("start " + std::string(start.selected.descriptor->name));
    // running_ rises on each start and falls on each finish, so most_running is the peak of
    // started-but-unfinished cases as the observer sees them.
    ++running_;
    most_running = std::max(most_running, running_);
  }
  void case_finished(const CaseRecord& record) override {
    events.push_back("finish " + std::string(record.descriptor->name));
    // Finish order is kept by index so the test can check that each case finishes exactly once
    // and, where required, in order.
    finished_order.push_back(record.key.index);
    records.push_back(record);
    --running_;
  }

  std::vector<std::string> events;
  std::vector<std::size_t> finished_order;
  std::vector<CaseRecord> records;
  std::size_t most_running = 0;

 private:
  std::size_t running_ = 0;
};

// Seven cases alternate between passing and throwing. The flag in SelectedCase is set only for the
// fourth one, and the overlap count below skips ignored records. Each limit is tried with the
// ordered flag off and on.
TEST(Execute, StartsAtMostTheAllowedNumberAndFinishesEachOnce) {
  std::array<CaseDescriptor, 7> cases;
  Selection selection;
  const std::array<std::string_view, 7> names{"a", "b", "c", "d", "e", "f", "g"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i] = make_case(i % 2 == 0 ? passes : throws_std_exception);
    cases[i].name = names[i];
    selection.cases.push_back(SelectedCase{&cases[i], i == 3});
  }
  for (const std::size_t limit :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{16}}) {
    for (const bool ordered : {false, true}) {
      SCOPED_TRACE(std::to_string(limit) + (ordered ? " ordered" : " unordered"));
      RecordingObserver observer;
      execute(RunPlan::once(selection, limit, ordered), observer);
      // Reports held back (in id order, or a failure waiting for the runs beside it) would
      // count as running: the limit shows in the runs' own times.
      std::size_t most_at_once = 0;
      // For each run, it counts the runs whose interval from began to began plus duration contains
      // that run's start, itself included. For example, if a began at 0 ms and lasted 10 ms and b
      // began at 5 ms, b's start counts 2.
      for (const CaseRecord& record : observer.records) {
        if (record.verdict == Verdict::kIgnored) continue;
        std::size_t at_once = 0;
        for (const CaseRecord& other : observer.records) {
          if (other.verdict != Verdict::kIgnored && other.began <= record.began &&
              record.began < other.began + other.duration) {
            ++at_once;
          }
        }
        most_at_once = std::max(most_at_once, at_once);
      }
      EXPECT_LE(most_at_once, limit);
      EXPECT_GE(most_at_once, 1u);
      ASSERT_EQ(observer.finished_order.size(), cases.size());
      std::vector<std::size_t> sorted = observer.finished_order;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
      // With ordered reporting or a single worker, cases must finish in index order.
      if (ordered || limit == 1) {
        EXPECT_TRUE(std::is_sorted(observer.finished_order.begin(), observer.finished_order.end()));
      }
      // With one worker, a must finish before b starts.
      if (limit == 1) {
        EXPECT_EQ(observer.events.at(0), "start a");
        EXPECT_EQ(observer.events.at(1), "finish a");
        EXPECT_EQ(observer.events.at(2), "start b");
      }
    }
  }
}

// The five ways a case can fail are run through the full report with three threads. Each failure
// stays on its own case, and the deterministic report still lists them in catalogue order.
TEST(Execute, AFailingCaseFailsOnlyItself) {
  const std::array<CaseDescriptor, 5> cases{make_case(passes), make_case(throws_std_exception),
                                            make_case(throws_int), make_case(fails_plainly),
                                            make_case(returns_failure)};
  // The catalogue points at these renamed copies, which outlive the run.
  std::array<CaseDescriptor, 5> named = cases;
  const std::array<std::string_view, 5> names{"a_passes", "b_std", "c_int", "d_assert",
                                              "e_returns"};
  std::array<const CaseDescriptor*, 5> catalogue{};
  for (std::size_t i = 0; i < named.size(); ++i) {
    named[i].name = names[i];
    catalogue[i] = &named[i];
  }
  const auto captured =
      harness_test::run_captured(catalogue, {"--deterministic", "--test-threads", "3"});
  EXPECT_EQ(captured.status, 101);
  EXPECT_NE(captured.out.find("\nrunning 5 tests\n"
                              "test a_passes ... ok\n"
                              "test b_std ... FAILED\n"
                              "test c_int ... FAILED\n"
                              "test d_assert ... FAILED\n"
                              "test e_returns ... FAILED\n"),
            std::string::npos)
      << captured.out;
  // The returned failure's output is its whole section body, followed by a blank line.
  EXPECT_NE(captured.out.find("---- e_returns stdout ----\nError: file not found\n\n"),
            std::string::npos);
  EXPECT_NE(captured.out.find("test result: FAILED. 1 passed; 4 failed; 0 ignored"),
            std::string::npos);
}

// A failing selected case or an unknown flag gives 101. A filter matching nothing, --skip of the
// failing case, and --list, --help and --version give 0. --ignored runs only ignored_bad, which
// fails, so it gives 101.
TEST(RunAll, ExitStatusFollowsTheVerdicts) {
  CaseDescriptor good = make_case(passes);
  good.name = "good";
  CaseDescriptor bad = make_case(fails_plainly);
  bad.name = "bad";
  CaseDescriptor ignored_bad = make_case(fails_plainly);
  ignored_bad.name = "ignored_bad";
  ignored_bad.ignore = true;
  const std::array<const CaseDescriptor*, 3> catalogue{&bad, &good, &ignored_bad};
  const std::vector<std::pair<std::vector<std::string>, int>> rows = {
      {{}, 101},
      {{"good"}, 0},
      {{"nothing"}, 0},
      {{"--skip", "bad"}, 0},
      {{"--ignored"}, 101},
      {{"--include-ignored", "good"}, 0},
      {{"--list"}, 0},
      {{"--help"}, 0},
      {{"--version"}, 0},
      {{"--bogus"}, 101},
  };
  for (const auto& [args, status] : rows) {
    std::string line;
    // The trace is the argument list joined with spaces.
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(harness_test::run_captured(catalogue, args).status, status);
  }
}

// A plain ignore without a reason (libtest T81), and a should_fail note in the failure body.
TEST(RunAll, IgnoredWithoutReasonAndFailureNotes) {
  CaseDescriptor no_reason = make_case(passes);
  no_reason.name = "zeta::no_reason";
  no_reason.ignore = true;
  CaseDescriptor should_fail = make_case(passes, ShouldFail::kYes);
  should_fail.name = "zeta::should_fail";
  const std::array<const CaseDescriptor*, 2> catalogue{&no_reason, &should_fail};
  // The ignored line carries no reason, and the should-fail mismatch appears in the failure
  // section as a "note:" line.
  const auto captured = harness_test::run_captured(catalogue, {"--deterministic"});
  EXPECT_EQ(captured.out, R"(
running 2 tests
test zeta::no_reason ... ignored
test zeta::should_fail ... FAILED

failures:

---- zeta::should_fail stdout ----
note: test did not panic as expected at tests/cases.cpp:7:4

failures:
    zeta::should_fail

test result: FAILED. 0 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in 0.00s

)");
  // With --nocapture the note still belongs to the report, as libtest keeps it.
  const auto nocapture = harness_test::run_captured(catalogue, {"--deterministic", "--nocapture"});
  EXPECT_NE(nocapture.out.find("---- zeta::should_fail stdout ----\nnote: test did not panic"),
            std::string::npos);
  // The note is report text, so --nocapture sends nothing to stderr here.
  EXPECT_EQ(nocapture.err, "");
}

// libtest ends a row of terse marks after 87 of them with the progress count.
TEST(RunAll, TerseRowsWrap) {
  // With 100 passing cases, the terse row breaks after 87 marks with " 87/100". The other 13 marks
  // end the last row with no count.
  std::vector<CaseDescriptor> cases(100, make_case(passes));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < cases.size(); ++i)
    names.push_back("case_" + std::to_string(1000 + i));
  std::vector<const CaseDescriptor*> catalogue;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].name = names[i];
    catalogue.push_back(&cases[i]);
  }
  const auto captured = harness_test::run_captured(catalogue, {"-q", "--deterministic"});
  EXPECT_EQ(captured.out, "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" +
                              std::string(13, '.') +
                              "\ntest result: ok. 100 passed; 0 failed; 0 ignored; 0 measured; 0 "
                              "filtered out; finished in 0.00s\n\n");
}

// Stands in for a signal that comes while the case runs.
std::atomic<bool> interrupt_arrived{false};
// The case itself passes; it only raises the flag that the interrupt source then reports.
CaseResult is_interrupted(CaseContext& /*context*/) {
  interrupt_arrived = true;
  return {};
}

struct InterruptedRun {
  std::string out;
  int status;
};

// Resets the flag so each call starts uninterrupted, and prepends a program name as argument zero.
// The interrupt source returns "SIGTERM" once the flag is set, and until then it returns nothing.
InterruptedRun run_interrupted(Catalogue catalogue, std::vector<std::string> args) {
  interrupt_arrived = false;
  std::ostringstream out;
  std::ostringstream err;
  args.insert(args.begin(), "./suite");
  // The hardware thread count is fixed so the run does not depend on the machine.
  const RunContext context{.out = out,
                           .err = err,
                           .hardware_threads = 4,
                           .interrupted_by = []() -> std::optional<std::string_view> {
                             if (!interrupt_arrived) return std::nullopt;
                             return "SIGTERM";
                           }};
  const int status = run_all(catalogue, args, context);
  return {out.str(), status};
}

// What ended before the interrupt keeps its verdict; the case it came during is named as
// interrupted; nothing starts after it, and the result counts what never started. An ignored
// case counts as ignored all the same. In every format: JSON keeps libtest's events (the
// interrupted case fails, saying why), JUnit has an error element.
TEST(RunAll, AnInterruptedRunReportsWhatCompletedAndNamesTheInterruptedCase) {
  CaseDescriptor passing = make_case(passes);
  passing.name = "a_passes";
  CaseDescriptor failing = make_case(fails_plainly);
  failing.name = "b_fails";
  CaseDescriptor interrupted = make_case(is_interrupted);
  interrupted.name = "c_interrupted";
  CaseDescriptor never_started = make_case(fails_plainly);
  never_started.name = "d_never_started";
  CaseDescriptor ignored = make_case(passes);
  ignored.name = "e_ignored";
  ignored.ignore = true;
  // d_never_started comes after the interrupted case and is never run. e_ignored comes later still
  // yet is reported as ignored, and JUnit's tests count of 4 leaves out the case that never
  // started.
  const std::array<const CaseDescriptor*, 5> catalogue{&passing, &failing, &interrupted,
                                                       &never_started, &ignored};
  const std::string place = at_fail_place();
  const std::string failure =
      "\nfailures:\n\n---- b_fails stdout ----\n\nthread 'b_fails' "
      "panicked at " +
      place + ":\nplain message\n\n\nfailures:\n    b_fails\n";
  const std::string ending =
      "\ninterrupted by SIGTERM:\n    c_interrupted\n\ntest result: interrupted. 1 passed; 1 "
      "failed; 1 ignored; 0 measured; 0 filtered out; 1 interrupted; 1 not started; finished in "
      "0.00s\n\n";
  std::string json_place;  // Windows paths hold backslashes, which JSON escapes
  for (const char c : place) json_place += c == '\\' ? std::string("\\\\") : std::string(1, c);
  const std::string json_failure =
      R"({ "type": "test", "name": "b_fails", "event": "failed", "stdout": "\nthread 'b_fails' panicked at )" +
      json_place + R"(:\nplain message\n" })";
  struct Row {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Row> rows = {
      {{},
       "\nrunning 5 tests\ntest a_passes ... ok\ntest b_fails ... FAILED\ntest "
       "c_interrupted ... interrupted\ntest e_ignored ... ignored\n" +
           failure + ending},
      {{"-q"},
       "\nrunning 5 tests\n. 1/5\nb_fails --- FAILED\nc_interrupted --- interrupted\ni" + failure +
           ending},
      {{"--format=json", "-Zunstable-options"},
       R"({ "type": "suite", "event": "started", "test_count": 5 }
{ "type": "test", "event": "started", "name": "a_passes" }
{ "type": "test", "name": "a_passes", "event": "ok" }
{ "type": "test", "event": "started", "name": "b_fails" }
)" + json_failure +
           R"(
{ "type": "test", "event": "started", "name": "c_interrupted" }
{ "type": "test", "name": "c_interrupted", "event": "failed", "reason": "interrupted" }
{ "type": "test", "event": "started", "name": "e_ignored" }
{ "type": "test", "name": "e_ignored", "event": "ignored" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 0, "interrupted": 1, "not_started": 1, "interrupted_by": "SIGTERM", "exec_time": 0 }
)"},
      {{"--format=junit", "-Zunstable-options"},
       R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="suite" tests="4" failures="1" errors="1" skipped="1" time="0">
  <testsuite name="suite" tests="4" failures="1" errors="1" skipped="1" flakes="0" time="0">
    <properties>
      <property name="source:a_passes" value="tests/cases.cpp:7"/>
      <property name="source:b_fails" value="tests/cases.cpp:7"/>
      <property name="source:c_interrupted" value="tests/cases.cpp:7"/>
      <property name="source:e_ignored" value="tests/cases.cpp:7"/>
    </properties>
    <testcase classname="suite" name="a_passes" time="0"/>
    <testcase classname="suite" name="b_fails" time="0">
      <failure message="plain message" type="assertion">
thread 'b_fails' panicked at )" +
           place + R"(:
plain message
</failure>
    </testcase>
    <testcase classname="suite" name="c_interrupted" time="0">
      <error message="interrupted by SIGTERM" type="interrupted">interrupted by SIGTERM</error>
    </testcase>
    <testcase classname="suite" name="e_ignored" time="0">
      <skipped/>
    </testcase>
  </testsuite>
</testsuites>
)"},
  };
  for (const Row& row : rows) {
    // One thread makes the order fixed, so the interrupt is seen during c_interrupted and no later
    // case starts.
    std::vector<std::string> args{"--deterministic", "--test-threads", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(args.back());
    const InterruptedRun run = run_interrupted(catalogue, args);
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, row.out);
  }
}

// A case the interrupt came during keeps the time it ran: JUnit and --report-time show it.
constexpr auto kRan = std::chrono::milliseconds(30);
// Sleeps before raising the flag, so the interrupted run's duration is at least kRan.
CaseResult is_interrupted_after_a_while(CaseContext& context) {
  std::this_thread::sleep_for(kRan);
  return is_interrupted(context);
}

TEST(Execute, AnInterruptedCaseKeepsTheTimeItRan) {
  CaseDescriptor slow = make_case(is_interrupted_after_a_while);
  slow.name = "slow";
  Selection selection;
  selection.cases.push_back(SelectedCase{&slow, false});
  interrupt_arrived = false;
  RecordingObserver observer;
  // The interrupt source is passed directly to execute here and reports "SIGINT" once the flag is
  // set.
  execute(RunPlan::once(selection, 1), observer, []() -> std::optional<std::string_view> {
    if (interrupt_arrived) return "SIGINT";
    return std::nullopt;
  });
  ASSERT_EQ(observer.records.size(), 1u);
  EXPECT_EQ(observer.records[0].verdict, Verdict::kInterrupted);
  EXPECT_GE(observer.records[0].duration, kRan);
}

// A stress run without a bound and an absurd thread count: the workers are capped, the deadline
// ends the run, and every run dispatched is reported.
TEST(Execute, AnUnboundedPlanEndsAtItsDeadlineWithCappedWorkers) {
  CaseDescriptor quick = make_case(passes);
  Selection selection;
  selection.cases.push_back(SelectedCase{&quick, false});
  // The thread count is deliberately huge, and the check below expects every worker index to stay
  // under 1024.
  RunPlan plan = RunPlan::once(selection, 444444449);
  // Clearing the copy count leaves only stress_for to bound the run, so the 50 ms deadline must
  // end it.
  plan.copies.reset();
  plan.stress_for = std::chrono::milliseconds(50);
  RecordingObserver observer;
  const RunSummary summary = execute(plan, observer);
  EXPECT_GT(observer.records.size(), 0u);
  // Every run dispatched is reported and passes, so the summary's passed count equals the number
  // of records.
  EXPECT_EQ(summary.passed, observer.records.size());
  EXPECT_EQ(summary.not_started, 0u);
  EXPECT_EQ(summary.stop.reason, StopReason::kNone);
  for (const CaseRecord& record : observer.records) EXPECT_LT(record.worker, 1024u);
}

// A failed run names the runs whose time overlapped its own, with their verdicts, once they
// ended: here the failing case fails only once the other one has started, so they overlap.
std::atomic<bool> beside_started{false};
std::atomic<bool> failure_done{false};
// Waits until the other case has started before failing, so their run times overlap.
CaseResult fails_once_beside_started(CaseContext& /*context*/) {
  while (!beside_started) std::this_thread::yield();
  failure_done = true;
  return {"broken"};
}
CaseResult passes_after_the_failure(CaseContext& /*context*/) {
  // Announces its start, waits for the failure, then sleeps so it is still running after the
  // failed run ends.
  beside_started = true;
  while (!failure_done) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return {};
}

TEST(Execute, AFailedRunNamesTheRunsBesideIt) {
  CaseDescriptor failing = make_case(fails_once_beside_started);
  failing.name = "a_fails";
  CaseDescriptor beside = make_case(passes_after_the_failure);
  beside.name = "b_passes";
  Selection selection;
  selection.cases.push_back(SelectedCase{&failing, false});
  selection.cases.push_back(SelectedCase{&beside, false});
  beside_started = false;
  failure_done = false;
  RecordingObserver observer;
  const RunSummary summary = execute(RunPlan::once(selection, 2), observer);
  EXPECT_EQ(summary.failed, 1u);
  ASSERT_EQ(observer.records.size(), 2u);
  // Held back until the run beside it ended, so reported after it.
  EXPECT_EQ(observer.records[0].descriptor, &beside);
  EXPECT_TRUE(observer.records[0].overlapped.empty()) << "a passed run names nothing";
  const CaseRecord& failed = observer.records[1];
  ASSERT_EQ(failed.descriptor, &failing);
  ASSERT_EQ(failed.overlapped.size(), 1u);
  EXPECT_EQ(failed.overlapped[0].descriptor, &beside);
  // The overlapping run is named with its key and verdict, taken from after it ended.
  EXPECT_EQ(failed.overlapped[0].key.run, 1u);
  EXPECT_EQ(failed.overlapped[0].verdict, Verdict::kOk);

  // One worker: nothing runs beside anything.
  CaseDescriptor alone = make_case(returns_failure);
  Selection one;
  one.cases.push_back(SelectedCase{&alone, false});
  one.cases.push_back(SelectedCase{&alone, false});
  RecordingObserver serial;
  execute(RunPlan::once(one, 1), serial);
  ASSERT_EQ(serial.records.size(), 2u);
  for (const CaseRecord& record : serial.records) EXPECT_TRUE(record.overlapped.empty());
}

// A run tried many times keeps the first few failed tries and counts the others.
TEST(Execute, AFailedRunKeepsItsFirstFailedTries) {
  // Each of the 30 tries fails, and the record reports the last one as attempt 30. failed_tries
  // keeps the first kKeptTries tries, numbered from 1, and counts the rest as dropped; the final
  // try is the record itself. If kKeptTries were 3, that gives 3 kept, 26 dropped and the 30th as
  // the record.
  CaseDescriptor broken = make_case(returns_failure);
  Selection selection;
  selection.cases.push_back(SelectedCase{&broken, false});
  RunPlan plan = RunPlan::once(selection, 1);
  plan.attempt_limit = 30;
  RecordingObserver observer;
  execute(plan, observer);
  ASSERT_EQ(observer.records.size(), 1u);
  const CaseRecord& record = observer.records[0];
  EXPECT_EQ(record.verdict, Verdict::kFailed);
  EXPECT_EQ(record.attempt, 30u);
  ASSERT_EQ(record.failed_tries.size(), kKeptTries);
  EXPECT_EQ(record.failed_tries.back().attempt, kKeptTries);
  EXPECT_EQ(record.tries_dropped, 29u - kKeptTries);
}

}  // namespace
}  // namespace harness
