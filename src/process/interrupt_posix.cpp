// POSIX side of interruption.
//
// The watched signals are blocked in the thread that creates the watcher, and so in every thread
// started after it, and one watcher thread reads them from a signalfd: no handler ever runs, so
// nothing has to be async-signal-safe. The children do not inherit that mask: the runner starts
// them with an empty mask and every signal at its default. A signal that was ignored when the
// watcher came (nohup, a background job of a non-interactive shell) is left ignored.
// SIGPIPE is ignored while the watcher lives: a report whose reader went away (`| head`) fails a
// write instead of ending the suite with its children still running; ReportLossWatch turns that
// failure into an interrupt, and the process still ends as killed by SIGPIPE.
// Standard output, when it is a pipe, is watched as well: its reader going away is a lost
// report at once, not at the next write, which a hung case could put off until its time-out.
//
// A suite killed outright (SIGKILL) is the watchdog's (watchdog_posix.cpp).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "process/deadline.h"
#include "process/interrupt.h"
#include "process/run_description.h"

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array kWatchedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// After the first signal the run has this long to end its cases and write its report.
constexpr std::chrono::milliseconds kCleanupGrace{2000};

std::string_view watched_signal_name(int signal) {
  const std::string_view name = signal_name(signal);
  return name.empty() ? "a signal" : name;
}

// The signal at its default action, unblocked in this thread and raised: the process ends as
// killed by it. Falls back to the shell's code for it should the signal somehow not end us.
[[noreturn]] void die_of(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

struct InterruptWatcher::State {
  explicit State(RunLedger& ledger) : children(ledger) {}

  RunLedger& children;
  sigset_t watched{};
  sigset_t previous_mask{};
  bool masked = false;
  // Closed by the watcher's destructor.
  int signals = -1;
  int stop_read = -1;
  int stop_write = -1;
  // Standard output when it is a pipe, watched for its reader going away; -1 otherwise.
  int report_pipe = -1;
  std::thread thread;
  std::atomic<int> first_signal{0};
  struct sigaction previous_pipe_action {};
  bool pipe_ignored = false;

  // True for the first interrupt: it is recorded before the children are ended, so every case
  // they were part of counts as interrupted; then every child is ended and none may start.
  bool record(int signal) {
    int none = 0;
    if (!first_signal.compare_exchange_strong(none, signal)) return false;
    children.interrupt();
    return true;
  }

  // Ends the watcher thread; what it read by then is recorded, later signals stay pending.
  void stop() {
    if (stop_write >= 0) ::close(std::exchange(stop_write, -1));
    if (thread.joinable()) thread.join();
  }

  void watch() {
    std::optional<Clock::time_point> deadline;
    for (;;) {
      // No events asked of the report's pipe: poll tells of its error (no reader left) anyway.
      std::array<pollfd, 3> fds{
          {{signals, POLLIN, 0}, {stop_read, POLLIN, 0}, {report_pipe, 0, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), deadline ? millis_until(*deadline) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) {
        // The clean-up has taken too long: end what is still running and the process with it.
        children.end_all();
        die_of(first_signal.load());
      }
      if (fds[1].revents != 0) return;
      if (fds[2].revents != 0) {
        // Whoever read the report has gone (`| head`): nothing more of it can arrive.
        report_pipe = -1;
        record(SIGPIPE);
      }
      if (fds[0].revents == 0) continue;
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      const int signal = static_cast<int>(info.ssi_signo);
      if (!deadline) {
        // A lost report may have come first; the grace starts with the first signal all the same,
        // and before anything that could wait on a lock.
        deadline = Clock::now() + kCleanupGrace;
        record(signal);
        continue;
      }
      children.end_all();
      die_of(signal);
    }
  }
};

InterruptWatcher::InterruptWatcher(RunLedger& children)
    : state_(std::make_unique<State>(children)) {
  State& state = *state_;
  sigemptyset(&state.watched);
  for (const int signal : kWatchedSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&state.watched, signal);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  state.pipe_ignored = ::sigaction(SIGPIPE, &ignore, &state.previous_pipe_action) == 0;
  if (::pthread_sigmask(SIG_BLOCK, &state.watched, &state.previous_mask) != 0) return;
  state.masked = true;
  std::array<int, 2> stop{-1, -1};
  state.signals = ::signalfd(-1, &state.watched, SFD_CLOEXEC);
  if (::pipe2(stop.data(), O_CLOEXEC) == 0) {
    state.stop_read = stop[0];
    state.stop_write = stop[1];
  }
  struct stat output {};
  if (::fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode)) {
    state.report_pipe = STDOUT_FILENO;
  }
  try {
    if (state.signals >= 0 && state.stop_read >= 0) {
      state.thread = std::thread(&State::watch, &state);
      return;
    }
  } catch (const std::system_error&) {
  }
  // Without a watcher the signals keep their usual effect.
  ::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
  state.masked = false;
}

InterruptWatcher::~InterruptWatcher() {
  State& state = *state_;
  state.stop();
  for (const int fd : {state.stop_read, state.signals}) {
    if (fd >= 0) ::close(fd);
  }
  // A signal that came after the watcher stopped is still pending and now takes its usual effect.
  if (state.masked) ::pthread_sigmask(SIG_SETMASK, &state.previous_mask, nullptr);
  if (state.pipe_ignored) ::sigaction(SIGPIPE, &state.previous_pipe_action, nullptr);
}

std::optional<Interruption> InterruptWatcher::interruption() const {
  const int signal = state_->first_signal.load();
  if (signal == 0) return std::nullopt;
  return Interruption{signal, watched_signal_name(signal)};
}

void InterruptWatcher::report_lost() { state_->record(SIGPIPE); }

void InterruptWatcher::end_process_if_interrupted() {
  // Stopped first: a signal the watcher read after this check would be recorded and never acted
  // on, and the process would end as if nothing had come.
  state_->stop();
  const int signal = state_->first_signal.load();
  if (signal != 0) die_of(signal);
}

}  // namespace process
