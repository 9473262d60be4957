/*
 * Turns the parsed options into the RunPlan the executor follows, then reads back from that plan
 * alone what the reporters are told before any case, so both describe one run.
 */
#include "harness/run_plan.h"

#include <cstdint>

namespace harness {

RunPlan plan_run(const Options& options, const Selection& selection, std::size_t threads,
                 std::chrono::steady_clock::time_point start) {
  RunPlan plan = RunPlan::once(selection, threads, options.deterministic);
  if (options.shuffle) {
    // libtest's seed when none is given: the clock's nanoseconds.
    plan.shuffle_seed = options.shuffle_seed.value_or(static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
    plan.order = shuffled_order(selection, *plan.shuffle_seed);
  }
  plan.stress = options.stress();
  // A run that goes until stopped or until a deadline has no copy count (nullopt); otherwise the
  // asked count is used, so a count of 3 gives 3 copies and none gives 1.
  plan.copies = options.stress_forever || options.stress_duration
                    ? std::nullopt
                    : std::optional(options.stress_count.value_or(1));
  plan.start = start;
  plan.stress_for = options.stress_duration;
  // The limit counts the first try too, so 2 retries give a limit of 3; run_info takes the one
  // back off.
  plan.attempt_limit = options.retries + 1;
  plan.keep = options.keep_sandboxes;
  plan.flaky_fails = options.flaky_fails;
  plan.max_fail = options.max_fail;
  return plan;
}

RunInfo run_info(const RunPlan& plan) {
  RunInfo info;
  info.case_count = plan.selection->cases.size();
  info.shuffle_seed = plan.shuffle_seed;
  info.copies = plan.copies;
  info.stress = plan.stress;
  info.stress_for = plan.stress_for;
  info.retries = plan.attempt_limit - 1;
  info.flaky_fails = plan.flaky_fails;
  return info;
}

}  // namespace harness
