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
#include "process/run_attribution_posix.h"
#include "process/run_description.h"

namespace process::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds of looking again after ending what was found: a process may fork while it is ended.
constexpr int kSweepRounds = 8;
// Looks at processes' arguments or environments again this many times, a millisecond apart,
// while some show none.
constexpr int kExecAttempts = 20;
// How long ended orphans are waited for to be reaped; a later sweep reaps a straggler.
constexpr std::chrono::milliseconds kReapBound{1000};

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

std::string command_line_of(int pid, const std::map<int, std::string>& arguments) {
  const auto found = arguments.find(pid);
  std::string text;
  if (found != arguments.end()) {
    for (const std::string_view argument : nul_separated(found->second)) {
      if (!text.empty()) text += ' ';
      text += posix_shell_argument(argument);
    }
  }
  if (!text.empty()) return text;
  const std::string comm = read_proc_file(proc_path(pid, "comm"));
  return "[" + comm.substr(0, comm.find('\n')) + "]";
}

// One tree's sweep. Each round looks at every process first, reading what it needs of /proc
// (retries included) with no lock held; then, with no child between its start and its listing
// and nothing listed or unlisted, it decides what is the tree's and ends it, which takes no time.
class Sweep {
 public:
  Sweep(const ProcessTree& tree, int own_helper, bool name_group)
      : tree_(tree), own_helper_(own_helper), name_group_(name_group) {}

  // Reads the processes, the orphans that came to us, and the environments and arguments of
  // every one that may turn out to be the tree's.
  void look() {
    table_.clear();
    for (const int pid : every_pid()) {
      if (auto info = read_stat(pid)) table_.emplace(pid, *info);
    }
    orphans_.clear();
    for (const int orphan : main_thread_children()) {
      if (claimed_.count(orphan) == 0 && orphan != own_helper_ && table_.count(orphan) != 0) {
        orphans_.push_back(orphan);
      }
    }
    environments_.read(orphans_, kExecAttempts);
    std::vector<int> named;
    for (const int pid : below(orphans_)) {
      if (arguments_.count(pid) == 0 && alive(table_.at(pid))) named.push_back(pid);
    }
    read_arguments(named);
  }

  // Ends what of the last look is the tree's, given the trees listed now; true when it found
  // something more of it.
  bool end_ours(std::span<const ProcessTree* const> listed) {
    std::vector<int> roots;
    for (const int orphan : orphans_) {
      if (is_ours(table_.at(orphan), listed)) roots.push_back(orphan);
    }
    bool more = false;
    for (const int pid : below(roots)) {
      claimed_.insert(pid);
      const ProcInfo& info = table_.at(pid);
      if (!alive(info)) continue;
      more = true;
      if (name_group_ || info.group != group()) {
        left_.push_back(LeftProcess{pid, command_line_of(pid, arguments_)});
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
  int group() const { return tree_.id().group; }

  // `roots`, everything below them and the rest of the leader's group, not claimed before.
  std::set<int> below(const std::vector<int>& roots) const {
    std::set<int> found(roots.begin(), roots.end());
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, info] : table_) {
        if (pid == group() || claimed_.count(pid) != 0 || found.count(pid) != 0) continue;
        if (info.group == group() || claimed_.count(info.parent) != 0 ||
            found.count(info.parent) != 0) {
          found.insert(pid);
          grew = true;
        }
      }
    }
    return found;
  }

  // The arguments of each of `pids`, read again together while some show none (as environments).
  void read_arguments(std::vector<int> pids) {
    for (int attempt = 0;; ++attempt) {
      std::erase_if(pids, [this](int pid) {
        std::string bytes = read_proc_file(proc_path(pid, "cmdline"));
        if (bytes.empty()) return false;
        arguments_[pid] = std::move(bytes);
        return true;
      });
      if (pids.empty() || attempt == kExecAttempts) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  RunIdentity identity(const ProcessTree& tree) const {
    RunIdentity run{.group = tree.id().group, .started = std::nullopt, .marks = tree.marks()};
    // A leader whose start is unknown could have started anything.
    if (const auto found = table_.find(tree.id().group); found != table_.end()) {
      run.started = found->second.started;
    }
    return run;
  }

  bool is_ours(const ProcInfo& orphan, std::span<const ProcessTree* const> listed) const {
    for (const ProcessTree* tree : listed) {
      if (tree == &tree_) continue;
      if (tree->id().group == orphan.pid) return false;
      // Left to that run's end.
      if (belongs_to_run(orphan, identity(*tree), environments_, true)) return false;
    }
    return belongs_to_run(orphan, identity(tree_), environments_, true);
  }

  const ProcessTree& tree_;
  int own_helper_;
  bool name_group_;
  std::map<int, ProcInfo> table_;
  std::vector<int> orphans_;
  Environments environments_;
  std::map<int, std::string> arguments_;
  std::set<int> claimed_;
  std::vector<LeftProcess> left_;
};

}  // namespace

void adopt_orphans() {
  static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopted;
}

std::vector<LeftProcess> end_left_behind(RunLedger& ledger, const ProcessTree& tree,
                                         bool name_group) {
  // The common case costs one read: nothing came to us that we did not start.
  const int own_helper = ledger.own_helper();
  std::vector<int> strangers = main_thread_children();
  std::erase(strangers, own_helper);
  if (strangers.empty()) return {};
  ledger.visit_listed([&strangers](std::span<const ProcessTree* const> listed) {
    std::erase_if(strangers, [listed](int pid) {
      return std::any_of(listed.begin(), listed.end(),
                         [pid](const ProcessTree* t) { return t->id().group == pid; });
    });
  });
  if (strangers.empty()) return {};

  Sweep sweep(tree, own_helper, name_group);
  for (int round = 0; round < kSweepRounds; ++round) {
    sweep.look();
    bool more = false;
    {
      // No child may be between its start and its listing while orphans are told apart from runs.
      const std::unique_lock no_starts(ledger.starting());
      ledger.visit_listed(
          [&](std::span<const ProcessTree* const> listed) { more = sweep.end_ours(listed); });
    }
    if (!more) break;
  }
  sweep.reap();
  return sweep.take();
}

}  // namespace process::detail
