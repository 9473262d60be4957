// Interrupting a run while the runner waits on a child whose tree never ends. Each row runs in a
// process of its own (a death test): the interrupt ends that process.

#include "process/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include "platform/os.h"
#include "process/confine.h"
#include "process/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace process {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Timeout kSafetyTimeout{120, 0};
constexpr auto kStartBound = std::chrono::seconds(30);

// kStuck: the run never finishes its clean-up, and a second interrupt comes: the process must
// end all the same.
enum class Then { kFinish, kStuck };
// kSignal: a signal or console event; kLostReport: a write of the report fails.
enum class Cause { kSignal, kLostReport };

struct Row {
  const char* name;
  int code;  // the signal, or the console event; what the process ends with on POSIX
  Then then;
  const char* expected_name;
  Cause cause = Cause::kSignal;
};

#ifndef _WIN32
const Row kRows[] = {
    {"sigint", SIGINT, Then::kFinish, "SIGINT"},
    {"sigterm", SIGTERM, Then::kFinish, "SIGTERM"},
    {"sighup", SIGHUP, Then::kFinish, "SIGHUP"},
    {"sigquit", SIGQUIT, Then::kFinish, "SIGQUIT"},
    {"sigint_twice_while_stuck", SIGINT, Then::kStuck, "SIGINT"},
    {"report_lost", SIGPIPE, Then::kFinish, "SIGPIPE", Cause::kLostReport},
};
#else
const Row kRows[] = {
    {"ctrl_c", CTRL_C_EVENT, Then::kFinish, "Ctrl-C"},
    {"ctrl_break", CTRL_BREAK_EVENT, Then::kFinish, "Ctrl-Break"},
    {"console_closed", CTRL_CLOSE_EVENT, Then::kFinish, "console closed"},
    {"ctrl_c_twice_while_stuck", CTRL_C_EVENT, Then::kStuck, "Ctrl-C"},
    {"report_lost", 0, Then::kFinish, "report pipe closed", Cause::kLostReport},
};
#endif

Command helper(std::initializer_list<std::string> args) {
  Command command(platform::path_from_utf8(CHILD_HELPER_PATH));
  for (const std::string& arg : args) command.arg(arg);
  command.timeout(kSafetyTimeout);
  return command;
}

[[noreturn]] void fail(const std::string& what) {
  std::fputs(("interrupt test: " + what + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

// A stream buffer whose every write fails, as a pipe's does once its reader has gone.
class ClosedPipe : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

void deliver(const Row& row, InterruptWatcher& watcher) {
  if (row.cause == Cause::kLostReport) {
    ClosedPipe closed;
    std::ostream report(&closed);
    const ReportLossWatch watch(report, watcher);
    report << "test result: ok\n";
    return;
  }
#ifndef _WIN32
  ::kill(::getpid(), row.code);
#else
  // Windows runs a console handler on a thread of its own; Wine cannot deliver the event to a
  // process without a console, so the handler's path is taken directly.
  std::thread([code = row.code] {
    handle_console_event(static_cast<unsigned long>(code));
  }).detach();
#endif
}

// Runs a child that never ends on a thread, interrupts, and checks what the runner made of it.
void interrupt_a_running_child(const Row& row) {
#ifndef _WIN32
  // SIGQUIT would leave a core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
#endif
  InterruptWatcher watcher(run_ledger());
  std::optional<platform::OsResult<RunResult>> outcome;
  std::thread run([&outcome] { outcome.emplace(run_to_completion(helper({"forever", "tree"}))); });
  const auto bound = Clock::now() + kStartBound;
  while (run_ledger().listed() == 0 && Clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run_ledger().listed() != 1) fail("the child was never listed as live");

  deliver(row, watcher);
  if (row.then == Then::kStuck) {
    while (!watcher.interruption()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    deliver(row, watcher);
    run.join();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  run.join();

  if (!outcome || !outcome->ok()) fail("the run that was interrupted returned an error");
  const RunResult& result = outcome->value();
  if (result.timed_out) fail("the child ran into its time-out instead of being ended");
#ifndef _WIN32
  if (result.signal != SIGKILL) fail("the child did not die of SIGKILL");
#else
  if (result.exit_code != 1) fail("the child's job did not end with exit code 1");
#endif
  if (result.output_incomplete) fail("a process of the child's tree outlived the interrupt");
  if (run_ledger().listed() != 0) fail("the reaped child is still listed");

  const auto interruption = watcher.interruption();
  if (!interruption || interruption->name != row.expected_name) fail("wrong interruption");
  if (run_to_completion(helper({"exit", "0"})).ok()) fail("a child started after the interrupt");
  watcher.end_process_if_interrupted();
  fail("the process outlived end_process_if_interrupted");
}

class Interrupt : public ::testing::TestWithParam<Row> {};

TEST_P(Interrupt, EndsTheRunningTreeRefusesNewStartsAndEndsTheProcessAsInterrupted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Row& row = GetParam();
#ifndef _WIN32
  EXPECT_EXIT(interrupt_a_running_child(row), ::testing::KilledBySignal(row.code), "");
#else
  EXPECT_EXIT(interrupt_a_running_child(row),
              ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Events, Interrupt, ::testing::ValuesIn(kRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Without an interrupt the watcher changes nothing: runs go on and the process is not ended.
TEST(InterruptWatcher, LeavesAnUninterruptedRunAlone) {
  {
    InterruptWatcher watcher(run_ledger());
    const platform::OsResult<RunResult> result = run_to_completion(helper({"exit", "3"}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().exit_code, 3);
    EXPECT_FALSE(watcher.interruption().has_value());
    watcher.end_process_if_interrupted();
  }
  EXPECT_FALSE(run_ledger().interrupted());
  EXPECT_EQ(run_ledger().listed(), 0u);
}

#ifndef _WIN32
// A signal that comes just before the run's end is acted on, whether the watcher read it before
// the last check or not: the process never ends as if nothing had come.
TEST(InterruptWatcher, ASignalAtTheVeryEndStillEndsTheProcess) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      {
        InterruptWatcher watcher(run_ledger());
        ::kill(::getpid(), SIGTERM);
        watcher.end_process_if_interrupted();
      }
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "attempt " << attempt << ": wait status " << status;
  }
}

// Ignoring SIGPIPE is the suite's own business: a child still starts with it at its default.
TEST(InterruptWatcher, IgnoresSigpipeWhileItLivesAndRestoresItAfter) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
  ASSERT_NE(before.sa_handler, SIG_IGN);
  {
    InterruptWatcher watcher(run_ledger());
    struct sigaction during {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &during), 0);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The watcher blocks the signals it reads; a child started meanwhile must not inherit that mask
// (kiv could then not be interrupted) nor a signal the suite ignores, and it leads a process group
// of its own; confined (forked apart from posix_spawn) as well. glibc's posix_spawn leaves its own
// two internal signals (32 and 33, below SIGRTMIN) ignored, so only 1..31 (bits 0..30) are checked.
TEST(InterruptWatcher, ChildrenStartWithNothingBlockedOrIgnored) {
  const std::filesystem::path sandbox =
      platform::temp_directory().value() / ("interrupt-test-" + platform::random_name(8));
  ASSERT_TRUE(platform::create_private_directory(sandbox).ok());
  for (const bool confined : {false, true}) {
    SCOPED_TRACE(confined ? "confined" : "unconfined");
    InterruptWatcher watcher(run_ledger());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
    Command command("/bin/grep");
    command.arg("-E").arg("^(Pid|NSpgid|SigBlk|SigIgn):").arg("/proc/self/status");
    command.timeout(kSafetyTimeout);
    if (confined) {
      ConfineRequest request;
      request.level = ConfineLevel::kOverlayLandlock;
      request.sandbox = sandbox;
      command.confine(request);
    }
    const platform::OsResult<RunResult> result = run_to_completion(command);
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(result.ok());
    const std::string& text = result.value().stdout_bytes;
    long pid = -1;
    long group = -2;
    unsigned long long blocked = ~0ull;
    unsigned long long ignored = ~0ull;
    ASSERT_EQ(std::sscanf(text.c_str(), "Pid: %ld NSpgid: %ld SigBlk: %llx SigIgn: %llx", &pid,
                          &group, &blocked, &ignored),
              4)
        << text;
    EXPECT_EQ(group, pid) << text;
    EXPECT_EQ(blocked, 0u) << text;
    EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << text;
    if (confined) {
      EXPECT_NE(result.value().confined_level, std::optional<ConfineLevel>(ConfineLevel::kNone));
    }
  }
  platform::remove_tree(sandbox);
}
#endif

}  // namespace
}  // namespace process
