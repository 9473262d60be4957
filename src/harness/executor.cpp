#include "harness/executor.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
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

// Completed records, handed from the workers to the dispatching thread. Storage is sized up
// front so that a worker's push does not allocate.
class CompletionQueue {
 public:
  explicit CompletionQueue(std::size_t capacity) : records_(capacity) {
    completed_.reserve(capacity);
  }

  void push(CaseRecord record) noexcept {
    {
      std::lock_guard lock(mutex_);
      const std::size_t index = record.index;
      records_[index] = std::move(record);
      completed_.push_back(index);
    }
    ready_.notify_one();
  }

  CaseRecord pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return taken_ < completed_.size(); });
    return std::move(*records_[completed_[taken_++]]);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<CaseRecord>> records_;
  std::vector<std::size_t> completed_;
  std::size_t taken_ = 0;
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
      record.notes = context.finish(record.verdict == Verdict::kFailed);
    }
  } catch (...) {
    record = new_record(&descriptor, index, Verdict::kFailed);
  }
  record.duration = std::chrono::steady_clock::now() - start;
  return record;
}

void execute(const Selection& selection, std::size_t max_parallel, bool ordered,
             RunObserver& observer, const StopRequested& stop_requested, KeepSandboxes keep) {
  const auto stopping = [&stop_requested] { return stop_requested && stop_requested(); };
  const std::size_t count = selection.cases.size();
  CompletionQueue queue(count);
  // Declared after the queue so that, should the observer throw, every worker is joined
  // before the queue it pushes into goes away.
  std::vector<std::jthread> workers(count);
  std::vector<std::optional<CaseRecord>> held_back(ordered ? count : 0);
  std::size_t next_to_report = 0;
  std::size_t next_to_start = 0;
  std::size_t pending = 0;

  while (pending > 0 || (next_to_start < count && !stopping())) {
    while (pending < max_parallel && next_to_start < count && !stopping()) {
      const std::size_t index = next_to_start++;
      const SelectedCase& selected = selection.cases[index];
      observer.case_started(selected);
      ++pending;
      if (selected.ignored) {
        queue.push(new_record(selected.descriptor, index, Verdict::kIgnored));
        continue;
      }
      try {
        workers[index] =
            std::jthread([&queue, &stopping, descriptor = selected.descriptor, index, keep] {
              CaseRecord record = run_case(*descriptor, index, keep, stopping);
              if (stopping()) {
                // What the case made of the interrupt is not its verdict; the time it ran still
                // is.
                const auto duration = record.duration;
                record = new_record(descriptor, index, Verdict::kInterrupted);
                record.duration = duration;
              }
              queue.push(std::move(record));
            });
      } catch (const std::exception& error) {
        queue.push(
            failed_record(*selected.descriptor, index,
                          std::string("failed to start the case's thread: ") + error.what()));
      }
    }
    if (pending == 0) break;  // stopped before anything more was dispatched
    CaseRecord record = queue.pop();
    --pending;
    if (workers[record.index].joinable()) workers[record.index].join();
    if (!ordered) {
      observer.case_finished(record);
      continue;
    }
    held_back[record.index] = std::move(record);
    while (next_to_report < count && held_back[next_to_report]) {
      observer.case_finished(*held_back[next_to_report]);
      held_back[next_to_report++].reset();
    }
  }
}

}  // namespace harness
