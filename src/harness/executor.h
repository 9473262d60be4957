// Runs a plan of case runs on worker threads and keeps the run's score.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "harness/case_context.h"
#include "harness/run_events.h"
#include "harness/selection.h"

namespace harness {

/// One run of the plan.
struct PlannedRun {
  RunKey key{};
  std::size_t attempt_limit = 1;
};

/// What execute() runs: every selected case in `order`, `copies` times over (copy after copy),
/// each run tried up to `attempt_limit` times until it passes. Run ids count the runs in that
/// order, so a run's id names its case and copy; only the first copy of an ignored case is run
/// (as a report of it).
struct RunPlan {
  const Selection* selection = nullptr;
  std::vector<std::size_t> order;                 // positions in the selection, in start order
  std::optional<std::size_t> copies = 1;          // nullopt: until stopped or past the deadline
  bool stress = false;                            // copies or a duration asked for, even one copy
  std::optional<std::uint64_t> shuffle_seed;      // the seed `order` was shuffled with
  std::chrono::steady_clock::time_point start{};  // the run's start; elapsed counts from it
  std::optional<std::chrono::milliseconds> stress_for;  // no run starts this long after start
  std::size_t attempt_limit = 1;                        // 1 + retries
  std::size_t max_parallel = 1;  // >= 1: the number of worker threads at most (1024 at most)
  bool ordered = false;          // report in run id order instead of completion order
  KeepSandboxes keep = KeepSandboxes::kNone;
  bool flaky_fails = false;             // a flaky run fails the run (--flaky-result fail)
  std::optional<std::size_t> max_fail;  // start nothing once this many runs failed the run

  /// The plan that runs each selected case once, in selection order.
  static RunPlan once(const Selection& selection, std::size_t max_parallel, bool ordered = false);
  /// The run of that id; nullopt past the last copy or for a later copy of an ignored case.
  std::optional<PlannedRun> run(std::size_t id) const;
};

/// Dispatches the plan's runs in id order to at most `max_parallel` worker threads and scores
/// each as it ends. Once `interrupted_by` names an interrupt (or max_fail runs failed the run) no
/// further run is dispatched; after an interrupt a run that ends is recorded as interrupted.
/// Returns, when every dispatched run is over, the run's summary with its stop and its cause.
RunSummary execute(const RunPlan& plan, RunObserver& observer,
                   const InterruptedBy& interrupted_by = {});

}  // namespace harness
