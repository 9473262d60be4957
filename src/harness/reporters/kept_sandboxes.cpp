/*
 * Collects the sandbox paths that cases' notes report as kept and prints them on the error stream
 * when the run ends. gather runs for every finished try and every finished case. It counts the
 * records that kept a sandbox and those whose sandboxes were removed. run_finished sorts the
 * paths, quotes each for the platform's shell, and writes one plain line. If any were removed, it
 * writes a counted line instead, followed by a removal command.
 */
#include "harness/reporters/kept_sandboxes.h"

#include <algorithm>

#include "process/run_description.h"

namespace harness {

void KeptSandboxLine::gather(const CaseRecord& record) {
  bool kept = false;
  for (const CaseNote& note : record.notes) {
    if (note.kept_sandbox.empty()) continue;
    kept_.push_back(note.kept_sandbox);
    kept = true;
  }
  if (kept) ++runs_kept_;
  if (record.sandboxes_removed > 0) ++runs_removed_;
  // Once any non-failed record kept or lost a sandbox, passed_ drops the word "failed" from the
  // counted line.
  if ((kept || record.sandboxes_removed > 0) && record.verdict != Verdict::kFailed) passed_ = true;
}

void KeptSandboxLine::run_finished(const RunSummary& /*summary*/) {
  if (kept_.empty()) return;
  std::sort(kept_.begin(), kept_.end());
  std::string paths;
  for (const std::string& path : kept_) {
#ifdef _WIN32
    paths += " " + process::powershell_argument(path);
#else
    paths += " " + process::posix_shell_argument(path);
#endif
  }
  // With nothing removed there is nothing to count against, so only the bare list is written.
  if (runs_removed_ == 0) {
    err_ << "sandboxes kept:" << paths << '\n';
  } else {
    err_ << "kept " << runs_kept_ << " of " << runs_kept_ + runs_removed_ << " "
         << (passed_ ? "runs'" : "failed runs'") << " sandboxes:" << paths << '\n';
#ifdef _WIN32
    err_ << "remove them with: Remove-Item -Recurse -Force -LiteralPath ";
    for (std::size_t i = 0; i < kept_.size(); ++i) {
      err_ << (i == 0 ? "" : ", ") << process::powershell_argument(kept_[i]);
    }
    err_ << '\n';
#else
    err_ << "remove them with: rm -rf --" << paths << '\n';
#endif
  }
  err_.flush();
}

}  // namespace harness
