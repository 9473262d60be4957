// The line on stderr naming the sandboxes a run kept.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "harness/run_events.h"

namespace harness {

/// Gathers the sandboxes the cases kept and names them all on one line of stderr after the
/// report, each quoted for the platform's shell, so that none is missed among the notes:
/// "sandboxes kept: DIR ...". When the run removed some that its bound did not keep, the line
/// counts the runs ("kept 5 of 126 failed runs' sandboxes: DIR ...") and a second one says how to
/// remove those kept.
class KeptSandboxLine final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime.
  explicit KeptSandboxLine(std::ostream& err) : err_(err) {}

  void case_started(const CaseStart&) override {}
  void attempt_finished(const CaseRecord& attempt) override { gather(attempt); }
  void case_finished(const CaseRecord& record) override { gather(record); }
  void run_finished(const RunSummary& summary) override;

 private:
  void gather(const CaseRecord& record);

  std::ostream& err_;
  std::vector<std::string> kept_;
  std::size_t runs_kept_ = 0;     // runs (or tries) that kept a sandbox
  std::size_t runs_removed_ = 0;  // runs whose sandboxes the bound removed
  bool passed_ = false;           // a passed run among them (--keep-sandboxes all)
};

}  // namespace harness
