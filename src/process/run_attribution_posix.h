// Which processes belong to a run of a child (POSIX): the one rule behind both the leftover sweep
// after each run and the watchdog after a killed suite.
//
// A child's descendants carry along the environment changes it started with (a case's kiv has its
// sandbox as HOME and the sandbox's .vrk as VRK_HOME, and passes them on). A process belongs to
// the run when it is in the child's process group, or when it started no earlier than the child
// and carries every one of those changes exactly: a variable that merely names a place inside a
// sandbox (a shell's PWD there) is not such a mark. Another user's process never belongs to it.
// What cannot be told from its environment (none shown, or a run without marks) belongs only when
// it is known to descend from this process: an orphan that came to it as the subreaper.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "process/proc_posix.h"
#include "process/process_tree.h"

namespace process::detail {

/// A run as its processes show it.
struct RunIdentity {
  int group = 0;                              // the process group its child leads
  std::optional<unsigned long long> started;  // when its child started; unknown: any time
  const RunMarks* marks = nullptr;            // the environment changes it started with
};

/// The environment entries of processes, each read once.
class Environments {
 public:
  /// Reads the environment of each of `pids` not read yet. Those that show none are read again,
  /// all together, up to `retries` times a millisecond apart: a process in the middle of exec
  /// shows none for a moment.
  void read(std::span<const int> pids, int retries);
  /// The entries read of `pid`; null when none were read or it showed none.
  const std::set<std::string>* of(int pid) const;

 private:
  std::map<int, std::set<std::string>> entries_;
};

/// Whether `process` belongs to `run` (see above); `adopted` when it is known to descend from this
/// process.
bool belongs_to_run(const ProcInfo& process, const RunIdentity& run,
                    const Environments& environments, bool adopted);

/// This process's real user: another's processes are never ended.
unsigned own_uid();

}  // namespace process::detail
