// An interrupted run: the suite built against faulty_kiv runs while two of its cases wait on a
// listener that never ends; then the suite gets a signal, as from a terminal's Ctrl-C (the whole
// foreground group) or a CI runner cancelling the job (the suite alone).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_matrix/tool_records.h"
#include "platform/os.h"
#include "process/command_line.h"

#ifndef FAULTY_SUITE_PATH
#error "FAULTY_SUITE_PATH must name the suite built against faulty_kiv"
#endif

extern char** environ;

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous bounds for a loaded machine; the run itself ends well within a second of the signal.
constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kEndBound = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);

// With two threads the two download cases pass first, then these two wait on the listener
// while the other six are still to start.
constexpr const char* kHangingCases[] = {
    "listener_emits_init_stale_signoff_status_for_stale_file",
    "scan_emits_file_drop_event",
};

struct Row {
  const char* name;
  int signal;
  bool to_group;       // the suite's whole process group, as a terminal sends Ctrl-C
  bool second_signal;  // the same signal again at once: the clean-up is cut short
  const char* signal_name;
};

const Row kRows[] = {
    {"sigint_to_group", SIGINT, true, false, "SIGINT"},
    {"sigterm_to_suite", SIGTERM, false, false, "SIGTERM"},
    {"sighup_to_suite", SIGHUP, false, false, "SIGHUP"},
    {"sigquit_to_suite", SIGQUIT, false, false, "SIGQUIT"},
    {"second_sigint_to_group", SIGINT, true, true, "SIGINT"},
};

// The suite, started in a process group of its own with its report going to a file.
class SuiteProcess {
 public:
  // `output_pipe`, when given, becomes the suite's standard output (the report) and the file
  // takes its standard error alone.
  SuiteProcess(const std::vector<std::pair<std::string, std::string>>& env_changes,
               const fs::path& report, std::optional<int> output_pipe = std::nullopt,
               std::vector<std::string> extra_args = {}) {
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    std::vector<std::string> env =
        process::apply_environment_changes(std::move(inherited), env_changes, false);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = FAULTY_SUITE_PATH;
    std::string threads_option = "--test-threads";
    std::string threads = "2";
    std::vector<char*> argv{program.data(), threads_option.data(), threads.data()};
    for (std::string& arg : extra_args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output_pipe) {
      posix_spawn_file_actions_addopen(&actions, 2, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, *output_pipe, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = -1;
  }
  SuiteProcess(const SuiteProcess&) = delete;
  SuiteProcess& operator=(const SuiteProcess&) = delete;
  // A test that failed half-way still leaves nothing running.
  ~SuiteProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The wait status once the suite has ended, or nullopt when it is still running at the bound.
  std::optional<int> wait_until(Clock::time_point bound) {
    while (!status_) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        status_ = status;
      } else if (Clock::now() >= bound) {
        break;
      } else {
        std::this_thread::sleep_for(kPoll);
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Lowers this process's core file limit to nothing while it lives; children inherit it.
class NoCoreFiles {
 public:
  NoCoreFiles() {
    if (::getrlimit(RLIMIT_CORE, &previous_) != 0) return;
    rlimit none = previous_;
    none.rlim_cur = 0;
    set_ = ::setrlimit(RLIMIT_CORE, &none) == 0;
  }
  NoCoreFiles(const NoCoreFiles&) = delete;
  NoCoreFiles& operator=(const NoCoreFiles&) = delete;
  ~NoCoreFiles() {
    if (set_) ::setrlimit(RLIMIT_CORE, &previous_);
  }

 private:
  rlimit previous_{};
  bool set_ = false;
};

std::size_t listener_runs(const fs::path& records) {
  std::size_t count = 0;
  for (const ToolRecord& record : read_tool_records(records)) {
    if (record.has_arg("listen")) ++count;
  }
  return count;
}

// Live processes (zombies aside: whoever reaps them is not ours to know) that belong to this
// test's kiv runs: in a process group one of them led, or carrying the test's own marker in
// their environment (NAME=value), as every faulty_kiv of this test and its helpers do.
std::vector<std::string> kiv_processes_left(const std::vector<ToolRecord>& runs,
                                            const std::string& marker) {
  std::vector<std::string> found;
  for (const fs::path& entry : platform::list_directory("/proc")) {
    const std::string pid = entry.filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = platform::read_file(entry / "stat");
    if (!stat.ok()) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold spaces, so read after its last ')'.
    const std::size_t after_name = stat.value().rfind(')');
    if (after_name == std::string::npos) continue;
    char state = '?';
    int parent = 0;
    int group = 0;
    if (std::sscanf(stat.value().c_str() + after_name + 1, " %c %d %d", &state, &parent, &group) !=
            3 ||
        state == 'Z') {
      continue;
    }
    bool ours = false;
    for (const ToolRecord& run : runs) ours = ours || static_cast<int>(run.pid) == group;
    const auto environment = platform::read_file(entry / "environ");
    if (environment.ok()) {
      const std::string& bytes = environment.value();
      for (std::size_t start = 0; start < bytes.size() && !ours;) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        ours = bytes.compare(start, end - start, marker) == 0;
        start = end + 1;
      }
    }
    if (ours) found.push_back(pid + " " + stat.value().substr(0, after_name + 1));
  }
  return found;
}

// The same once none is left or kEndBound has passed: a killed process may take a moment to go.
std::vector<std::string> kiv_processes_left_after_a_while(const std::vector<ToolRecord>& runs,
                                                          const std::string& marker) {
  const auto gone_bound = Clock::now() + kEndBound;
  while (!kiv_processes_left(runs, marker).empty() && Clock::now() < gone_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  return kiv_processes_left(runs, marker);
}

class Interruption : public ::testing::TestWithParam<Row> {};

TEST_P(Interruption, EndsEveryKivRemovesEverySandboxNamesTheCasesAndDiesOfTheSignal) {
  const Row& row = GetParam();
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  const fs::path report_path = scratch.path() / "report.txt";
  const std::string marker = "KIV_ENV_RECORD=" + records.string();
  // A suite ending of SIGQUIT would leave a core file behind.
  const NoCoreFiles no_core;
  SuiteProcess suite({{"TMPDIR", temp.string()},
                      {"KIV_FAULT", "listen_never_ends"},
                      {"KIV_ENV_RECORD", records.string()},
                      {"KIV_CONFINE_WRITABLE", records.string()}},
                     report_path);
  ASSERT_GT(suite.pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;

  const auto start_bound = Clock::now() + kStartBound;
  while (listener_runs(records) < 2 && Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_EQ(listener_runs(records), 2u) << "the two listener cases did not start";

  const pid_t target = row.to_group ? -suite.pid() : suite.pid();
  ASSERT_EQ(::kill(target, row.signal), 0) << std::strerror(errno);
  if (row.second_signal) {
    ASSERT_EQ(::kill(target, row.signal), 0) << std::strerror(errno);
  }
  const auto signalled = Clock::now();
  const std::optional<int> status = suite.wait_until(signalled + kEndBound);
  ASSERT_TRUE(status.has_value()) << "the suite still runs " << kEndBound.count()
                                  << " s after the signal";
  const auto took = std::chrono::duration<double>(Clock::now() - signalled).count();
  RecordProperty("seconds_to_end", std::to_string(took));

  const auto report = platform::read_file(report_path);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == row.signal)
      << "wait status " << *status << "; report:\n"
      << report.value();

  // Nothing of kiv is left (a killed process may take a moment to be gone entirely).
  const std::vector<ToolRecord> runs = read_tool_records(records);
  EXPECT_EQ(kiv_processes_left_after_a_while(runs, marker), std::vector<std::string>{});
  // No case started after the signal: the two downloads and the two listeners ran kiv, no more.
  EXPECT_EQ(runs.size(), 4u);

  if (row.second_signal) return;  // the clean-up was cut short: the report and TMPDIR may not be
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
  const std::string expected_names = std::string("\ninterrupted by ") + row.signal_name +
                                     ":\n    " + kHangingCases[0] + "\n    " + kHangingCases[1] +
                                     "\n";
  EXPECT_NE(report.value().find(expected_names), std::string::npos) << report.value();
  // The ignored cases count as ignored, though the run did not reach them.
  EXPECT_NE(report.value().find("test result: interrupted. 2 passed; 0 failed; 4 ignored; 0 "
                                "measured; 0 filtered out; 2 interrupted; 2 not started;"),
            std::string::npos)
      << report.value();
  for (const char* name : kHangingCases) {
    EXPECT_NE(report.value().find(std::string("test ") + name + " ... interrupted\n"),
              std::string::npos)
        << report.value();
  }
}

// A kiv that leaves hundreds of helpers in sessions of their own with no environment at all (so
// only their descent tells whose they are) and exits: a SIGTERM while the suite looks for them
// and ends them still ends the suite within the bound, and none of them is left.
TEST(Interruption, EndsTheSuiteWhileItEndsHundredsOfLeftovers) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path marks = scratch.subdir("marks");
  // A sleep of this length is one of this test's helpers, whatever else runs.
  const std::string length = "600." + std::to_string(::getpid());
  constexpr int kHelpers = 400;
  const fs::path kiv = scratch.path() / "kiv";
  // Only the case's first kiv run leaves helpers; the mark says when all have been started.
  const std::string script = "#!/bin/sh\n[ -e '" + marks.string() + "/started' ] && exit 0\n" +
                             ": > '" + marks.string() + "/started'\ni=0\nwhile [ $i -lt " +
                             std::to_string(kHelpers) + " ]; do\n  env -i /usr/bin/setsid " +
                             "/bin/sleep " + length + " </dev/null >/dev/null 2>&1 &\n" +
                             "  i=$((i + 1))\ndone\n: > '" + marks.string() + "/all'\nexit 0\n";
  ASSERT_TRUE(platform::write_file(kiv, script).ok());
  fs::permissions(kiv, fs::perms::owner_all);
  const auto helper_pids = [&length] {
    std::vector<pid_t> pids;
    for (const fs::path& entry : platform::list_directory("/proc")) {
      const auto command = platform::read_file(entry / "cmdline");
      if (command.ok() && command.value().find(length) != std::string::npos) {
        pids.push_back(static_cast<pid_t>(std::atoi(entry.filename().c_str())));
      }
    }
    return pids;
  };
  const auto helpers = [&helper_pids] { return helper_pids().size(); };
  // Whatever this test's end, none of them outlives it.
  const std::shared_ptr<void> reaper(nullptr, [&helper_pids](void*) {
    for (const pid_t pid : helper_pids()) ::kill(pid, SIGKILL);
  });
  SuiteProcess suite({{"TMPDIR", temp.string()},
                      {"KIV_EXECUTABLE", kiv.string()},
                      {"KIV_CONFINE_WRITABLE", marks.string()}},
                     scratch.path() / "report.txt", std::nullopt,
                     {"--exact", "psyche_download_appends_pending_commune"});
  ASSERT_GT(suite.pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;
  const auto start_bound = Clock::now() + 2 * kStartBound;
  while (!fs::exists(marks / "all") && Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_TRUE(fs::exists(marks / "all")) << "kiv did not start its helpers";
  // kiv is exiting: the suite is about to look for its leftovers, or at them.
  const std::size_t left = helpers();
  ASSERT_EQ(::kill(suite.pid(), SIGTERM), 0);
  const auto signalled = Clock::now();
  const std::optional<int> status = suite.wait_until(signalled + kEndBound);
  ASSERT_TRUE(status.has_value()) << "the suite still runs " << kEndBound.count()
                                  << " s after the signal, with " << left << " helpers left then";
  RecordProperty("helpers_at_the_signal", std::to_string(left));
  RecordProperty("seconds_to_end",
                 std::to_string(std::chrono::duration<double>(Clock::now() - signalled).count()));
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
  const auto gone_bound = Clock::now() + kEndBound;
  while (helpers() != 0 && Clock::now() < gone_bound) std::this_thread::sleep_for(kPoll);
  EXPECT_EQ(helpers(), 0u);
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
}

// The report's reader goes away (`suite | head`) while two cases wait on kiv runs that never end:
// the suite ends them, removes the sandboxes and dies of SIGPIPE, as a writer to a closed pipe
// does, without waiting for the time-outs.
TEST(ReportReaderGone, EndsEveryKivRemovesEverySandboxAndDiesOfSigpipe) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  const std::string marker = "KIV_ENV_RECORD=" + records.string();
  std::array<int, 2> report{-1, -1};
  ASSERT_EQ(::pipe2(report.data(), O_CLOEXEC), 0);
  std::optional<SuiteProcess> suite;
  suite.emplace(
      std::vector<std::pair<std::string, std::string>>{{"TMPDIR", temp.string()},
                                                       {"KIV_FAULT", "listen_never_ends"},
                                                       {"KIV_ENV_RECORD", records.string()},
                                                       {"KIV_CONFINE_WRITABLE", records.string()}},
      scratch.path() / "stderr.txt", report[1], std::vector<std::string>{"--format", "json"});
  ::close(report[1]);
  ASSERT_GT(suite->pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;

  const auto start_bound = Clock::now() + kStartBound;
  while (listener_runs(records) < 2 && Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_EQ(listener_runs(records), 2u) << "the two listener cases did not start";
  // What `head -n 1` does: it reads a little and leaves.
  char first[64];
  EXPECT_GT(::read(report[0], first, sizeof first), 0);
  ::close(report[0]);
  const auto closed = Clock::now();
  const std::optional<int> status = suite->wait_until(closed + kEndBound);
  ASSERT_TRUE(status.has_value()) << "the suite still runs " << kEndBound.count()
                                  << " s after its report's reader went away";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << "wait status " << *status;

  const std::vector<ToolRecord> runs = read_tool_records(records);
  EXPECT_EQ(kiv_processes_left_after_a_while(runs, marker), std::vector<std::string>{});
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
  EXPECT_EQ(runs.size(), 4u);
}

// A kiv that leaves a process behind and exits: in its group, or a daemon in a session of its
// own. The run passes, each of those processes is named in a warning and none outlives the suite.
class LeftBehind : public ::testing::TestWithParam<const char*> {};

TEST_P(LeftBehind, EndsAndNamesEveryProcessKivLeftRunning) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  const fs::path report_path = scratch.path() / "report.txt";
  const std::string marker = "KIV_ENV_RECORD=" + records.string();
  SuiteProcess suite({{"TMPDIR", temp.string()},
                      {"KIV_FAULT", GetParam()},
                      {"KIV_ENV_RECORD", records.string()},
                      {"KIV_CONFINE_WRITABLE", records.string()}},
                     report_path);
  ASSERT_GT(suite.pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;
  const std::optional<int> status = suite.wait_until(Clock::now() + kStartBound);
  ASSERT_TRUE(status.has_value()) << "the suite did not end";
  const auto report = platform::read_file(report_path);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report.value();

  // Everything was ended before the suite ended; the bound only allows for a loaded machine, far
  // below the helpers' own minute.
  const std::vector<ToolRecord> runs = read_tool_records(records);
  EXPECT_EQ(kiv_processes_left_after_a_while(runs, marker), std::vector<std::string>{});
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
  std::size_t warnings = 0;
  const std::string warning = "kiv left 1 process running after it ended: ";
  for (std::size_t at = report.value().find(warning); at != std::string::npos;
       at = report.value().find(warning, at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, runs.size()) << report.value();
  EXPECT_EQ(runs.size(), 6u);
}

// A suite killed outright (SIGKILL: an OOM kill, a CI job's hard stop) while its kiv runs hang,
// each with a helper in its group and a daemon in a session of its own: its watchdog ends them all
// and removes its sandboxes. A second suite running beside it, the same way, is left alone.
TEST(SuiteKilledOutright, LeavesNothingOfItsRunAndLeavesASecondSuiteAlone) {
  struct Run {
    ScratchDir scratch;
    fs::path temp = scratch.subdir("temp");
    fs::path records = scratch.subdir("records");
    std::string marker = "KIV_ENV_RECORD=" + records.string();
    std::optional<SuiteProcess> suite;

    void start() {
      suite.emplace(
          std::vector<std::pair<std::string, std::string>>{
              {"TMPDIR", temp.string()},
              {"KIV_FAULT", "listen_never_ends_leaving_helpers"},
              {"KIV_ENV_RECORD", records.string()},
              {"KIV_CONFINE_WRITABLE", records.string()}},
          scratch.path() / "report.txt");
    }
    std::size_t alive() const {
      return kiv_processes_left(read_tool_records(records), marker).size();
    }
  };
  // The two hanging listeners, their helpers and their daemons.
  constexpr std::size_t kHanging = 6;
  Run killed;
  Run beside;
  killed.start();
  beside.start();
  ASSERT_GT(killed.suite->pid(), 0);
  ASSERT_GT(beside.suite->pid(), 0);
  const auto start_bound = Clock::now() + kStartBound;
  while ((listener_runs(killed.records) < 2 || listener_runs(beside.records) < 2 ||
          killed.alive() < kHanging || beside.alive() < kHanging) &&
         Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_GE(killed.alive(), kHanging) << "the hanging cases did not start";
  ASSERT_GE(beside.alive(), kHanging) << "the hanging cases did not start";
  const std::size_t beside_alive = beside.alive();

  ASSERT_EQ(::kill(killed.suite->pid(), SIGKILL), 0) << std::strerror(errno);
  const auto killed_at = Clock::now();
  const std::optional<int> status = killed.suite->wait_until(killed_at + kEndBound);
  ASSERT_TRUE(status.has_value() && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  const auto gone_bound = Clock::now() + kEndBound;
  while ((killed.alive() != 0 || !entries_of(killed.temp).empty()) && Clock::now() < gone_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  RecordProperty("seconds_to_clean",
                 std::to_string(std::chrono::duration<double>(Clock::now() - killed_at).count()));
  EXPECT_EQ(kiv_processes_left(read_tool_records(killed.records), killed.marker),
            std::vector<std::string>{});
  EXPECT_EQ(entries_of(killed.temp), std::vector<std::string>{});

  EXPECT_EQ(beside.alive(), beside_alive);
  // Each confined run's capture lies beside its sandbox.
  const std::vector<std::string> beside_entries = entries_of(beside.temp);
  EXPECT_EQ(std::count_if(beside_entries.begin(), beside_entries.end(),
                          [](const std::string& name) {
                            return name.find(".outside-") == std::string::npos;
                          }),
            2)
      << "the second suite's two hanging sandboxes";
  // The second suite, interrupted, still cleans up after itself.
  ASSERT_EQ(::kill(beside.suite->pid(), SIGTERM), 0);
  EXPECT_TRUE(beside.suite->wait_until(Clock::now() + kEndBound).has_value());
  const auto beside_bound = Clock::now() + kEndBound;
  while (beside.alive() != 0 && Clock::now() < beside_bound) std::this_thread::sleep_for(kPoll);
  EXPECT_EQ(beside.alive(), 0u);
  EXPECT_EQ(entries_of(beside.temp), std::vector<std::string>{});
}

// A process started beside the suite, in a session of its own, ended when the test is done.
class Bystander {
 public:
  Bystander(std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  ~Bystander() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  // Still running: not ended, so not yet ours to reap.
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> environment_with(std::string entry) {
  std::vector<std::string> env;
  for (char** at = environ; *at != nullptr; ++at) env.emplace_back(*at);
  env.push_back(std::move(entry));
  return env;
}

// The environment a live process runs with, each NAME=value entry, those starting with `except`
// left out.
std::vector<std::string> environment_of(pid_t pid, const std::string& except) {
  std::vector<std::string> env;
  const auto bytes = platform::read_file("/proc/" + std::to_string(pid) + "/environ");
  if (!bytes.ok()) return env;
  for (std::size_t start = 0; start < bytes.value().size();) {
    const std::size_t end = std::min(bytes.value().find('\0', start), bytes.value().size());
    std::string entry = bytes.value().substr(start, end - start);
    if (!entry.starts_with(except)) env.push_back(std::move(entry));
    start = end + 1;
  }
  return env;
}

// Processes beside a killed suite that only look like its runs' stay: a command run from a shell
// in a live sandbox (its PWD there), and, as root, another user's process carrying a run's very
// environment. What the runs left is ended all the same.
TEST(SuiteKilledOutright, LeavesProcessesThatAreNotItsRunsAlone) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  const std::string marker = "KIV_ENV_RECORD=" + records.string();
  SuiteProcess suite({{"TMPDIR", temp.string()},
                      {"KIV_FAULT", "listen_never_ends_leaving_helpers"},
                      {"KIV_ENV_RECORD", records.string()},
                      {"KIV_CONFINE_WRITABLE", records.string()}},
                     scratch.path() / "report.txt");
  ASSERT_GT(suite.pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;
  const auto start_bound = Clock::now() + kStartBound;
  while (listener_runs(records) < 2 && Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_EQ(listener_runs(records), 2u) << "the two listener cases did not start";
  std::optional<ToolRecord> listener;
  for (const ToolRecord& run : read_tool_records(records)) {
    if (run.has_arg("listen")) listener = run;
  }
  const std::optional<std::string> sandbox = listener->variable("HOME");
  ASSERT_TRUE(sandbox.has_value());

  std::vector<std::unique_ptr<Bystander>> bystanders;
  bystanders.push_back(std::make_unique<Bystander>(std::vector<std::string>{"/bin/sleep", "300"},
                                                   environment_with("PWD=" + *sandbox + "/work")));
  const bool as_root = ::geteuid() == 0 && fs::exists("/usr/bin/setpriv");
  if (as_root) {
    bystanders.push_back(std::make_unique<Bystander>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/bin/sleep", "300"},
        environment_of(static_cast<pid_t>(listener->pid), "KIV_ENV_RECORD=")));
  }
  for (const auto& bystander : bystanders) ASSERT_GT(bystander->pid(), 0);
  // Past setpriv's change of user, which happens before its exec of sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  ASSERT_EQ(::kill(suite.pid(), SIGKILL), 0) << std::strerror(errno);
  ASSERT_TRUE(suite.wait_until(Clock::now() + kEndBound).has_value());
  EXPECT_EQ(kiv_processes_left_after_a_while(read_tool_records(records), marker),
            std::vector<std::string>{});
  const auto gone_bound = Clock::now() + kEndBound;
  while (!entries_of(temp).empty() && Clock::now() < gone_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
  EXPECT_TRUE(bystanders[0]->alive()) << "a command run from a live sandbox was ended";
  if (as_root) {
    EXPECT_TRUE(bystanders[1]->alive()) << "another user's process was ended";
  }
}

// The watchdog gone mid-run (stopped, so that its socket fills; or killed): the run never waits
// on it, goes on to its end and says once that it has no watchdog any more.
struct WatchdogRow {
  const char* name;
  int signal;
  const char* warning;
};

const WatchdogRow kWatchdogRows[] = {
    {"stopped", SIGSTOP, ") stopped taking messages and was ended: "},
    {"killed", SIGKILL, ") has ended: "},
};

// The suite's watchdog: its child by that name; 0 when there is none (yet).
pid_t watchdog_of(pid_t suite) {
  const std::string self = std::to_string(suite);
  const auto children = platform::read_file("/proc/" + self + "/task/" + self + "/children");
  if (!children.ok()) return 0;
  std::istringstream pids(children.value());
  for (pid_t pid = 0; pids >> pid;) {
    const auto comm = platform::read_file("/proc/" + std::to_string(pid) + "/comm");
    if (comm.ok() && comm.value() == "suite-watchdog\n") return pid;
  }
  return 0;
}

class WatchdogGone : public ::testing::TestWithParam<WatchdogRow> {};

TEST_P(WatchdogGone, TheRunGoesOnToItsEndAndSaysSoOnce) {
  const WatchdogRow& row = GetParam();
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path report_path = scratch.path() / "report.txt";
  // Far more runs than a stopped watchdog's socket takes messages of.
  SuiteProcess suite(
      {{"TMPDIR", temp.string()}, {"KIV_FAULT", ""}}, report_path, std::nullopt,
      {"--exact", "psyche_download_appends_pending_commune", "--stress-count", "400"});
  ASSERT_GT(suite.pid(), 0) << "cannot start " << FAULTY_SUITE_PATH;
  pid_t watchdog = 0;
  const auto start_bound = Clock::now() + kStartBound;
  while ((watchdog = watchdog_of(suite.pid())) == 0 && Clock::now() < start_bound) {
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_GT(watchdog, 0) << "no watchdog";
  ASSERT_EQ(::kill(watchdog, row.signal), 0) << std::strerror(errno);

  const std::optional<int> status = suite.wait_until(Clock::now() + 4 * kStartBound);
  if (!status) ::kill(watchdog, SIGKILL);  // what a suite blocked on it needs to go on
  ASSERT_TRUE(status.has_value()) << "the suite did not end";
  const auto report = platform::read_file(report_path);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report.value();
  const std::string warning =
      "warning: the suite's watchdog (pid " + std::to_string(watchdog) + row.warning;
  std::size_t warnings = 0;
  for (std::size_t at = report.value().find(warning); at != std::string::npos;
       at = report.value().find(warning, at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << report.value();
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
  EXPECT_NE(::kill(watchdog, 0), 0) << "the watchdog still exists";
}

INSTANTIATE_TEST_SUITE_P(Ways, WatchdogGone, ::testing::ValuesIn(kWatchdogRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

INSTANTIATE_TEST_SUITE_P(Faults, LeftBehind,
                         ::testing::Values("leaves_helper_holding_output", "leaves_daemon"));

INSTANTIATE_TEST_SUITE_P(Signals, Interruption, ::testing::ValuesIn(kRows),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

}  // namespace
}  // namespace fault_matrix
