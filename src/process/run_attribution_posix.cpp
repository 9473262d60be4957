/*
 * Decides which processes belong to a run. Environments caches each pid's environment entries, and
 * belongs_to_run checks a process against the run's user id, process group, start time and marks,
 * using those cached entries. A pid must be read before its entries can be looked up; if it is
 * not, belongs_to_run falls back to `adopted`.
 */
#include "process/run_attribution_posix.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace process::detail {

namespace {

// The entries of `pid`'s environment now; none when it cannot be read.
void read_environment(int pid, std::set<std::string>& entries) {
  const std::string bytes = read_proc_file(proc_path(pid, "environ"));
  for (const std::string_view entry : nul_separated(bytes)) entries.emplace(entry);
}

}  // namespace

void Environments::read(std::span<const int> pids, int retries) {
  std::vector<int> empty;
  for (const int pid : pids) {
    // A pid read by an earlier call keeps its first result, even an empty one, and is not retried
    // here.
    if (entries_.count(pid) != 0) continue;
    std::set<std::string>& entries = entries_[pid];
    read_environment(pid, entries);
    if (entries.empty()) empty.push_back(pid);
  }
  // Each retry waits 1 ms and rereads only the pids that are still empty.
  for (int attempt = 0; attempt < retries && !empty.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::erase_if(empty, [this](int pid) {
      std::set<std::string>& entries = entries_[pid];
      read_environment(pid, entries);
      return !entries.empty();
    });
  }
}

const std::set<std::string>* Environments::of(int pid) const {
  const auto found = entries_.find(pid);
  // An empty set counts as unknown, the same as a pid never read.
  if (found == entries_.end() || found->second.empty()) return nullptr;
  return &found->second;
}

bool belongs_to_run(const ProcInfo& process, const RunIdentity& run,
                    const Environments& environments, bool adopted) {
  if (process.uid != own_uid()) return false;
  if (process.pid == run.group) return false;  // the child itself, ended as its run ends
  if (process.group == run.group) return true;
  // With no start time for the run, this check is skipped.
  if (run.started && process.started < *run.started) return false;
  const std::set<std::string>* entries = alive(process) ? environments.of(process.pid) : nullptr;
  // Without marks, or without entries for a live process, the caller's `adopted` decides.
  if (run.marks == nullptr || run.marks->empty() || entries == nullptr) return adopted;
  // Every change must appear verbatim as an entry; for example, the mark {RUN, 7} needs the entry
  // RUN=7.
  return std::all_of(run.marks->begin(), run.marks->end(), [entries](const auto& change) {
    return entries->count(change.first + "=" + change.second) != 0;
  });
}

unsigned own_uid() { return static_cast<unsigned>(::getuid()); }

}  // namespace process::detail
