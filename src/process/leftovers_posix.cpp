#include "process/leftovers_posix.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "process/proc_posix.h"
#include "process/run_description.h"

namespace process::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds of looking again after ending what was found: a process may fork while it is ended.
constexpr int kSweepRounds = 8;
// Looks at a process's arguments this many times, a millisecond apart, while it shows none.
constexpr int kArgumentAttempts = 20;
// How long ended orphans are waited for to be reaped; a later sweep reaps a straggler.
constexpr std::chrono::milliseconds kReapBound{1000};

struct ProcInfo {
  int pid = 0;
  int parent = 0;
  int group = 0;
  char state = '?';
  unsigned long long started = 0;  // clock ticks after boot
};

std::optional<ProcInfo> read_stat(int pid) {
  const std::string stat = read_proc_file(proc_path(pid, "stat"));
  // "pid (comm) state ppid pgrp session ..." with starttime the 22nd field; comm may hold
  // spaces and parentheses, so the fields are read after its last ')'.
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  int session = 0;
  if (std::sscanf(stat.c_str() + after_name + 1,
                  " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &info.state, &info.parent, &info.group, &session, &info.started) != 5) {
    return std::nullopt;
  }
  return info;
}

std::vector<int> numbers_in(std::string_view text) {
  std::vector<int> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) numbers.push_back(std::atoi(std::string(text.substr(at, end - at)).c_str()));
    at = end + 1;
  }
  return numbers;
}

// Orphans come to the main thread: the kernel hands them to the subreaper's first live thread.
std::vector<int> main_thread_children() {
  const std::string self = std::to_string(::getpid());
  return numbers_in(read_proc_file("/proc/" + self + "/task/" + self + "/children"));
}

std::map<int, ProcInfo> every_process() {
  std::map<int, ProcInfo> table;
  for (const int pid : every_pid()) {
    if (auto info = read_stat(pid)) table.emplace(pid, *info);
  }
  return table;
}

// The arguments or the environment of a live process. One in the middle of exec shows neither
// for a moment, and its parent may have gone on already (as posix_spawn's does).
std::string read_exec_strings(int pid, const char* file) {
  const std::string path = proc_path(pid, file);
  std::string bytes = read_proc_file(path);
  for (int attempt = 0; bytes.empty() && attempt < kArgumentAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bytes = read_proc_file(path);
  }
  return bytes;
}

std::string command_line_of(int pid) {
  const std::string bytes = read_exec_strings(pid, "cmdline");
  std::string text;
  for (const std::string_view argument : nul_separated(bytes)) {
    if (!text.empty()) text += ' ';
    text += posix_shell_argument(argument);
  }
  if (!text.empty()) return text;
  const std::string comm = read_proc_file(proc_path(pid, "comm"));
  return "[" + comm.substr(0, comm.find('\n')) + "]";
}

bool alive(const ProcInfo& info) { return info.state != 'Z' && info.state != 'X'; }

// Whether `pid` may have come from a run with these environment changes: it carries every one
// of them, or its environment cannot be read (a zombie, another user's process).
class Environments {
 public:
  bool may_carry(const ProcInfo& process, const ProcessTree& tree) {
    const int pid = process.pid;
    const auto* marks = tree.marks();
    if (marks == nullptr || marks->empty()) return true;
    auto found = cache_.find(pid);
    if (found == cache_.end()) {
      std::set<std::string> entries;
      const std::string bytes = alive(process) ? read_exec_strings(pid, "environ") : std::string();
      for (const std::string_view entry : nul_separated(bytes)) entries.emplace(entry);
      found = cache_.emplace(pid, std::move(entries)).first;
    }
    const std::set<std::string>& entries = found->second;
    if (entries.empty()) return true;
    return std::all_of(marks->begin(), marks->end(), [&entries](const auto& change) {
      return entries.count(change.first + "=" + change.second) != 0;
    });
  }

 private:
  std::map<int, std::set<std::string>> cache_;
};

class Sweep {
 public:
  Sweep(const ProcessTree& tree, std::span<const ProcessTree* const> listed, int own_helper,
        bool name_group)
      : tree_(tree), listed_(listed), own_helper_(own_helper), name_group_(name_group) {}

  // One look at every process; true when it found something more of the tree.
  bool round() {
    const std::map<int, ProcInfo> table = every_process();
    std::set<int> found;
    for (const int orphan : main_thread_children()) {
      if (claimed_.count(orphan) != 0 || orphan == own_helper_) continue;
      const auto info = table.find(orphan);
      if (info != table.end() && is_ours(info->second, table)) found.insert(orphan);
    }
    // Everything below what is ours, and the rest of the leader's group, is ours too.
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, info] : table) {
        if (pid == tree_.leader() || claimed_.count(pid) != 0 || found.count(pid) != 0) continue;
        if (info.group == tree_.leader() || claimed_.count(info.parent) != 0 ||
            found.count(info.parent) != 0) {
          found.insert(pid);
          grew = true;
        }
      }
    }
    bool more = false;
    for (const int pid : found) {
      claimed_.insert(pid);
      const ProcInfo& info = table.at(pid);
      if (!alive(info)) continue;
      more = true;
      if (name_group_ || info.group != tree_.leader()) {
        left_.push_back(LeftProcess{pid, command_line_of(pid)});
      }
      ::kill(pid, SIGKILL);
    }
    return more;
  }

  // Reaps what of the ended ones came to us; bounded, a later sweep takes a straggler.
  void reap() {
    std::set<int> waiting = claimed_;
    const auto bound = Clock::now() + kReapBound;
    auto pause = std::chrono::milliseconds(1);
    while (!waiting.empty()) {
      for (auto it = waiting.begin(); it != waiting.end();) {
        const pid_t got = ::waitpid(*it, nullptr, WNOHANG);
        // Not our child and gone: its own parent reaped it.
        const bool gone = got == *it || (got < 0 && errno == ECHILD && ::kill(*it, 0) != 0);
        it = gone ? waiting.erase(it) : std::next(it);
      }
      if (waiting.empty() || Clock::now() >= bound) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  std::vector<LeftProcess> take() {
    std::sort(left_.begin(), left_.end(),
              [](const LeftProcess& a, const LeftProcess& b) { return a.pid < b.pid; });
    return std::move(left_);
  }

 private:
  std::optional<unsigned long long> started(const ProcessTree& tree,
                                            const std::map<int, ProcInfo>& table) const {
    const auto found = table.find(tree.leader());
    if (found == table.end()) return std::nullopt;
    return found->second.started;
  }

  bool could_own(const ProcessTree& tree, const ProcInfo& orphan,
                 const std::map<int, ProcInfo>& table) {
    // A leader whose start is unknown could have started anything.
    const auto start = started(tree, table);
    return (!start || *start <= orphan.started) && environments_.may_carry(orphan, tree);
  }

  bool is_ours(const ProcInfo& orphan, const std::map<int, ProcInfo>& table) {
    if (orphan.pid == tree_.leader()) return false;
    if (orphan.group == tree_.leader()) return true;
    for (const ProcessTree* tree : listed_) {
      if (tree == &tree_) continue;
      if (tree->leader() == orphan.pid || orphan.group == tree->leader()) return false;
      if (could_own(*tree, orphan, table)) return false;  // left to that run's end
    }
    return could_own(tree_, orphan, table);
  }

  const ProcessTree& tree_;
  std::span<const ProcessTree* const> listed_;
  int own_helper_;
  bool name_group_;
  Environments environments_;
  std::set<int> claimed_;
  std::vector<LeftProcess> left_;
};

}  // namespace

void adopt_orphans() {
  static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopted;
}

std::vector<LeftProcess> end_left_behind(ChildRegistry& registry, const ProcessTree& tree,
                                         bool name_group) {
  // The common case costs one read: nothing came to us that we did not start.
  const int own_helper = registry.own_helper();
  std::vector<int> strangers = main_thread_children();
  std::erase(strangers, own_helper);
  if (strangers.empty()) return {};
  registry.visit_listed([&strangers](std::span<const ProcessTree* const> listed) {
    std::erase_if(strangers, [listed](int pid) {
      return std::any_of(listed.begin(), listed.end(),
                         [pid](const ProcessTree* t) { return t->leader() == pid; });
    });
  });
  if (strangers.empty()) return {};

  std::optional<Sweep> sweep;
  {
    // No child may be between its start and its listing while orphans are told apart from runs.
    const std::unique_lock no_starts(registry.starting());
    registry.visit_listed([&](std::span<const ProcessTree* const> listed) {
      sweep.emplace(tree, listed, own_helper, name_group);
      for (int round = 0; round < kSweepRounds && sweep->round(); ++round) {
      }
    });
  }
  sweep->reap();
  return sweep->take();
}

}  // namespace process::detail
