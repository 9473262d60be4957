#include "harness/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/case_run.h"
#include "harness/overlap.h"
#include "harness/run_score.h"
#include "harness/sandbox_bound.h"

namespace harness {
namespace {

// A queue of at most `capacity` items between threads. Storage is sized up front so that a push
// does not allocate: whoever pushes has made sure there is room.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : items_(capacity) {}

  void push(T item) noexcept {
    {
      std::lock_guard lock(mutex_);
      items_[(first_ + size_++) % items_.size()] = std::move(item);
    }
    ready_.notify_one();
  }

  /// The oldest item, waiting for one; nullopt once closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return size_ > 0 || closed_; });
    if (size_ == 0) return std::nullopt;
    std::optional<T> item = std::move(items_[first_]);
    items_[first_].reset();
    first_ = (first_ + 1) % items_.size();
    --size_;
    return item;
  }

  void close() noexcept {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<T>> items_;
  std::size_t first_ = 0;
  std::size_t size_ = 0;
  bool closed_ = false;
};

// More threads than this would each start kiv at once and only slow one another down.
constexpr std::size_t kMostWorkers = 1024;

}  // namespace

RunPlan RunPlan::once(const Selection& selection, std::size_t max_parallel, bool ordered) {
  RunPlan plan;
  plan.selection = &selection;
  plan.order.resize(selection.cases.size());
  for (std::size_t i = 0; i < plan.order.size(); ++i) plan.order[i] = i;
  plan.max_parallel = max_parallel;
  plan.ordered = ordered;
  plan.start = std::chrono::steady_clock::now();
  return plan;
}

std::optional<PlannedRun> RunPlan::run(std::size_t id) const {
  if (order.empty()) return std::nullopt;
  const std::size_t copy = id / order.size();
  if (copies && copy >= *copies) return std::nullopt;
  const std::size_t index = order[id % order.size()];
  if (copy > 0 && selection->cases[index].ignored) return std::nullopt;
  return PlannedRun{RunKey{.index = index, .run = id, .copy = copy},
                    std::max<std::size_t>(attempt_limit, 1)};
}

namespace {

// The first id past the plan, and how many runs it holds; unbounded plans have neither.
struct PlanSize {
  std::optional<std::size_t> end_id;
  std::optional<std::size_t> runs;
};

PlanSize plan_size(const RunPlan& plan) {
  const std::size_t cases = plan.order.size();
  std::size_t runnable = 0;
  for (const std::size_t index : plan.order) {
    if (!plan.selection->cases[index].ignored) ++runnable;
  }
  // Copies of nothing but ignored cases would only be skipped, for ever.
  if (runnable == 0) return {cases, cases};
  if (!plan.copies) return {};
  if (*plan.copies == 0) return {0, 0};
  return {cases * *plan.copies, cases + runnable * (*plan.copies - 1)};
}

// Closes the job queue on the way out, so that the workers end before anything they use goes.
class Closing {
 public:
  explicit Closing(BoundedQueue<RunJob>& jobs) : jobs_(jobs) {}
  ~Closing() { jobs_.close(); }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  BoundedQueue<RunJob>& jobs_;
};

}  // namespace

RunSummary execute(const RunPlan& plan, RunObserver& observer,
                   const InterruptedBy& interrupted_by) {
  const auto cause = [&interrupted_by]() -> std::optional<std::string_view> {
    return interrupted_by ? interrupted_by() : std::nullopt;
  };
  const StopRequested interrupted = [&cause] { return cause().has_value(); };
  const Selection& selection = *plan.selection;
  const PlanSize size = plan_size(plan);
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      plan.stress_for ? std::optional(plan.start + *plan.stress_for) : std::nullopt;
  // Workers beyond the number of runs would only wait, and the queues are sized by the workers:
  // RUST_TEST_THREADS=444444449 must not allocate for that many, nor a stress run without a
  // bound start that many.
  const std::size_t lanes = std::clamp<std::size_t>(
      std::min(plan.max_parallel, size.runs.value_or(plan.max_parallel)), 1, kMostWorkers);
  BoundedQueue<RunJob> jobs(lanes);
  BoundedQueue<CaseRecord> done(lanes);
  // Declared after the queues and joined before them, should the observer throw.
  std::vector<std::jthread> workers;
  workers.reserve(lanes);
  const Closing closing(jobs);
  std::deque<std::size_t> unreported;  // dispatched run ids, when reporting in id order
  std::map<std::size_t, CaseRecord> held_back;
  RunScore score(plan.flaky_fails, plan.max_fail);
  StopCause& stop = score.summary().stop;
  // What ran beside a failed run: only where runs overlap, and not where the report must depend
  // on the results alone.
  std::optional<OverlapTracker> overlap;
  if (lanes > 1 && !plan.ordered) overlap.emplace();
  SandboxBound sandboxes;
  std::size_t dispatched = 0;
  std::size_t next_id = 0;
  std::size_t pending = 0;
  bool plan_done = false;

  const auto report = [&observer, &sandboxes](CaseRecord& record) {
    sandboxes.settle(record);
    for (const CaseRecord& attempt : record.failed_tries) observer.attempt_finished(attempt);
    observer.case_finished(record);
  };
  const auto deliver = [&](CaseRecord record) {
    if (!plan.ordered) {
      report(record);
      return;
    }
    const std::size_t run = record.key.run;
    held_back.emplace(run, std::move(record));
    while (!unreported.empty()) {
      const auto found = held_back.find(unreported.front());
      if (found == held_back.end()) break;
      report(found->second);
      held_back.erase(found);
      unreported.pop_front();
    }
  };
  // An ignored run is reported as it is dispatched: nothing runs.
  const auto dispatch_ignored = [&](const SelectedCase& selected, const RunKey& key) {
    observer.case_started(CaseStart{selected, key});
    ++dispatched;
    if (plan.ordered) unreported.push_back(key.run);
    CaseRecord record = ignored_record(*selected.descriptor, key);
    score.add(record);
    deliver(std::move(record));
  };
  const auto may_start = [&] {
    if (stop.reason == StopReason::kNone) {
      if (const auto name = cause()) stop = {StopReason::kInterrupt, *name};
    }
    if (plan_done || stop.reason != StopReason::kNone) return false;
    // The deadline bounds further copies: every selected case gets its first run.
    if ((size.end_id && next_id >= *size.end_id) ||
        (deadline && next_id >= plan.order.size() &&
         std::chrono::steady_clock::now() >= *deadline)) {
      plan_done = true;
      return false;
    }
    return true;
  };

  for (;;) {
    while (pending < lanes && may_start()) {
      const std::size_t id = next_id++;
      const std::optional<PlannedRun> planned = plan.run(id);
      if (!planned) continue;
      const RunKey& key = planned->key;
      const SelectedCase& selected = selection.cases[key.index];
      if (selected.ignored) {
        dispatch_ignored(selected, key);
        continue;
      }
      observer.case_started(CaseStart{selected, key});
      ++pending;
      ++dispatched;
      if (plan.ordered) unreported.push_back(id);
      if (overlap) overlap->dispatched(key, selected.descriptor);
      const RunJob job{selected.descriptor, key, planned->attempt_limit};
      if (workers.size() < std::min(pending, lanes)) {
        try {
          const std::size_t worker = workers.size();
          workers.emplace_back([&jobs, &done, &interrupted, keep = plan.keep, worker] {
            while (const std::optional<RunJob> next = jobs.pop()) {
              done.push(run_tries(*next, worker, keep, interrupted));
            }
          });
        } catch (const std::exception& error) {
          if (workers.empty()) {
            done.push(
                failed_record(*selected.descriptor, key,
                              std::string("failed to start the case's thread: ") + error.what()));
            continue;
          }
          // The workers there are take the job.
        }
      }
      jobs.push(job);
    }
    if (pending == 0) break;
    std::optional<CaseRecord> record = done.pop();
    --pending;
    score.add(*record);
    if (score.failed_enough() && stop.reason == StopReason::kNone) {
      stop.reason = StopReason::kFailFast;
    }
    if (!overlap) {
      deliver(std::move(*record));
      continue;
    }
    for (CaseRecord& ready : overlap->ended(std::move(*record))) deliver(std::move(ready));
  }
  if (overlap) {
    for (CaseRecord& ready : overlap->release_all()) deliver(std::move(ready));
  }
  // Ignored cases count the same in a run that stopped early: those of the first copy not
  // reached yet are reported as ignored, not as not started.
  if (!plan_done) {
    for (std::size_t id = next_id; id < plan.order.size(); ++id) {
      const std::optional<PlannedRun> planned = plan.run(id);
      if (!planned || !selection.cases[planned->key.index].ignored) continue;
      dispatch_ignored(selection.cases[planned->key.index], planned->key);
    }
  }
  RunSummary summary = score.summary();
  summary.filtered_out = selection.filtered_out;
  if (!plan_done && size.runs) summary.not_started = *size.runs - dispatched;
  // An interrupt that came after the last run still ends the run as interrupted.
  if (const auto name = cause()) summary.stop = {StopReason::kInterrupt, *name};
  summary.elapsed = std::chrono::steady_clock::now() - plan.start;
  return summary;
}

}  // namespace harness
