#include "harness/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "harness/assertion.h"
#include "harness/debug_format.h"

namespace harness {
namespace {

CaseRecord new_record(const CaseDescriptor* descriptor, std::size_t index, Verdict verdict) {
  CaseRecord record;
  record.descriptor = descriptor;
  record.index = index;
  record.verdict = verdict;
  return record;
}

std::string panic_text(std::string_view case_name, std::string_view file, std::size_t line,
                       std::size_t column, std::string_view message) {
  std::string text = "\nthread '";
  text += case_name;
  text += "' panicked at ";
  text += file;
  text += ':' + std::to_string(line) + ':' + std::to_string(column) + ":\n";
  text += message;
  text += '\n';
  return text;
}

// Source locations name files as the compiler saw them; the report names them with the
// platform's separator, as the descriptors' source files are and as Rust's locations are.
std::string native_separators(std::string_view file) {
  std::string path(file);
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

std::string panic_at_case(const CaseDescriptor& descriptor, std::string_view message) {
  return panic_text(descriptor.name, descriptor.source_file, descriptor.span.start_line,
                    descriptor.span.start_column, message);
}

// How the case's own code ended, before should_fail is applied.
struct Ending {
  bool failed = false;
  std::string message;  // what should_fail's expected text is looked for in
  std::string output;
};

Ending call_case(const CaseDescriptor& descriptor, CaseContext& context) {
  Ending ending;
  try {
    if (descriptor.function == nullptr) {
      ending.message = "the case has no function to run";
      ending.output = panic_at_case(descriptor, ending.message);
      ending.failed = true;
      return ending;
    }
    CaseResult result = descriptor.function(context);
    if (result.failure) {
      ending.failed = true;
      ending.message = std::move(*result.failure);
      ending.output = "Error: " + ending.message + "\n";
    }
  } catch (const AssertionFailure& failure) {
    ending.failed = true;
    ending.message = failure.message;
    ending.output = panic_text(descriptor.name, native_separators(failure.location.file_name()),
                               failure.location.line(), failure.location.column(), failure.message);
  } catch (const std::exception& error) {
    ending.failed = true;
    ending.message = std::string("unexpected exception: ") + error.what();
    ending.output = panic_at_case(descriptor, ending.message);
  } catch (...) {
    ending.failed = true;
    ending.message = "unexpected exception of unknown type";
    ending.output = panic_at_case(descriptor, ending.message);
  }
  return ending;
}

std::string did_not_fail_note(const CaseDescriptor& descriptor) {
  std::string note = "test did not panic as expected";
  if (!descriptor.source_file.empty()) {
    note += " at ";
    note += descriptor.source_file;
    note += ':' + std::to_string(descriptor.span.start_line) + ':' +
            std::to_string(descriptor.span.start_column);
  }
  return note;
}

CaseRecord judge(const CaseDescriptor& descriptor, std::size_t index, CaseContext& context) {
  CaseRecord record = new_record(&descriptor, index, Verdict::kOk);
  if (descriptor.compile_only || descriptor.build_only) return record;
  Ending ending = call_case(descriptor, context);
  record.output = std::move(ending.output);
  if (ending.failed) record.message = ending.message;
  switch (descriptor.should_fail) {
    case ShouldFail::kNo:
      if (ending.failed) record.verdict = Verdict::kFailed;
      break;
    case ShouldFail::kYes:
      if (!ending.failed) {
        record.verdict = Verdict::kFailed;
        record.note = did_not_fail_note(descriptor);
      }
      break;
    case ShouldFail::kYesWithMessage:
      if (!ending.failed) {
        record.verdict = Verdict::kFailed;
        record.note = did_not_fail_note(descriptor);
      } else if (ending.message.find(descriptor.expected_message) == std::string::npos) {
        record.verdict = Verdict::kFailed;
        record.note = "panic did not contain expected string\n      panic message: " +
                      harness::quoted(ending.message) +
                      "\n expected substring: " + harness::quoted(descriptor.expected_message);
      }
      break;
  }
  return record;
}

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

// One run handed to a worker.
struct Job {
  const CaseDescriptor* descriptor = nullptr;
  std::size_t index = 0;
  std::size_t run = 0;
  std::size_t iteration = 0;
  std::size_t attempt_limit = 1;
};

CaseRecord failed_record(const CaseDescriptor& descriptor, std::size_t index,
                         std::string_view message) {
  CaseRecord record = new_record(&descriptor, index, Verdict::kFailed);
  try {
    record.output = panic_at_case(descriptor, message);
  } catch (...) {
    // Out of memory: the verdict stands without its text.
  }
  return record;
}

}  // namespace

CaseRecord run_case(const CaseDescriptor& descriptor, std::size_t index, KeepSandboxes keep,
                    const StopRequested& stop_requested) {
  const auto start = std::chrono::steady_clock::now();
  CaseRecord record;
  try {
    CaseContext context(keep);
    record = judge(descriptor, index, context);
    if (stop_requested && stop_requested()) {
      // What the case made of the interrupt is not its verdict: no notes, and the context
      // removes its sandboxes as it goes.
      record = new_record(&descriptor, index, Verdict::kInterrupted);
    } else {
      record.notes = context.finish(record.verdict == Verdict::kFailed, record.message);
    }
    record.tool_runs = context.take_tool_runs();
  } catch (...) {
    record = new_record(&descriptor, index, Verdict::kFailed);
  }
  record.duration = std::chrono::steady_clock::now() - start;
  return record;
}

RunPlan RunPlan::once(const Selection& selection, std::size_t max_parallel, bool ordered) {
  RunPlan plan;
  plan.selection = &selection;
  plan.order.resize(selection.cases.size());
  for (std::size_t i = 0; i < plan.order.size(); ++i) plan.order[i] = i;
  plan.max_parallel = max_parallel;
  plan.ordered = ordered;
  return plan;
}

std::optional<PlannedRun> RunPlan::run(std::size_t id) const {
  if (order.empty()) return std::nullopt;
  const std::size_t iteration = id / order.size();
  if (copies && iteration >= *copies) return std::nullopt;
  const std::size_t index = order[id % order.size()];
  if (iteration > 0 && selection->cases[index].ignored) return std::nullopt;
  return PlannedRun{index, iteration, std::max<std::size_t>(attempt_limit, 1)};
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

// Runs the job's tries on the calling worker until one passes or none is left.
CaseRecord run_tries(const Job& job, std::size_t worker, KeepSandboxes keep,
                     const StopRequested& interrupted) {
  std::vector<CaseRecord> failed;
  for (std::size_t attempt = 1;; ++attempt) {
    const auto began = std::chrono::steady_clock::now();
    CaseRecord record = run_case(*job.descriptor, job.index, keep, interrupted);
    if (interrupted()) {
      // What the case made of the interrupt is not its verdict; the time it ran still is.
      const auto duration = record.duration;
      std::vector<ToolRun> tool_runs = std::move(record.tool_runs);
      record = new_record(job.descriptor, job.index, Verdict::kInterrupted);
      record.duration = duration;
      record.tool_runs = std::move(tool_runs);
    }
    record.run = job.run;
    record.iteration = job.iteration;
    record.attempt = attempt;
    record.began = began;
    record.worker = worker;
    if (record.verdict != Verdict::kFailed || attempt >= job.attempt_limit) {
      if (record.verdict == Verdict::kOk && !failed.empty()) record.verdict = Verdict::kFlaky;
      record.failed_tries = std::move(failed);
      return record;
    }
    failed.push_back(std::move(record));
  }
}

// Closes the job queue on the way out, so that the workers end before anything they use goes.
class Closing {
 public:
  explicit Closing(BoundedQueue<Job>& jobs) : jobs_(jobs) {}
  ~Closing() { jobs_.close(); }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  BoundedQueue<Job>& jobs_;
};

}  // namespace

Execution execute(const RunPlan& plan, RunObserver& observer, const StopRequested& stop_requested) {
  const StopRequested interrupted = [&stop_requested] {
    return stop_requested && stop_requested();
  };
  const Selection& selection = *plan.selection;
  const PlanSize size = plan_size(plan);
  // Workers beyond the number of runs would only wait, and the queues are sized by the workers:
  // RUST_TEST_THREADS=444444449 must not allocate for that many, nor a stress run without a
  // bound start that many.
  const std::size_t lanes = std::clamp<std::size_t>(
      std::min(plan.max_parallel, size.runs.value_or(plan.max_parallel)), 1, kMostWorkers);
  BoundedQueue<Job> jobs(lanes);
  BoundedQueue<CaseRecord> done(lanes);
  // Declared after the queues and joined before them, should the observer throw.
  std::vector<std::jthread> workers;
  workers.reserve(lanes);
  const Closing closing(jobs);
  std::deque<std::size_t> unreported;  // dispatched run ids, when reporting in id order
  std::map<std::size_t, CaseRecord> held_back;
  Execution execution;
  std::size_t next_id = 0;
  std::size_t pending = 0;
  bool plan_done = false;

  const auto report = [&observer](const CaseRecord& record) {
    for (const CaseRecord& attempt : record.failed_tries) observer.attempt_finished(attempt);
    observer.case_finished(record);
  };
  const auto may_start = [&] {
    if (execution.stop == StopReason::kNone && interrupted())
      execution.stop = StopReason::kInterrupt;
    if (plan_done || execution.stop != StopReason::kNone) return false;
    if ((size.end_id && next_id >= *size.end_id) ||
        (plan.deadline && std::chrono::steady_clock::now() >= *plan.deadline)) {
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
      const SelectedCase& selected = selection.cases[planned->index];
      observer.case_started(CaseStart{selected, planned->index, id, planned->iteration});
      ++pending;
      ++execution.dispatched;
      if (plan.ordered) unreported.push_back(id);
      if (selected.ignored) {
        CaseRecord record = new_record(selected.descriptor, planned->index, Verdict::kIgnored);
        record.run = id;
        done.push(std::move(record));
        continue;
      }
      const Job job{selected.descriptor, planned->index, id, planned->iteration,
                    planned->attempt_limit};
      if (workers.size() < std::min(pending, lanes)) {
        try {
          const std::size_t worker = workers.size();
          workers.emplace_back([&jobs, &done, &interrupted, keep = plan.keep, worker] {
            while (const std::optional<Job> next = jobs.pop()) {
              try {
                done.push(run_tries(*next, worker, keep, interrupted));
              } catch (...) {
                // Out of memory: the verdict stands without its text.
                CaseRecord record;
                record.descriptor = next->descriptor;
                record.index = next->index;
                record.run = next->run;
                record.iteration = next->iteration;
                record.verdict = Verdict::kFailed;
                done.push(std::move(record));
              }
            }
          });
        } catch (const std::exception& error) {
          if (workers.empty()) {
            CaseRecord record =
                failed_record(*selected.descriptor, planned->index,
                              std::string("failed to start the case's thread: ") + error.what());
            record.run = id;
            record.iteration = planned->iteration;
            done.push(std::move(record));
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
    if (record->verdict == Verdict::kFailed && plan.fail_fast &&
        execution.stop == StopReason::kNone) {
      execution.stop = StopReason::kFailFast;
    }
    if (!plan.ordered) {
      report(*record);
      continue;
    }
    const std::size_t run = record->run;
    held_back.emplace(run, std::move(*record));
    while (!unreported.empty()) {
      const auto found = held_back.find(unreported.front());
      if (found == held_back.end()) break;
      report(found->second);
      held_back.erase(found);
      unreported.pop_front();
    }
  }
  if (!plan_done && size.runs) execution.never_started = *size.runs - execution.dispatched;
  return execution;
}

}  // namespace harness
