// What the code of one running case hands the harness besides its verdict: notes for its report.
// The executor makes one context per case and passes it to the case's function.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

/// A note for a case's report: a headline and labelled detail lines; `took` is shown as the last
/// detail (as zero in a deterministic report).
struct CaseNote {
  std::string headline;
  std::vector<std::pair<std::string, std::string>> details;  // (label, text)
  std::optional<std::chrono::nanoseconds> took;
  bool failure_only = true;  // false: a passed case shows it too

  friend bool operator==(const CaseNote&, const CaseNote&) = default;
};

/// One case's context: the notes it left, for its report.
class CaseContext {
 public:
  CaseContext() = default;
  CaseContext(const CaseContext&) = delete;
  CaseContext& operator=(const CaseContext&) = delete;

  void add_note(CaseNote note) { notes_.push_back(std::move(note)); }
  /// The notes in the order they were added; the context keeps none.
  std::vector<CaseNote> take_notes() { return std::move(notes_); }

 private:
  std::vector<CaseNote> notes_;
};

}  // namespace harness
