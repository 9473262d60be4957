// Runs selected cases on worker threads and turns each into a plain record.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/catalogue.h"
#include "harness/selection.h"

namespace harness {

// kInterrupted: the run was interrupted while the case ran; what the case itself made of that
// (a tool ended under it, a start refused) is not its verdict.
enum class Verdict { kOk, kFailed, kIgnored, kInterrupted };

/// What became of one case.
struct CaseRecord {
  const CaseDescriptor* descriptor = nullptr;
  std::size_t index = 0;  // position in the selection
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
};

/// The counts of a finished run.
struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::chrono::nanoseconds elapsed{};
  // After an interrupt: what it was ("SIGINT", "Ctrl-C"), the cases it interrupted and those
  // never started. interrupted_by is empty when the run was not interrupted.
  std::string_view interrupted_by;
  std::size_t interrupted = 0;
  std::size_t not_started = 0;
};

/// True once the run is interrupted; asked from any thread.
using StopRequested = std::function<bool()>;

/// Runs one case on the calling thread and times it; never throws. Failures that do not come from
/// an assertion (exceptions, a missing function) are placed at the case's own source span. The
/// case's function gets a fresh context keeping sandboxes as `keep` says; the notes it leaves
/// there end up in the record. A case that ends once `stop_requested` says so is recorded as
/// interrupted, without notes, and its sandboxes go whatever `keep` says.
CaseRecord run_case(const CaseDescriptor& descriptor, std::size_t index,
                    KeepSandboxes keep = KeepSandboxes::kNone,
                    const StopRequested& stop_requested = {});

/// Receives the run's events, always on the thread that called execute(). execute() gives the
/// case events; whoever drives the run gives the first and the last.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// Before any case, with the number of cases selected.
  virtual void run_started(std::size_t /*case_count*/) {}
  /// A case is dispatched (ignored cases too), in selection order.
  virtual void case_started(const SelectedCase& selected) = 0;
  /// A case is over: in completion order, or in selection order when `ordered`.
  virtual void case_finished(const CaseRecord& record) = 0;
  /// After every case.
  virtual void run_finished(const RunSummary& /*summary*/) {}
};

/// Dispatches the selection in order, each case to a thread of its own, at most
/// `max_parallel` (>= 1) at once; ignored cases are not run. Once `stop_requested` says so no
/// further case is dispatched, and a case that ends after that is recorded as interrupted.
/// Returns when every dispatched case is over.
void execute(const Selection& selection, std::size_t max_parallel, bool ordered,
             RunObserver& observer, const StopRequested& stop_requested = {},
             KeepSandboxes keep = KeepSandboxes::kNone);

}  // namespace harness
