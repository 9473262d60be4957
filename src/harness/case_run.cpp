/*
 * Runs a case's function in a fresh CaseContext and turns how it ended into a CaseRecord.
 * call_case catches assertions, other exceptions and a missing function, and gives each a message
 * and panic-style output. judge applies should_fail to that ending. run_try adds timing,
 * interruption, notes, tool runs and labels. run_tries repeats run_try up to the job's attempt
 * limit, keeps the first kKeptTries failed tries, and marks a pass that follows failures as flaky.
 */
#include "harness/case_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "harness/assertion.h"
#include "harness/debug_format.h"
#include "platform/os.h"

namespace harness {
namespace {

// All other fields of the record keep their defaults.
CaseRecord new_record(const CaseDescriptor* descriptor, RunKey key, Verdict verdict) {
  CaseRecord record;
  record.descriptor = descriptor;
  record.key = key;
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

// Used when there is no assertion location, so the case's own span start stands in.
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

// Every way the function can end is caught here, so the caller always gets an Ending.
Ending call_case(const CaseDescriptor& descriptor, CaseContext& context) {
  Ending ending;
  try {
    if (descriptor.function == nullptr) {
      ending.message = "the case has no function to run";
      ending.output = panic_at_case(descriptor, ending.message);
      ending.failed = true;
      return ending;
    }
    // A returned failure is not a panic: its output is "Error: MESSAGE" with no location.
    CaseResult result = descriptor.function(context);
    if (result.failure) {
      ending.failed = true;
      ending.message = std::move(*result.failure);
      ending.output = "Error: " + ending.message + "\n";
    }
  } catch (const AssertionFailure& failure) {
    ending.failed = true;
    ending.message = failure.message;
    // Only an assertion is placed at its own location, with the separators converted.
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

CaseRecord judge(const CaseDescriptor& descriptor, RunKey key, CaseContext& context) {
  CaseRecord record = new_record(&descriptor, key, Verdict::kOk);
  // Compile-only and build-only cases pass without their function being called, and they leave no
  // output.
  if (descriptor.compile_only || descriptor.build_only) return record;
  Ending ending = call_case(descriptor, context);
  record.output = std::move(ending.output);
  // The message is set only on failure. finish() later looks in it for each note's
  // unless_message_has.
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
        // Both texts go through quoted, so line breaks and control characters in them stay on one
        // line, escaped.
        record.note = "panic did not contain expected string\n      panic message: " +
                      harness::quoted(ending.message) +
                      "\n expected substring: " + harness::quoted(descriptor.expected_message);
      }
      break;
  }
  return record;
}

}  // namespace

namespace {

// Runs one try; the key is the run's.
CaseRecord run_try(const CaseDescriptor& descriptor, RunKey key, KeepSandboxes keep,
                   const StopRequested& stop_requested) {
  // Read before the context is built, so the duration covers the case, finish() and the context's
  // removal of sandboxes.
  const auto start = std::chrono::steady_clock::now();
  CaseRecord record;
  try {
    CaseContext context(keep);
    record = judge(descriptor, key, context);
    // Checked after the case returns, so a case that ended normally just as the stop came is also
    // recorded as interrupted.
    if (stop_requested && stop_requested()) {
      // What the case made of the interrupt is not its verdict: no notes, and the context
      // removes its sandboxes as it goes. The programs it ran and its time still count.
      record = new_record(&descriptor, key, Verdict::kInterrupted);
    } else {
      // finish() gets the judged verdict, not the raw ending. A should_fail case that failed as
      // expected counts as passed, so its failure_only notes are dropped.
      record.notes = context.finish(record.verdict == Verdict::kFailed, record.message);
    }
    record.tool_runs = context.take_tool_runs();
    record.labels = context.take_labels();
  } catch (...) {
    // Anything thrown here, including from finish() or the takes, leaves a bare failed record with
    // no notes, tool runs or labels.
    record = new_record(&descriptor, key, Verdict::kFailed);
  }
  // One clock reading for both, so that the try's span holds every program it ran.
  record.began = start;
  record.duration = std::chrono::steady_clock::now() - start;
  return record;
}

}  // namespace

CaseRecord run_case(const CaseDescriptor& descriptor, std::size_t index, KeepSandboxes keep,
                    const StopRequested& stop_requested) {
  // A single try; the key holds only the index.
  return run_try(descriptor, RunKey{.index = index}, keep, stop_requested);
}

CaseRecord ignored_record(const CaseDescriptor& descriptor, RunKey key) {
  return new_record(&descriptor, key, Verdict::kIgnored);
}

CaseRecord failed_record(const CaseDescriptor& descriptor, RunKey key, std::string_view message) {
  CaseRecord record = new_record(&descriptor, key, Verdict::kFailed);
  try {
    // Only the text can throw here, so the record is built beforehand and survives.
    record.output = panic_at_case(descriptor, message);
  } catch (...) {
    // Out of memory: the verdict stands without its text.
  }
  return record;
}

CaseRecord run_tries(const RunJob& job, std::size_t worker, KeepSandboxes keep,
                     const StopRequested& stop_requested) {
  try {
    std::vector<CaseRecord> failed;
    std::size_t dropped = 0;
    std::size_t sandboxes_removed = 0;
    // Attempts count from 1, and the loop ends only through a return.
    for (std::size_t attempt = 1;; ++attempt) {
      CaseRecord record = run_try(*job.descriptor, job.key, keep, stop_requested);
      record.attempt = attempt;
      record.worker = worker;
      // Any verdict other than failed ends the loop, as does reaching the limit. An attempt_limit
      // of 0 or 1 gives exactly one try.
      if (record.verdict != Verdict::kFailed || attempt >= job.attempt_limit) {
        // Only a pass after failures becomes flaky; an interrupted try keeps its verdict.
        if (record.verdict == Verdict::kOk && !failed.empty()) record.verdict = Verdict::kFlaky;
        record.failed_tries = std::move(failed);
        record.tries_dropped = dropped;
        // Adds to the count the final record already holds.
        record.sandboxes_removed += sandboxes_removed;
        return record;
      }
      // With kKeptTries 8 and a limit of 20 that fails every time, tries 1 to 8 are kept, tries 9
      // to 19 are dropped (11), and try 20 is returned.
      if (failed.size() < kKeptTries) {
        failed.push_back(std::move(record));
        continue;
      }
      // Only counted: what this try kept goes with its text.
      ++dropped;
      // Nothing in the report will name a dropped try's kept sandboxes, so they are removed here.
      for (const CaseNote& note : record.notes) {
        if (note.kept_sandbox.empty()) continue;
        platform::remove_tree(platform::path_from_utf8(note.kept_sandbox));
        ++sandboxes_removed;
      }
    }
  } catch (...) {
    // Out of memory: the verdict stands without its text.
    CaseRecord record = new_record(job.descriptor, job.key, Verdict::kFailed);
    record.worker = worker;
    return record;
  }
}

}  // namespace harness
