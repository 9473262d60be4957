#include "harness/reporters/kept_sandboxes.h"

#include <algorithm>

#include "process/run_description.h"

namespace harness {

void KeptSandboxLine::gather(const CaseRecord& record) {
  for (const CaseNote& note : record.notes) {
    if (!note.kept_sandbox.empty()) kept_.push_back(note.kept_sandbox);
  }
}

void KeptSandboxLine::run_finished(const RunSummary& /*summary*/) {
  if (kept_.empty()) return;
  std::sort(kept_.begin(), kept_.end());
  std::string line = "sandboxes kept:";
  for (const std::string& path : kept_) {
#ifdef _WIN32
    line += " " + process::powershell_argument(path);
#else
    line += " " + process::posix_shell_argument(path);
#endif
  }
  err_ << line << '\n';
  err_.flush();
}

}  // namespace harness
