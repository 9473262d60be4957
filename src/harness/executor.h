// Runs selected cases on worker threads and turns each into a plain record.
#pragma once

#include <cstddef>
#include <string>

#include "harness/catalogue.h"
#include "harness/selection.h"

namespace harness {

enum class Verdict { kOk, kFailed, kIgnored };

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
};

/// Runs one case on the calling thread; never throws. Failures that do not come from an
/// assertion (exceptions, a missing function) are placed at the case's own source span.
CaseRecord run_case(const CaseDescriptor& descriptor, std::size_t index);

/// Receives the run's events, always on the thread that called execute().
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  /// A case is dispatched (ignored cases too), in selection order.
  virtual void case_started(const SelectedCase& selected) = 0;
  /// A case is over: in completion order, or in selection order when `ordered`.
  virtual void case_finished(const CaseRecord& record) = 0;
};

/// Dispatches the selection in order, each case to a thread of its own, at most
/// `max_parallel` (>= 1) at once; ignored cases are not run. Returns when every case is over.
void execute(const Selection& selection, std::size_t max_parallel, bool ordered,
             RunObserver& observer);

}  // namespace harness
