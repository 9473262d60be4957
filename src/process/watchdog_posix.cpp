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
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "process/proc_posix.h"
#include "process/watchdog.h"

namespace process {
namespace {

constexpr char kTreeListed = 'T';
constexpr char kTreeUnlisted = 't';
constexpr char kDirectoryOwned = 'D';
constexpr char kDirectoryDisowned = 'd';
// Looks for processes that carry a listed directory until none is left, this many times at most.
constexpr int kEndRounds = 40;
constexpr auto kRoundPause = std::chrono::milliseconds(25);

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

struct Listed {
  std::map<int, int> trees;  // process group -> times listed
  std::map<std::string, int> directories;

  template <typename Key>
  static void count(std::map<Key, int>& counts, const Key& key, int change) {
    if ((counts[key] += change) <= 0) counts.erase(key);
  }
};

// True when an environment entry of `pid` names one of the directories or a place inside it.
bool carries(int pid, const std::map<std::string, int>& directories) {
  const std::string bytes = detail::read_proc_file(detail::proc_path(pid, "environ"));
  for (const std::string_view entry : detail::nul_separated(bytes)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view value = entry.substr(equals + 1);
    for (const auto& [directory, times] : directories) {
      if (value.starts_with(directory) &&
          (value.size() == directory.size() || value[directory.size()] == '/')) {
        return true;
      }
    }
  }
  return false;
}

std::vector<int> processes_carrying(const std::map<std::string, int>& directories) {
  std::vector<int> found;
  if (directories.empty()) return found;
  const int self = ::getpid();
  for (const int pid : detail::every_pid()) {
    if (pid != self && carries(pid, directories)) found.push_back(pid);
  }
  return found;
}

void end_everything(const Listed& listed) {
  for (const auto& [group, times] : listed.trees) ::kill(-group, SIGKILL);
  for (int round = 0; round < kEndRounds; ++round) {
    const std::vector<int> found = processes_carrying(listed.directories);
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
    if ((kind == kTreeListed || kind == kTreeUnlisted) && length == sizeof(int)) {
      int group = 0;
      std::memcpy(&group, payload.data(), sizeof group);
      if (group > 0) Listed::count(listed.trees, group, kind == kTreeListed ? 1 : -1);
    } else if (kind == kDirectoryOwned || kind == kDirectoryDisowned) {
      Listed::count(listed.directories, payload, kind == kDirectoryOwned ? 1 : -1);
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

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (socket >= 0 && sent < bytes.size()) {
      const ssize_t put = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        // The watchdog is gone; the run goes on without one.
        ::close(socket);
        socket = -1;
        return;
      }
      sent += static_cast<std::size_t>(put);
    }
  }
};

Watchdog::Watchdog(ChildRegistry& children)
    : children_(children), state_(std::make_unique<State>()) {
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
  children_.set_own_helper(pid);
  children_.set_listener(this);
}

Watchdog::~Watchdog() {
  if (state_->pid == 0) return;
  children_.set_listener(nullptr);
  if (state_->socket >= 0) ::close(state_->socket);
  while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  children_.set_own_helper(0);
}

int Watchdog::pid() const { return state_->pid; }

void Watchdog::listed(const ProcessTree& tree) {
  state_->send(message(kTreeListed, pid_bytes(tree.leader())));
}

void Watchdog::unlisted(const ProcessTree& tree) {
  state_->send(message(kTreeUnlisted, pid_bytes(tree.leader())));
}

void Watchdog::owned(const std::filesystem::path& directory) {
  state_->send(message(kDirectoryOwned, directory.native()));
}

void Watchdog::disowned(const std::filesystem::path& directory) {
  state_->send(message(kDirectoryDisowned, directory.native()));
}

}  // namespace process
