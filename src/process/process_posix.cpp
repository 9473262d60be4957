// POSIX (Linux, glibc >= 2.34) side of run_to_completion.
//
// The child is started with posix_spawn (forked when confined: the confinement step runs between
// fork and exec) as the leader of its own process group, so one kill(-pid) ends its whole tree;
// what it leaves running outside that group (or in it, after it ended) is found and ended by
// leftovers_posix.cpp before the child is reaped. Every pipe is created O_CLOEXEC: a sibling
// started by another worker thread at the same moment must not inherit this run's pipe ends. One
// loop on the calling thread polls both outputs, standard input and the child's pidfd against the
// deadline; a run starts no thread. While standard input is written SIGPIPE is blocked on this
// thread only, so the process's dispositions stay as the program left them. The environment is read
// from `environ` at each run; the suite must not call setenv while runs are in flight. SIGCHLD must
// not be ignored by the process (its children would be reaped by the kernel and their status lost).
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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/capture.h"
#include "process/command_line.h"
#include "process/confine_posix.h"
#include "process/deadline.h"
#include "process/leftovers_posix.h"
#include "process/process.h"
#include "process/run_ledger.h"

extern char** environ;

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using platform::OsError;
using platform::OsResult;
using platform::Unit;

// How long reading may go on after the child's group has ended before it stops waiting for end
// of file (a process outside the group still holds the pipe).
constexpr std::chrono::milliseconds kDrainGrace{250};
// One read or write; a pipe holds 64 KiB unless resized.
constexpr std::size_t kChunk = 64 * 1024;
// Reads in a row from one pipe before the others get their turn.
constexpr int kReadsPerWake = 16;
// At the end of the grace at most this many more chunks that are already waiting are taken.
constexpr int kChunksAfterGrace = 16;
// Without a pidfd the child's end is checked between polls at most this far apart.
constexpr std::chrono::milliseconds kLongestExitCheckPause{50};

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

// poll() that retries on EINTR; a signal must not restart a deadline's wait with its whole
// length, so the time left is recomputed each round.
int poll_retrying(pollfd* fds, nfds_t count, std::optional<Clock::time_point> deadline) {
  for (;;) {
    const int ready = ::poll(fds, count, deadline ? millis_until(*deadline) : -1);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// One output pipe being drained: the bytes up to the limit are kept, later ones are read and
// dropped so the child is never blocked on a full pipe.
class OutputPipe {
 public:
  OutputPipe(UniqueFd pipe, std::size_t limit) : pipe_(std::move(pipe)), bytes_(limit) {}

  bool open() const { return pipe_.valid(); }
  int fd() const { return pipe_.get(); }
  bool reached_end() const { return reached_end_; }
  bool truncated() const { return bytes_.truncated(); }
  std::string take() { return bytes_.take(); }
  std::optional<Clock::time_point> first_byte_at() const { return bytes_.first_byte_at(); }

  // Reads until the pipe is empty for now or `max_reads` reads were made; closes the pipe at end
  // of file or on an error.
  void read_available(char* scratch, int max_reads) {
    for (int i = 0; i < max_reads && pipe_.valid(); ++i) {
      const ssize_t got = ::read(pipe_.get(), scratch, kChunk);
      if (got > 0) {
        bytes_.append(scratch, static_cast<std::size_t>(got));
        // A short read means the pipe was emptied: back to poll rather than a read that fails.
        if (static_cast<std::size_t>(got) < kChunk) return;
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      reached_end_ = got == 0;
      pipe_.reset();
    }
  }

  void stop() { pipe_.reset(); }

 private:
  UniqueFd pipe_;
  CaptureBuffer bytes_;
  bool reached_end_ = false;
};

// Blocks SIGPIPE on this thread while standard input is written, so a child that ends without
// reading makes write() fail with EPIPE instead of ending us. The signals raised meanwhile are
// taken before the mask is restored.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;
  ~PipeSignalBlock() {
    if (raised_) {
      const timespec no_wait{0, 0};
      while (::sigtimedwait(&pipe_signal_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void note_raised() { raised_ = true; }

 private:
  sigset_t pipe_signal_{};
  sigset_t previous_{};
  bool raised_ = false;
};

// The bytes for the child's standard input, written as the pipe takes them.
class Input {
 public:
  Input(UniqueFd pipe, std::string_view bytes) : pipe_(std::move(pipe)), bytes_(bytes) {}

  bool open() const { return pipe_.valid(); }
  int fd() const { return pipe_.get(); }

  // Writes what the pipe takes now; closes it when everything is written or the child has
  // closed its end.
  void write_available() {
    while (offset_ < bytes_.size()) {
      const ssize_t put =
          ::write(pipe_.get(), bytes_.data() + offset_, std::min(kChunk, bytes_.size() - offset_));
      if (put > 0) {
        offset_ += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) return;
      if (put < 0 && errno == EPIPE) signals_.note_raised();
      break;
    }
    pipe_.reset();
  }

  void close() { pipe_.reset(); }

 private:
  PipeSignalBlock signals_;
  UniqueFd pipe_;
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// The started child: knows when it has ended, ends its process group, and reaps it exactly once
// (also on early returns, after killing the group). Listed as live from the start until reaping,
// so an interrupt ends its group meanwhile.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, const Command& command)
      : pid_(pid),
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        tree_(TreeId{pid}, &command.env_changes()),
        listed_(run_ledger(), tree_) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!reaped_) {
      kill_group();
      (void)reap();
    }
  }

  // Readable once the child has ended; invalid where the kernel has no pidfds.
  int pidfd() const { return pidfd_.get(); }

  // True once the child has ended; it stays unreaped.
  OsResult<bool> has_ended() {
    siginfo_t info{};
    // WNOWAIT keeps the zombie, so the group id stays reserved for the sweep before reaping.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return platform::last_os_error();
    }
    return info.si_pid == pid_;
  }

  // Safe until reaped: a zombie leader keeps its group id from being reused.
  void kill_group() { tree_.end(); }

  // Blocks until the child has ended, leaving it unreaped.
  OsResult<Unit> wait_ended() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return platform::last_os_error();
    }
    return Unit{};
  }

  // Once the child has ended and before it is reaped: ends and names what it left running.
  std::vector<LeftProcess> end_left_behind(bool name_group) {
    return detail::end_left_behind(run_ledger(), tree_, name_group);
  }

  // Unlists first: once reaped, the pid and its group id may be reused.
  OsResult<int> reap() {
    listed_.unlist();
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
  ProcessTree tree_;
  ListedTree listed_;
  bool reaped_ = false;
};

// What is polled in one round, and where each one sits in the array.
struct PollSet {
  std::array<pollfd, 4> fds{};
  nfds_t count = 0;
  std::array<int, 2> output_at{-1, -1};
  int input_at = -1;
  int child_at = -1;

  int add(int fd, short events) {
    fds[count] = pollfd{fd, events, 0};
    return static_cast<int>(count++);
  }
  bool ready(int at) const { return at >= 0 && fds[static_cast<std::size_t>(at)].revents != 0; }
};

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
  return apply_environment_changes(
      remove_environment_entries(std::move(inherited), command.env_removals(), false),
      command.env_changes(), false);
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

  // The pipe ends become 0..2 (dup2 clears their close-on-exec flag); everything else is
  // closed even if some other code left a descriptor inheritable.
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

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Feeds standard input and drains both outputs until the child has ended (true) or the deadline
// has passed (false).
OsResult<bool> pump_until_ended(ChildProcess& child, std::array<OutputPipe, 2>& outputs,
                                std::optional<Input>& input, char* scratch,
                                std::optional<Clock::time_point> deadline) {
  auto exit_check_pause = std::chrono::milliseconds(1);
  for (;;) {
    PollSet set;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].open()) set.output_at[i] = set.add(outputs[i].fd(), POLLIN);
    }
    if (input && input->open()) set.input_at = set.add(input->fd(), POLLOUT);
    std::optional<Clock::time_point> wake = deadline;
    if (child.pidfd() >= 0) {
      set.child_at = set.add(child.pidfd(), POLLIN);
    } else {
      wake = earlier(wake, Clock::now() + exit_check_pause);
      exit_check_pause = std::min(exit_check_pause * 2, kLongestExitCheckPause);
    }
    if (poll_retrying(set.fds.data(), set.count, wake) < 0) return platform::last_os_error();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (set.ready(set.output_at[i])) outputs[i].read_available(scratch, kReadsPerWake);
    }
    if (set.ready(set.input_at)) input->write_available();
    if (child.pidfd() >= 0) {
      if (set.ready(set.child_at)) return true;
    } else {
      OsResult<bool> ended = child.has_ended();
      if (!ended.ok() || ended.value()) return ended;
    }
    if (deadline && Clock::now() >= *deadline) return false;
  }
}

// Reads both outputs to their end, or until the grace has passed and what was already waiting
// has been taken. True when both reached their end.
bool drain_within_grace(std::array<OutputPipe, 2>& outputs, char* scratch) {
  const auto grace_end = Clock::now() + kDrainGrace;
  for (;;) {
    PollSet set;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].open()) set.output_at[i] = set.add(outputs[i].fd(), POLLIN);
    }
    if (set.count == 0) break;
    const int ready = poll_retrying(set.fds.data(), set.count, grace_end);
    if (ready < 0) break;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (ready == 0 || set.ready(set.output_at[i])) {
        outputs[i].read_available(scratch, kChunksAfterGrace);
      }
    }
    if (ready == 0) break;
  }
  for (OutputPipe& output : outputs) output.stop();
  return outputs[0].reached_end() && outputs[1].reached_end();
}

// The descriptors and directory a child starts with, as the spawn's file actions give them.
struct ChildStart {
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int report_fd;
  const char* cwd;  // nullptr: ours
};

// A confined child, vforked: what posix_spawn's attributes and file actions do, then the
// confinement step, then the program's exec. System calls only: the child shares our memory and
// our threads' locks. A step that cannot run the program reports "exec ERRNO" and ends with 125.
[[noreturn]] void start_confined_child(const ChildStart& start, detail::StepPlan& plan,
                                       bool run_program, const char* program, char* const* argv,
                                       char* const* envp) {
  constexpr int kReportFd = 3;
  ::setpgid(0, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(start.stdin_fd, 0) < 0 || ::dup2(start.stdout_fd, 1) < 0 ||
      ::dup2(start.stderr_fd, 2) < 0 || ::dup2(start.report_fd, kReportFd) < 0) {
    ::_exit(detail::kChildFailed);
  }
  (void)::syscall(SYS_close_range, kReportFd + 1, ~0U, 0);
  // The exec closes the report; so does the end of a step that runs nothing.
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  if (start.cwd != nullptr && ::chdir(start.cwd) != 0) detail::fail_child(kReportFd, errno);
  int program_fd = -1;
  if (run_program) {
    // Opened before any mount can hide it.
    program_fd = ::open(program, O_PATH | O_CLOEXEC);
    if (program_fd < 0) detail::fail_child(kReportFd, errno);
  }
  (void)detail::confine_child(plan, kReportFd);
  if (!run_program) ::_exit(0);
  // By path when it still names a file like the one opened before the mounts (a script's
  // interpreter needs the path, and $0 stays it), else by that descriptor. An overlay shows the
  // file below it on a device of its own, so the device and inode are not compared.
  struct stat by_path {};
  struct stat by_fd {};
  if (::stat(program, &by_path) == 0 && ::fstat(program_fd, &by_fd) == 0 &&
      by_path.st_mode == by_fd.st_mode && by_path.st_size == by_fd.st_size &&
      by_path.st_mtim.tv_sec == by_fd.st_mtim.tv_sec &&
      by_path.st_mtim.tv_nsec == by_fd.st_mtim.tv_nsec) {
    ::execve(program, argv, envp);
  } else {
    ::syscall(SYS_execveat, program_fd, "", argv, envp, AT_EMPTY_PATH);
  }
  detail::fail_child(kReportFd, errno);
}

// Starts a confined child by vfork, as posix_spawn does (a fork's copy of our memory cost more
// than the whole step): this thread waits until the child has exec'd or ended, and the child
// never returns from start_confined_child. Every signal is blocked across it, so no handler of
// ours runs in the child before it resets them. Returns the pid, or minus the error.
pid_t fork_confined_child(const ChildStart& start, detail::StepPlan& plan, bool run_program,
                          const char* program, char* const* argv, char* const* envp) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) start_confined_child(start, plan, run_program, program, argv, envp);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return -error;
  // As the child does: whichever comes first, the group exists before anyone signals it.
  (void)::setpgid(pid, pid);
  return pid;
}

}  // namespace

std::vector<std::string> environment_of(const Command& command) {
  return child_environment(command);
}

platform::OsResult<RunResult> run_to_completion(const Command& command) {
  if (command.program().empty()) return error_naming(ENOENT, command.program());
  if (!command_text_is_valid(command.args(), command.env_changes())) {
    return platform::os_error(EINVAL);
  }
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
  // Confined, the child is forked and confines itself before its exec; a capture that cannot be
  // made leaves the run unconfined rather than failed.
  const ConfineRequest* confine =
      command.confinement() && command.confinement()->level != ConfineLevel::kNone
          ? &*command.confinement()
          : nullptr;
  std::optional<detail::Capture> capture;
  std::optional<detail::StepPlan> plan;
  std::string capture_refusal;
  if (confine != nullptr) {
    OsResult<detail::Capture> made = detail::Capture::create(*confine);
    if (made.ok()) {
      capture.emplace(std::move(made).value());
      plan.emplace(detail::plan_step(*confine, capture->path()));
    } else {
      capture_refusal = "capture " + made.error().message;
    }
  }
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> envp = pointers_to(env_texts);

  OsResult<Pipe> stdin_pipe = make_pipe();
  if (!stdin_pipe.ok()) return stdin_pipe.error();
  OsResult<Pipe> stdout_pipe = make_pipe();
  if (!stdout_pipe.ok()) return stdout_pipe.error();
  OsResult<Pipe> stderr_pipe = make_pipe();
  if (!stderr_pipe.ok()) return stderr_pipe.error();
  std::optional<Pipe> report_pipe;
  if (plan) {
    OsResult<Pipe> made = make_pipe();
    if (!made.ok()) return made.error();
    report_pipe.emplace(std::move(made).value());
  }
  for (const int fd : {stdout_pipe.value().read.get(), stderr_pipe.value().read.get(),
                       stdin_pipe.value().write.get()}) {
    if (auto failed = set_nonblocking(fd); !failed.ok()) return failed.error();
  }

  SpawnFileActions actions;
  if (int error = actions.configure(stdin_pipe.value().read.get(), stdout_pipe.value().write.get(),
                                    stderr_pipe.value().write.get(), command.cwd())) {
    return platform::os_error(error);
  }
  SpawnAttributes attributes;
  if (int error = attributes.configure()) return platform::os_error(error);
  // Allocated before the spawn: once a child exists, nothing may fail on the way to its reaping.
  auto scratch = std::make_unique<char[]>(kChunk);
  std::array<OutputPipe, 2> outputs{
      OutputPipe(std::move(stdout_pipe.value().read), command.capture_limit_bytes()),
      OutputPipe(std::move(stderr_pipe.value().read), command.capture_limit_bytes())};
  std::optional<Input> input;
  if (command.input() && !command.input()->empty()) {
    input.emplace(std::move(stdin_pipe.value().write), *command.input());
  }

  detail::adopt_orphans();
  // After an interrupt nothing new starts; the case ends with this error.
  if (run_ledger().interrupted()) return platform::os_error(EINTR);
  std::shared_lock starting(run_ledger().starting());
  pid_t pid = -1;
  const auto started_wall = std::chrono::system_clock::now();
  const auto started = Clock::now();
  int spawn_error = 0;
  if (plan) {
    const ChildStart start{stdin_pipe.value().read.get(), stdout_pipe.value().write.get(),
                           stderr_pipe.value().write.get(), report_pipe->write.get(),
                           command.cwd() ? command.cwd()->c_str() : nullptr};
    pid = fork_confined_child(start, *plan, confine->run_program, program.c_str(), argv.data(),
                              envp.data());
    if (pid < 0) spawn_error = -pid;
  } else {
    spawn_error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                              envp.data());
  }
  // Only the child may hold these now: its end of file depends on it.
  stdin_pipe.value().read.reset();
  stdout_pipe.value().write.reset();
  stderr_pipe.value().write.reset();
  stdin_pipe.value().write.reset();
  if (report_pipe) report_pipe->write.reset();
  if (spawn_error != 0) return error_naming(spawn_error, command.program());

  ChildProcess child(pid, command);
  starting.unlock();
  // The step's report ends at its exec (or its end), a few milliseconds in.
  detail::StepReport step;
  if (report_pipe) {
    step = detail::read_step_report(report_pipe->read.get());
    if (step.exec_error) {
      child.kill_group();
      (void)child.reap();
      return error_naming(*step.exec_error, command.program());
    }
  }
  const auto deadline = deadline_after(command.time_limit(), Clock::now());
  OsResult<bool> ended = pump_until_ended(child, outputs, input, scratch.get(), deadline);
  if (!ended.ok()) return ended.error();
  const bool timed_out = !ended.value();
  // Nothing more reaches a child that has ended or is about to be killed.
  input.reset();
  std::vector<LeftProcess> left;
  if (timed_out) {
    // The tree ends first; what left it is found once the child is gone.
    child.kill_group();
    if (auto waited = child.wait_ended(); !waited.ok()) return waited.error();
    left = child.end_left_behind(false);
  } else {
    // What ran on after the child is named, in its group or not, then ended.
    left = child.end_left_behind(!run_ledger().interrupted());
    child.kill_group();
  }
  OsResult<int> status = child.reap();
  if (!status.ok()) return status.error();
  const bool complete = drain_within_grace(outputs, scratch.get());

  RunResult result;
  result.timed_out = timed_out;
  if (timed_out) {
    result.exit_code = 1;
  } else if (WIFEXITED(status.value())) {
    result.exit_code = WEXITSTATUS(status.value());
  } else if (WIFSIGNALED(status.value())) {
    result.signal = WTERMSIG(status.value());
  }
  result.stdout_bytes = outputs[0].take();
  result.stderr_bytes = outputs[1].take();
  result.stdout_truncated = outputs[0].truncated();
  result.stderr_truncated = outputs[1].truncated();
  result.started_wall = started_wall;
  result.started = started;
  if (const auto at = outputs[0].first_byte_at()) result.stdout_first_byte = *at - started;
  if (const auto at = outputs[1].first_byte_at()) result.stderr_first_byte = *at - started;
  result.output_incomplete = !complete;
  result.left_running = std::move(left);
  if (capture) {
    // Every process of the tree has ended, so nothing is still writing through the covers.
    result.confined_level = step.level;
    result.confine_refusals = std::move(step.refusals);
    result.landlock_abi = step.landlock_abi;
    result.outside_writes = list_outside_writes(capture->path(), *confine);
    release_capture(capture->path(), *confine);
    if (confine->keep_capture && !result.outside_writes.empty()) {
      result.kept_capture = capture->release();
    }
  } else if (confine != nullptr) {
    result.confined_level = ConfineLevel::kNone;
    result.confine_refusals.push_back(capture_refusal);
  }
  return result;
}

}  // namespace process
