// What the code of one running case hands the harness besides its verdict: notes for its report
// and the directories it made, which the harness removes or keeps once the verdict is known. The
// executor makes one context per case and passes it to the case's function.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/run_ledger.h"

namespace harness {

/// Which cases keep their sandboxes (--keep-sandboxes).
enum class KeepSandboxes { kNone, kFailed, kAll };

/// A note for a case's report: a headline and labelled detail lines; `took` is shown as the last
/// detail (as zero in a deterministic report).
struct CaseNote {
  std::string headline;
  std::vector<std::pair<std::string, std::string>> details;  // (label, text)
  std::optional<std::chrono::nanoseconds> took;
  bool failure_only = true;          // false: a passed case shows it too
  std::string kept_sandbox{};        // the directory a "sandbox kept at" note names, as its bytes
  bool warning = false;              // a passed case's report warns of it on stderr as well
  std::string unless_message_has{};  // when set, left out of a failure whose message holds it
  // Details read off the clock (a start time, a file's age), shown after the others; a
  // deterministic report leaves them out, as it shows every duration as zero.
  std::vector<std::pair<std::string, std::string>> clock_details{};

  friend bool operator==(const CaseNote&, const CaseNote&) = default;
};

/// One run of a program that a case made, for a trace of the run: when it began, how long it took
/// and how it ended.
struct ToolRun {
  std::string headline;  // the run's note headline: "kiv exited with code 0"
  std::chrono::steady_clock::time_point began{};
  std::chrono::nanoseconds took{};
};

/// One case's context: the notes it left and the sandboxes it handed over.
class CaseContext {
 public:
  explicit CaseContext(KeepSandboxes keep = KeepSandboxes::kNone) : keep_(keep) {}
  CaseContext(const CaseContext&) = delete;
  CaseContext& operator=(const CaseContext&) = delete;
  /// Removes every sandbox still handed over (finish() not called).
  ~CaseContext() = default;

  void add_note(CaseNote note) { notes_.push_back(std::move(note)); }
  /// Records a program run for the trace, whatever the verdict.
  void add_tool_run(ToolRun run) { tool_runs_.push_back(std::move(run)); }
  /// How many program runs were recorded so far.
  std::size_t tool_run_count() const { return tool_runs_.size(); }
  /// The program runs recorded so far, handed over once.
  std::vector<ToolRun> take_tool_runs() { return std::exchange(tool_runs_, {}); }
  /// Names what the run is known by outside its report (its agent id, its sandbox), for the
  /// trace: one value per key, the last one given.
  void add_label(std::string key, std::string value);
  /// The labels given so far, handed over once.
  std::vector<std::pair<std::string, std::string>> take_labels() {
    return std::exchange(labels_, {});
  }

  /// True when a sandbox may outlive its case, so it goes to hand_over_sandbox() rather than
  /// being removed by its owner.
  bool may_keep_sandboxes() const { return keep_ != KeepSandboxes::kNone; }
  /// Hands a sandbox directory over: finish() keeps or removes it.
  void hand_over_sandbox(process::OwnedDirectory directory);

  /// Once the verdict is known: keeps the sandboxes handed over (every one with kAll, a failed
  /// case's with kFailed), each with a note "sandbox kept at PATH" for every verdict, and removes
  /// the others. Then returns the notes a case of that verdict shows, in the order they came.
  /// A note whose unless_message_has text the failure's `message` holds is left out: the
  /// message shows it already.
  std::vector<CaseNote> finish(bool failed, std::string_view message = {});

 private:
  KeepSandboxes keep_;
  std::vector<CaseNote> notes_;
  std::vector<process::OwnedDirectory> sandboxes_;
  std::vector<ToolRun> tool_runs_;
  std::vector<std::pair<std::string, std::string>> labels_;
};

}  // namespace harness
