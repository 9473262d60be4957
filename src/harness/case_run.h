// One run of a case on the calling thread, judged: what should_fail makes of its ending, the text
// it leaves, and its tries.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "harness/case_context.h"
#include "harness/catalogue.h"
#include "harness/run_events.h"

namespace harness {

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

/// One run of the plan as a worker gets it.
struct RunJob {
  const CaseDescriptor* descriptor = nullptr;
  RunKey key{};
  std::size_t attempt_limit = 1;
};

/// Failed tries whose texts a run keeps; later ones are counted, and their sandboxes removed.
inline constexpr std::size_t kKeptTries = 8;

/// Runs the job's tries on the calling thread until one passes or none is left; the record is
/// the last try, with the failed ones before it (the first kKeptTries). Never throws.
CaseRecord run_tries(const RunJob& job, std::size_t worker, KeepSandboxes keep,
                     const StopRequested& stop_requested);

/// The record of a run whose case is not run: an ignored case's.
CaseRecord ignored_record(const CaseDescriptor& descriptor, RunKey key);

/// The record of a run that failed before its case could run, the message placed at the case.
CaseRecord failed_record(const CaseDescriptor& descriptor, RunKey key, std::string_view message);

}  // namespace harness
