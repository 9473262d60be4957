// POSIX (Linux, glibc >= 2.34) side of run_to_completion.
//
// The child is started with posix_spawn as the leader of its own process group, so one
// kill(-pid) ends its whole tree. Every pipe is created O_CLOEXEC: a sibling started by another
// worker thread at the same moment must not inherit this run's pipe ends. SIGPIPE is blocked only
// in the stdin writer thread, so the process's dispositions stay as the program left them.
// The environment is read from `environ` at each run; the suite must not call setenv while runs
// are in flight. SIGCHLD must not be ignored by the process (its children would be reaped by the
// kernel and their status lost).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "process/command_line.h"
#include "process/process.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using platform::OsError;
using platform::OsResult;
using platform::Unit;

// How long readers may go on after the child's group has ended before they stop waiting for
// end of file (a process outside the group still holds the pipe).
constexpr std::chrono::milliseconds kDrainGrace{250};
constexpr std::size_t kChunk = 64 * 1024;
// After cancellation a reader takes at most this many more chunks that are already waiting.
constexpr int kChunksAfterCancel = 16;
// Longer time-outs are treated as none; keeps the deadline arithmetic far from overflow.
constexpr std::uint64_t kLongestTimeoutMillis = 100ull * 365 * 24 * 3600 * 1000;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Linux releases the descriptor even when close fails with EINTR, so no retry.
  void reset() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

OsError error_naming(int code, const std::filesystem::path& path) {
  OsError error = platform::os_error(code);
  error.path = path;
  return error;
}

// With a standard stream of ours closed a pipe end could be 0..2, and the child's dup2 onto
// 0..2 would then overwrite another pipe end before using it.
OsResult<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return platform::last_os_error();
  return UniqueFd(moved);
}

OsResult<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return platform::last_os_error();
  OsResult<UniqueFd> read = above_standard_streams(UniqueFd(fds[0]));
  OsResult<UniqueFd> write = above_standard_streams(UniqueFd(fds[1]));
  if (!read.ok()) return read.error();
  if (!write.ok()) return write.error();
  return Pipe{std::move(read).value(), std::move(write).value()};
}

OsResult<Unit> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return platform::last_os_error();
  return Unit{};
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// poll() that retries on EINTR; a signal must not restart a deadline's wait with its whole
// length, so the time left is recomputed each round.
int poll_retrying(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
  for (;;) {
    const int ready = ::poll(fds, count, deadline ? millis_until(*deadline) : -1);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// Pumps the child's standard streams on three threads: two readers drain stdout and stderr
// into strings, an optional writer feeds stdin. A cancel pipe, closed to cancel, wakes them all.
class StreamPumps {
 public:
  StreamPumps() = default;
  StreamPumps(const StreamPumps&) = delete;
  StreamPumps& operator=(const StreamPumps&) = delete;
  ~StreamPumps() {
    cancel();
    join();
  }

  std::optional<OsError> start(UniqueFd stdout_read, UniqueFd stderr_read,
                               std::optional<std::pair<UniqueFd, std::string>> input) {
    OsResult<Pipe> cancel_pipe = make_pipe();
    if (!cancel_pipe.ok()) return cancel_pipe.error();
    cancel_ = std::move(cancel_pipe).value();
    try {
      if (input) {
        if (auto failed = set_nonblocking(input->first.get()); !failed.ok()) return failed.error();
        writer_ = std::thread(&StreamPumps::write_input, this, std::move(input->first),
                              std::move(input->second));
      }
      readers_[0].thread =
          std::thread(&StreamPumps::drain, this, std::move(stdout_read), std::ref(readers_[0]));
      readers_[1].thread =
          std::thread(&StreamPumps::drain, this, std::move(stderr_read), std::ref(readers_[1]));
    } catch (const std::system_error& failure) {
      return platform::os_error(failure.code().value());
    }
    return std::nullopt;
  }

  // Waits until both readers reached end of file or the deadline passed, then stops all threads.
  // True when both outputs were read to their end.
  bool finish(Clock::time_point deadline) {
    {
      std::unique_lock lock(mutex_);
      ended_changed_.wait_until(lock, deadline, [this] { return ended_ == readers_.size(); });
    }
    cancel();
    join();
    return readers_[0].reached_end && readers_[1].reached_end;
  }

  std::string take_stdout() { return std::move(readers_[0].bytes); }
  std::string take_stderr() { return std::move(readers_[1].bytes); }

 private:
  struct Reader {
    std::thread thread;
    std::string bytes;
    bool reached_end = false;
  };

  void cancel() { cancel_.write.reset(); }

  void join() {
    for (Reader& reader : readers_) {
      if (reader.thread.joinable()) reader.thread.join();
    }
    if (writer_.joinable()) writer_.join();
  }

  void drain(UniqueFd pipe, Reader& reader) {
    std::string buffer(kChunk, '\0');
    int chunks_left_after_cancel = kChunksAfterCancel;
    bool keep_bytes = true;
    for (;;) {
      std::array<pollfd, 2> fds{{{pipe.get(), POLLIN, 0}, {cancel_.read.get(), POLLIN, 0}}};
      if (poll_retrying(fds.data(), fds.size(), std::nullopt) < 0) break;
      // The pipe comes first so what is already there is taken even after cancellation.
      if (fds[0].revents != 0) {
        if (fds[1].revents != 0 && chunks_left_after_cancel-- == 0) break;
        const ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got == 0) {
          reader.reached_end = true;
          break;
        }
        if (got < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          break;
        }
        if (keep_bytes) {
          try {
            reader.bytes.append(buffer.data(), static_cast<std::size_t>(got));
          } catch (const std::bad_alloc&) {
            // Keep draining so the child is not blocked; the output is reported incomplete.
            keep_bytes = false;
          }
        }
        continue;
      }
      if (fds[1].revents != 0) break;
    }
    if (!keep_bytes) reader.reached_end = false;
    std::lock_guard lock(mutex_);
    ++ended_;
    ended_changed_.notify_all();
  }

  void write_input(UniqueFd pipe, std::string bytes) {
    // A child that ends without reading makes write() fail with EPIPE and raise SIGPIPE at
    // this thread; blocked here it stays pending and is taken below, so no disposition of the
    // process has to change.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      std::array<pollfd, 2> fds{{{pipe.get(), POLLOUT, 0}, {cancel_.read.get(), POLLIN, 0}}};
      if (poll_retrying(fds.data(), fds.size(), std::nullopt) < 0) break;
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
      const ssize_t put =
          ::write(pipe.get(), bytes.data() + offset, std::min(kChunk, bytes.size() - offset));
      if (put > 0) {
        offset += static_cast<std::size_t>(put);
      } else if (errno != EINTR && errno != EAGAIN) {
        break;
      }
    }
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
  }

  Pipe cancel_;
  std::thread writer_;
  std::array<Reader, 2> readers_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::size_t ended_ = 0;
};

// The started child: waits for it, ends its process group, and reaps it exactly once (also on
// early returns, after killing the group).
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid)
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!reaped_) {
      kill_group();
      (void)reap();
    }
  }

  // True once the child has ended (it stays unreaped); false when the deadline came first.
  OsResult<bool> wait(std::optional<Clock::time_point> deadline) {
    if (pidfd_.valid()) {
      for (;;) {
        pollfd fd{pidfd_.get(), POLLIN, 0};
        const int ready = poll_retrying(&fd, 1, deadline);
        if (ready > 0) return true;
        if (ready < 0) break;  // fall back to polling below
        if (deadline && Clock::now() >= *deadline) return false;
      }
    }
    auto delay = std::chrono::milliseconds(1);
    for (;;) {
      siginfo_t info{};
      // WNOWAIT keeps the zombie, so the group id stays reserved for the sweep before reaping.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        return platform::last_os_error();
      }
      if (info.si_pid == pid_) return true;
      auto pause = delay;
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) return false;
        pause = std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
      }
      std::this_thread::sleep_for(pause);
      delay = std::min(delay * 2, std::chrono::milliseconds(50));
    }
  }

  // Safe until reaped: a zombie leader keeps its group id from being reused.
  void kill_group() { ::kill(-pid_, SIGKILL); }

  OsResult<int> reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        reaped_ = true;
        return platform::last_os_error();
      }
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<OsError> check_text(const Command& command) {
  const auto invalid = [] { return platform::os_error(EINVAL); };
  if (std::any_of(command.args().begin(), command.args().end(),
                  [](const std::string& a) { return has_nul(a); }))
    return invalid();
  for (const auto& [name, value] : command.env_changes()) {
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos || has_nul(value))
      return invalid();
  }
  return std::nullopt;
}

std::optional<OsError> check_directory(const std::filesystem::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return error_naming(errno, dir);
  if (!S_ISDIR(info.st_mode)) return error_naming(ENOTDIR, dir);
  return std::nullopt;
}

std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    inherited.emplace_back(*entry);
  }
  return apply_environment_changes(std::move(inherited), command.env_changes(), false);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnFileActions {
 public:
  SpawnFileActions() : init_error_(posix_spawn_file_actions_init(&actions_)) {}
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (init_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }

  // The pipe ends become 0..2 (dup2 clears their close-on-exec flag); everything else above 2
  // is closed even if some other code left a descriptor inheritable.
  int configure(int stdin_fd, int stdout_fd, int stderr_fd,
                const std::optional<std::filesystem::path>& cwd) {
    if (init_error_ != 0) return init_error_;
    int error = posix_spawn_file_actions_adddup2(&actions_, stdin_fd, 0);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2);
    if (error == 0 && cwd) error = posix_spawn_file_actions_addchdir_np(&actions_, cwd->c_str());
    if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return error;
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int init_error_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(posix_spawnattr_init(&attributes_)) {}
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (init_error_ == 0) posix_spawnattr_destroy(&attributes_);
  }

  // Own process group, nothing blocked, every signal at its default: an ignored SIGPIPE or a
  // blocked SIGTERM of the suite would otherwise survive exec.
  int configure() {
    if (init_error_ != 0) return init_error_;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int error = posix_spawnattr_setflags(
        &attributes_,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (error == 0) error = posix_spawnattr_setpgroup(&attributes_, 0);
    if (error == 0) error = posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) error = posix_spawnattr_setsigdefault(&attributes_, &all);
    return error;
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int init_error_;
};

std::optional<Clock::time_point> deadline_after(const std::optional<Timeout>& timeout,
                                                Clock::time_point start) {
  if (!timeout || timeout->total_millis() > kLongestTimeoutMillis) return std::nullopt;
  return start + std::chrono::milliseconds(timeout->total_millis());
}

}  // namespace

platform::OsResult<RunResult> run_to_completion(const Command& command) {
  if (command.program().empty()) return error_naming(ENOENT, command.program());
  if (auto invalid = check_text(command)) return *invalid;
  if (command.cwd()) {
    if (auto missing = check_directory(*command.cwd())) return *missing;
  }
  // Relative to our directory, not to the child's new one.
  std::error_code absolute_error;
  const std::filesystem::path program =
      std::filesystem::absolute(command.program(), absolute_error);
  if (absolute_error) return platform::os_error(absolute_error);

  std::vector<std::string> argv_texts{command.program().string()};
  argv_texts.insert(argv_texts.end(), command.args().begin(), command.args().end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> envp = pointers_to(env_texts);

  OsResult<Pipe> stdin_pipe = make_pipe();
  if (!stdin_pipe.ok()) return stdin_pipe.error();
  OsResult<Pipe> stdout_pipe = make_pipe();
  if (!stdout_pipe.ok()) return stdout_pipe.error();
  OsResult<Pipe> stderr_pipe = make_pipe();
  if (!stderr_pipe.ok()) return stderr_pipe.error();

  SpawnFileActions actions;
  if (int error = actions.configure(stdin_pipe.value().read.get(), stdout_pipe.value().write.get(),
                                    stderr_pipe.value().write.get(), command.cwd())) {
    return platform::os_error(error);
  }
  SpawnAttributes attributes;
  if (int error = attributes.configure()) return platform::os_error(error);

  // Threads first: if one cannot start, no child exists yet. Before the spawn they simply wait.
  StreamPumps pumps;
  std::optional<std::pair<UniqueFd, std::string>> input;
  if (command.input()) input.emplace(std::move(stdin_pipe.value().write), *command.input());
  if (auto failed = pumps.start(std::move(stdout_pipe.value().read),
                                std::move(stderr_pipe.value().read), std::move(input))) {
    return *failed;
  }

  pid_t pid = -1;
  const int spawn_error =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  // Only the child may hold these now: its end of file depends on it.
  stdin_pipe.value().read.reset();
  stdout_pipe.value().write.reset();
  stderr_pipe.value().write.reset();
  if (spawn_error != 0) return error_naming(spawn_error, command.program());

  ChildProcess child(pid);
  stdin_pipe.value().write.reset();
  const auto start = Clock::now();
  OsResult<bool> ended = child.wait(deadline_after(command.time_limit(), start));
  if (!ended.ok()) return ended.error();
  const bool timed_out = !ended.value();
  // At the time-out this ends the tree; after a normal exit it ends what the child left behind.
  child.kill_group();
  if (timed_out) {
    if (OsResult<bool> killed = child.wait(std::nullopt); !killed.ok()) return killed.error();
  }
  OsResult<int> status = child.reap();
  if (!status.ok()) return status.error();
  const bool complete = pumps.finish(Clock::now() + kDrainGrace);

  RunResult result;
  result.timed_out = timed_out;
  if (timed_out) {
    result.exit_code = 1;
  } else if (WIFEXITED(status.value())) {
    result.exit_code = WEXITSTATUS(status.value());
  } else if (WIFSIGNALED(status.value())) {
    result.signal = WTERMSIG(status.value());
  }
  result.stdout_bytes = pumps.take_stdout();
  result.stderr_bytes = pumps.take_stderr();
  result.output_incomplete = !complete;
  return result;
}

}  // namespace process
