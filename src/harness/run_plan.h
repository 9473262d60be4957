// The plan of a run as the command line asks for it, and what the reporters are told of it.
#pragma once

#include <chrono>
#include <cstddef>

#include "harness/executor.h"
#include "harness/options.h"
#include "harness/run_events.h"
#include "harness/selection.h"

namespace harness {

/// The plan the options ask for over `selection`, on at most `threads` workers, starting at
/// `start`: order (shuffled with the given seed, else one from the clock), copies or duration,
/// tries, kept sandboxes, the flaky policy and the failures allowed before no run starts.
RunPlan plan_run(const Options& options, const Selection& selection, std::size_t threads,
                 std::chrono::steady_clock::time_point start);

/// What the reporters are told before any case, read from the plan alone (the presentation's
/// choices, progress and subject, are left unset).
RunInfo run_info(const RunPlan& plan);

}  // namespace harness
