// The run's own score: what each finished run comes to, and whether enough failed to stop.
#pragma once

#include <cstddef>
#include <optional>

#include "harness/run_events.h"

namespace harness {

/// Whether a run's last try with this verdict fails the whole run: a failure does, and a flaky
/// pass does when `flaky_fails` (--flaky-result fail). The one place that decides it.
bool fails_run(Verdict verdict, bool flaky_fails);

/// Counts finished runs as the executor reports them.
class RunScore {
 public:
  /// `max_fail`: the number of runs that fail the run after which no further run starts
  /// (--fail-fast is 1); nullopt for no bound.
  RunScore(bool flaky_fails, std::optional<std::size_t> max_fail);

  /// Counts the run's last try and marks whether it fails the run.
  void add(CaseRecord& record);
  /// True once max_fail runs failed the run.
  bool failed_enough() const;
  /// The counts so far.
  const RunSummary& summary() const { return summary_; }
  RunSummary& summary() { return summary_; }

 private:
  bool flaky_fails_;
  std::optional<std::size_t> max_fail_;
  RunSummary summary_;
};

}  // namespace harness
