// What a run tells its reporters: the records of finished runs, the summary and the observer
// that receives them. Reporters include this, not the scheduler.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/case_context.h"
#include "harness/catalogue.h"
#include "harness/selection.h"

namespace harness {

// kFlaky: failed, then passed on a later try. kInterrupted: the run was interrupted while the case
// ran; what the case itself made of that (a tool ended under it, a start refused) is not its
// verdict.
enum class Verdict { kOk, kFlaky, kFailed, kIgnored, kInterrupted };

/// The word notes and the trace use: "passed", "flaky", "failed", "ignored", "interrupted".
constexpr std::string_view verdict_word(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "passed";
    case Verdict::kFlaky:
      return "flaky";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kIgnored:
      return "ignored";
    case Verdict::kInterrupted:
      break;
  }
  return "interrupted";
}

/// Which run of the plan a start or a record belongs to; set once, by the executor.
struct RunKey {
  std::size_t index = 0;  // the case's position in the selection
  std::size_t run = 0;    // the run's id in its plan
  std::size_t copy = 0;   // which copy of the case (0-based; more than one when stressed)
};

/// What became of one run of a case (one try of it, in an attempt event).
struct CaseRecord {
  const CaseDescriptor* descriptor = nullptr;
  RunKey key{};
  std::size_t attempt = 1;  // which try of the run (1-based)
  Verdict verdict = Verdict::kOk;
  // Whether this run fails the whole run, under the run's flaky policy; set by the run's score
  // for the run's last try (failed tries before it never fail the run by themselves).
  bool fails_run = false;
  // What the case left for the report, as libtest captures a panic:
  // "\nthread 'NAME' panicked at FILE:LINE:COLUMN:\nMESSAGE\n", or "Error: TEXT\n" for a
  // returned failure. Empty when the case ended normally.
  std::string output;
  // The harness's own verdict text (a should_fail case that did not fail as required); the
  // report shows it as "note: NOTE" after the output. Empty otherwise.
  std::string note;
  // The failure's message alone, without the place; reports that title a failure use its
  // first line. Empty when the case passed or failed only by the note.
  std::string message;
  std::chrono::nanoseconds duration{};  // how long the case ran; zero for one not run
  // What the case's code noted for the report, in order: every note of a failed case, only the
  // notes not marked failure_only of another.
  std::vector<CaseNote> notes{};
  std::chrono::steady_clock::time_point began{};  // when the try started; unset for one not run
  std::size_t worker = 0;                         // the worker thread it ran on (0-based)
  std::vector<ToolRun> tool_runs{};               // the programs it ran, in order
  // What the case said the run is known by (agent id, sandbox), as (key, value) in order.
  std::vector<std::pair<std::string, std::string>> labels{};
  // The earlier tries of the run, each failed, in order; the record itself is the last try.
  std::vector<CaseRecord> failed_tries{};
  // Failed tries past the kept ones, only counted (a run's failed tries are bounded).
  std::size_t tries_dropped = 0;
  // Sandboxes this try (or run) kept that were removed again to keep a long run bounded.
  std::size_t sandboxes_removed = 0;
  // A run that ran at the same time as this one, on another worker.
  struct Beside {
    RunKey key{};
    const CaseDescriptor* descriptor = nullptr;
    Verdict verdict = Verdict::kOk;
  };
  // For a run that failed (or failed a try) in a run of more than one worker: the runs whose
  // time overlapped its own, in the order they ended (at most a bound; overlapped_dropped counts
  // the rest). Empty otherwise.
  std::vector<Beside> overlapped{};
  std::size_t overlapped_dropped = 0;
};

/// Why a run stopped starting work before its plan was done.
enum class StopReason { kNone, kFailFast, kInterrupt };

/// The stop and what caused it: for an interrupt, its name ("SIGINT", "Ctrl-C").
struct StopCause {
  StopReason reason = StopReason::kNone;
  std::string_view name;
};

/// The counts of a finished run, as the run's score kept them.
struct RunSummary {
  std::size_t passed = 0;  // flaky cases included, unless they count as failed
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t flaky = 0;  // passed on a later try, whichever way they count
  std::chrono::nanoseconds elapsed{};
  StopCause stop{};
  std::size_t interrupted = 0;  // runs the interrupt ended
  std::size_t not_started = 0;  // runs of the plan never started (after any stop)

  bool interrupted_run() const { return stop.reason == StopReason::kInterrupt; }
  /// Exit status 0: nothing failed and nothing interrupted the run.
  bool succeeded() const { return failed == 0 && !interrupted_run(); }
};

/// A run as it is dispatched.
struct CaseStart {
  SelectedCase selected;
  RunKey key{};
};

/// What the reporters are told before any case; derived from the run's plan.
struct RunInfo {
  std::size_t case_count = 0;  // cases selected
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<std::size_t> copies = 1;                // nullopt: until stopped or past a deadline
  bool stress = false;                                  // copies or a deadline asked for
  std::optional<std::chrono::milliseconds> stress_for;  // the deadline, after the start
  std::size_t retries = 0;
  bool flaky_fails = false;           // a flaky case fails the run
  bool progress = false;              // a line rewritten in place on a terminal is welcome
  std::optional<RunSubject> subject;  // what the run tests, when the program says
};

/// Receives the run's events, always on the thread that called execute(). execute() gives the
/// case events; whoever drives the run gives the first and the last.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// Before any case.
  virtual void run_started(const RunInfo& /*info*/) {}
  /// A run is dispatched (an ignored case's too), in run id order.
  virtual void case_started(const CaseStart& start) = 0;
  /// A failed try that is tried again; before its run's case_finished.
  virtual void attempt_finished(const CaseRecord& /*attempt*/) {}
  /// A run is over: in completion order, or in run id order when `ordered`.
  virtual void case_finished(const CaseRecord& record) = 0;
  /// After every case.
  virtual void run_finished(const RunSummary& /*summary*/) {}
};

/// Asked from any thread: the interrupt's name once the run is interrupted, else nullopt.
using InterruptedBy = std::function<std::optional<std::string_view>()>;

}  // namespace harness
