// Runs selected cases on worker threads and turns each into a plain record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/catalogue.h"
#include "harness/selection.h"

namespace harness {

// kFlaky: failed, then passed on a later try. kInterrupted: the run was interrupted while the case
// ran; what the case itself made of that (a tool ended under it, a start refused) is not its
// verdict.
enum class Verdict { kOk, kFlaky, kFailed, kIgnored, kInterrupted };

/// What became of one run of a case (one try of it, in an attempt event).
struct CaseRecord {
  const CaseDescriptor* descriptor = nullptr;
  std::size_t index = 0;      // position in the selection
  std::size_t run = 0;        // the run's id in its plan
  std::size_t iteration = 0;  // which copy of the case (0-based; more than one when stressed)
  std::size_t attempt = 1;    // which try of the run (1-based)
  Verdict verdict = Verdict::kOk;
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
  // The earlier tries of the run, each failed, in order; the record itself is the last try.
  std::vector<CaseRecord> failed_tries{};
};

/// Why a run stopped starting work before its plan was done.
enum class StopReason { kNone, kFailFast, kInterrupt };

/// The counts of a finished run.
struct RunSummary {
  std::size_t passed = 0;  // flaky cases included, unless they count as failed
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::size_t flaky = 0;  // passed on a later try, whichever way they count
  std::chrono::nanoseconds elapsed{};
  StopReason stop = StopReason::kNone;
  // After an interrupt: what it was ("SIGINT", "Ctrl-C"), the cases it interrupted and those
  // never started. interrupted_by is empty when the run was not interrupted.
  std::string_view interrupted_by;
  std::size_t interrupted = 0;
  std::size_t not_started = 0;  // runs of the plan never started (after any stop)
};

/// Asked from any thread: whether the run is interrupted.
using StopRequested = std::function<bool()>;

/// Runs one case on the calling thread and times it; never throws. Failures that do not come from
/// an assertion (exceptions, a missing function) are placed at the case's own source span. The
/// case's function gets a fresh context keeping sandboxes as `keep` says; the notes it leaves
/// there end up in the record. A case that ends once `stop_requested` says so is recorded as
/// interrupted, without notes, and its sandboxes go whatever `keep` says.
CaseRecord run_case(const CaseDescriptor& descriptor, std::size_t index,
                    KeepSandboxes keep = KeepSandboxes::kNone,
                    const StopRequested& stop_requested = {});

/// One run of the plan.
struct PlannedRun {
  std::size_t index = 0;      // position in the selection
  std::size_t iteration = 0;  // copy
  std::size_t attempt_limit = 1;
};

/// What execute() runs: every selected case in `order`, `copies` times over (copy after copy),
/// each run tried up to `attempt_limit` times until it passes. Run ids count the runs in that
/// order, so a run's id names its case and copy; only the first copy of an ignored case is run
/// (as a report of it).
struct RunPlan {
  const Selection* selection = nullptr;
  std::vector<std::size_t> order;         // positions in the selection, in start order
  std::optional<std::size_t> copies = 1;  // nullopt: until stopped or past the deadline
  // No run starts after it (a stress run's duration).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::size_t attempt_limit = 1;  // 1 + retries
  std::size_t max_parallel = 1;   // >= 1: the number of worker threads at most (1024 at most)
  bool ordered = false;           // report in run id order instead of completion order
  KeepSandboxes keep = KeepSandboxes::kNone;
  bool fail_fast = false;  // start nothing after the first failed run

  /// The plan that runs each selected case once, in selection order.
  static RunPlan once(const Selection& selection, std::size_t max_parallel, bool ordered = false);
  /// The run of that id; nullopt past the last copy or for a later copy of an ignored case.
  std::optional<PlannedRun> run(std::size_t id) const;
};

/// A run as it is dispatched.
struct CaseStart {
  SelectedCase selected;
  std::size_t index = 0;  // position in the selection
  std::size_t run = 0;
  std::size_t iteration = 0;
};

/// What the driver tells the reporters before any case.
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

/// What execute() did with its plan.
struct Execution {
  std::size_t dispatched = 0;
  std::size_t never_started = 0;  // runs of a bounded plan left when it stopped
  StopReason stop = StopReason::kNone;
};

/// Dispatches the plan's runs in id order to at most `max_parallel` worker threads. Once
/// `stop_requested` says so (or, with fail_fast, once a run failed) no further run is
/// dispatched; after an interrupt a run that ends is recorded as interrupted. Returns when every
/// dispatched run is over.
Execution execute(const RunPlan& plan, RunObserver& observer,
                  const StopRequested& stop_requested = {});

}  // namespace harness
