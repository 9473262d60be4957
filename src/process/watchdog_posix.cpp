// The watchdog is forked from the single-threaded suite and talks with it over a socket pair:
// the suite sends a message for each tree listed or unlisted and each directory owned or
// disowned; the watchdog keeps the lists and waits for end of file, which comes when the suite's
// process has ended, however it ended. It leads a process group of its own, so a Ctrl-C meant
// for the suite's group does not end it before the suite.
// PR_SET_PDEATHSIG is not used: it follows the thread that started a child, not the process,
// reaches the child alone and needs fork instead of posix_spawn.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "process/proc_posix.h"
#include "process/process_tree.h"
#include "process/run_attribution_posix.h"
#include "process/watchdog.h"

namespace process {
namespace {

constexpr char kTreeListed = 'T';
constexpr char kTreeUnlisted = 't';
constexpr char kDirectoryOwned = 'D';
constexpr char kDirectoryDisowned = 'd';
// Looks for processes of the listed runs until none is left, this many times at most.
constexpr int kEndRounds = 40;
constexpr auto kRoundPause = std::chrono::milliseconds(25);
// How long the suite's end waits for the watchdog to end.
constexpr auto kEndWait = std::chrono::seconds(2);

std::string message(char kind, std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes(1, kind);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(payload);
  return bytes;
}

std::string pid_bytes(int pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

// ---- In the watchdog's process ------------------------------------------------------------

bool read_exactly(int fd, char* into, std::size_t count) {
  while (count > 0) {
    const ssize_t got = ::read(fd, into, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

struct ListedTree {
  int times = 0;
  RunMarks marks;
  std::optional<unsigned long long> started;
};

struct Listed {
  std::map<int, ListedTree> trees;  // by process group
  std::map<std::string, int> directories;

  void tree_listed(std::string_view payload) {
    int group = 0;
    if (payload.size() < sizeof group) return;
    std::memcpy(&group, payload.data(), sizeof group);
    if (group <= 0) return;
    ListedTree& tree = trees[group];
    if (tree.times++ > 0) return;
    const std::vector<std::string_view> texts = detail::nul_separated(payload.substr(sizeof group));
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
      tree.marks.emplace_back(texts[i], texts[i + 1]);
    }
    // Read now, while the leader is still unreaped.
    if (const auto leader = detail::read_stat(group); leader && leader->group == group) {
      tree.started = leader->started;
    }
  }

  void tree_unlisted(std::string_view payload) {
    int group = 0;
    if (payload.size() != sizeof group) return;
    std::memcpy(&group, payload.data(), sizeof group);
    const auto found = trees.find(group);
    if (found != trees.end() && --found->second.times <= 0) trees.erase(found);
  }

  void directory(const std::string& path, int change) {
    if ((directories[path] += change) <= 0) directories.erase(path);
  }
};

// Every other process that belongs to one of the listed runs.
std::vector<int> processes_of(const Listed& listed) {
  std::vector<int> found;
  if (listed.trees.empty()) return found;
  const int self = ::getpid();
  std::vector<detail::ProcInfo> table;
  std::vector<int> pids;
  for (const int pid : detail::every_pid()) {
    if (pid == self) continue;
    if (auto info = detail::read_stat(pid); info && detail::alive(*info)) {
      table.push_back(*info);
      pids.push_back(pid);
    }
  }
  detail::Environments environments;
  environments.read(pids, 0);
  for (const detail::ProcInfo& info : table) {
    for (const auto& [group, tree] : listed.trees) {
      const detail::RunIdentity run{.group = group, .started = tree.started, .marks = &tree.marks};
      if (detail::belongs_to_run(info, run, environments, false)) {
        found.push_back(info.pid);
        break;
      }
    }
  }
  return found;
}

void end_everything(const Listed& listed) {
  for (const auto& [group, tree] : listed.trees) ProcessTree(TreeId{group}).end();
  for (int round = 0; round < kEndRounds; ++round) {
    const std::vector<int> found = processes_of(listed);
    if (found.empty()) break;
    for (const int pid : found) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(kRoundPause);
  }
  for (const auto& [directory, times] : listed.directories) {
    platform::remove_tree(std::filesystem::path(directory));
  }
}

[[noreturn]] void watch(int fd) {
  Listed listed;
  for (;;) {
    char kind = 0;
    std::uint32_t length = 0;
    if (!read_exactly(fd, &kind, 1) ||
        !read_exactly(fd, reinterpret_cast<char*>(&length), sizeof length)) {
      break;
    }
    std::string payload(length, '\0');
    if (!read_exactly(fd, payload.data(), length)) break;
    if (kind == kTreeListed) {
      listed.tree_listed(payload);
    } else if (kind == kTreeUnlisted) {
      listed.tree_unlisted(payload);
    } else if (kind == kDirectoryOwned || kind == kDirectoryDisowned) {
      listed.directory(payload, kind == kDirectoryOwned ? 1 : -1);
    }
  }
  end_everything(listed);
  ::_exit(0);
}

// The child's first steps: nothing of the suite's but its end of the socket, a group of its own,
// signals as a new program has them.
[[noreturn]] void become_watchdog(int fd) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "suite-watchdog", 0, 0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) ::_exit(1);
  for (int standard = 0; standard <= 2; ++standard) ::close(standard);
  if (kept > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(kept - 1), 0u);
  ::syscall(SYS_close_range, static_cast<unsigned>(kept + 1), ~0u, 0u);
  if (::chdir("/") != 0) {
    // Only keeps a directory busy; nothing depends on it.
  }
  watch(kept);
}

}  // namespace

struct Watchdog::State {
  int pid = 0;
  int socket = -1;  // the suite's end; -1 once the watchdog is gone or was never started
  std::function<void(std::string_view)> warn;

  // Never waits: a watchdog that does not take a message at once (stopped, or starved) is ended
  // rather than let the run block on it. Called with the ledger's lock held.
  void send(const std::string& bytes) noexcept {
    if (socket < 0) return;
    const ssize_t put = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put == static_cast<ssize_t>(bytes.size())) return;
    drop(put >= 0 || errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Gives up on the watchdog: a `stalled` one is ended first, before its end of the socket sees
  // end of file, which would have it end the runs.
  void drop(bool stalled) noexcept {
    if (stalled) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (socket >= 0) ::close(socket);
    socket = -1;
    if (!warn) return;
    try {
      warn("warning: the suite's watchdog (pid " + std::to_string(pid) + ") " +
           (stalled ? "stopped taking messages and was ended" : "has ended") +
           ": should the suite be killed outright now, its kiv processes and sandboxes stay "
           "behind");
    } catch (...) {
    }
  }
};

Watchdog::Watchdog(RunLedger& ledger, std::function<void(std::string_view)> warn)
    : ledger_(ledger), state_(std::make_unique<State>()) {
  state_->warn = std::move(warn);
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    become_watchdog(ends[1]);
  }
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return;
  }
  state_->pid = pid;
  state_->socket = ends[0];
  ledger_.set_own_helper(pid);
  ledger_.set_listener(this);
}

Watchdog::~Watchdog() {
  if (state_->pid == 0) return;
  ledger_.set_listener(nullptr);
  if (state_->socket >= 0) ::close(std::exchange(state_->socket, -1));
  // It ends at once with nothing listed; one that does not (stopped, starved) is not waited on.
  const auto bound = std::chrono::steady_clock::now() + kEndWait;
  while (::waitpid(state_->pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= bound) {
      state_->drop(true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ledger_.set_own_helper(0);
}

int Watchdog::pid() const { return state_->pid; }

void Watchdog::listed(const ProcessTree& tree) {
  try {
    std::string payload = pid_bytes(tree.id().group);
    if (tree.marks() != nullptr) {
      for (const auto& [name, value] : *tree.marks()) {
        payload.append(name).push_back('\0');
        payload.append(value).push_back('\0');
      }
    }
    state_->send(message(kTreeListed, payload));
  } catch (const std::bad_alloc&) {
    // Unsaid to the watchdog: this tree is then left to the interrupt and the runner.
  }
}

void Watchdog::unlisted(const ProcessTree& tree) {
  state_->send(message(kTreeUnlisted, pid_bytes(tree.id().group)));
}

void Watchdog::owned(const std::filesystem::path& directory) {
  state_->send(message(kDirectoryOwned, directory.native()));
}

void Watchdog::disowned(const std::filesystem::path& directory) {
  state_->send(message(kDirectoryDisowned, directory.native()));
}

}  // namespace process
