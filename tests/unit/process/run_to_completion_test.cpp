#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "process/process.h"
#include "process/run_ledger.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iterator>
#endif

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far longer than any case needs: reaching it means the runner hung, and shows as a failure.
constexpr Timeout kSafetyTimeout{120, 0};
// Room for a loaded two-core machine in bounds that prove something did not hang.
constexpr milliseconds kSlack{10'000};

std::filesystem::path helper_path() { return platform::path_from_utf8(CHILD_HELPER_PATH); }

Command helper(std::vector<std::string> args) {
  Command command(helper_path());
  for (std::string& a : args) command.arg(std::move(a));
  command.timeout(kSafetyTimeout);
  return command;
}

// Runs the command; a start error fails the test and yields an empty result.
RunResult run(const Command& command) {
  platform::OsResult<RunResult> result = run_to_completion(command);
  EXPECT_TRUE(result.ok()) << platform::debug_string(result.error());
  return result.ok() ? std::move(result).value() : RunResult{};
}

void expect_clean_exit(const RunResult& result, int code) {
  EXPECT_EQ(result.exit_code, code);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, std::nullopt);
  EXPECT_FALSE(result.output_incomplete);
}

// The number after `key=` in the text, or -1.
long number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 1);
}

// Bytes that differ from the helper's pattern, which it writes from the start of each stream.
std::size_t pattern_mismatches(const std::string& bytes, bool is_stderr) {
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<char>((i + (is_stderr ? 128 : 0)) % 251)) ++wrong;
  }
  return wrong;
}

class ScratchDirectory {
 public:
  ScratchDirectory() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = platform::temp_directory().value() /
            platform::path_from_utf8(std::string("process test ") + test->name() + " \xC3\xBC " +
                                     std::to_string(platform::current_process_id()));
    platform::remove_tree(path_);
    EXPECT_TRUE(platform::create_private_directory(path_).ok()) << platform::path_text(path_);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory() { platform::remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void set_parent_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::multimap<std::string, std::string> parse_environment(const std::string& lines) {
  std::multimap<std::string, std::string> variables;
  std::size_t start = 0;
  for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string entry = lines.substr(start, end - start);
    const std::size_t equals = entry.find('=', 1);
    variables.emplace(entry.substr(0, equals),
                      equals == std::string::npos ? "" : entry.substr(equals + 1));
  }
  return variables;
}

#ifndef _WIN32
// Orphaned grandchildren come to this process instead of init (which here does not reap), so
// the tests can see how they ended and leave no zombies behind.
class RunToCompletion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

// Waits (bounded) for a descendant that should be dying and returns its wait status.
std::optional<int> reap_descendant(pid_t pid) {
  const auto deadline = Clock::now() + kSlack;
  while (Clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return std::nullopt;
}

// The runner reaps what it ended of a child's tree once it came to this process; what is left
// to reap here must have died of SIGKILL.
void expect_killed(pid_t pid) {
  const std::optional<int> status = reap_descendant(pid);
  if (!status) {
    ASSERT_NE(::kill(pid, 0), 0) << "process " << pid << " still running";
    return;
  }
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;
}

// What the runner names for a grandchild of child_helper, which runs "sleep 60000".
std::vector<LeftProcess> left_grandchild(long pid) {
  return {LeftProcess{static_cast<int>(pid), helper_path().string() + " sleep 60000"}};
}

void expect_group_gone(pid_t group) {
  errno = 0;
  EXPECT_EQ(::kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "process group " << group << " still has members";
}
#else
using RunToCompletion = ::testing::Test;

// The job's termination gives every process in it exit code 1.
void expect_killed(long pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(pid));
  if (process == nullptr) return;  // already gone
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(kSlack.count()));
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "process " << pid << " still running";
  EXPECT_EQ(code, 1u);
}
#endif

TEST_F(RunToCompletion, PassesTheExitCodeThrough) {
  for (const int code : {0, 3, 101, 255}) {
    // No time-out here: the plain wait must work as well.
    Command command(helper_path());
    command.arg("exit").arg(std::to_string(code));
    const RunResult result = run(command);
    expect_clean_exit(result, code);
    EXPECT_EQ(result.stdout_bytes, "");
    EXPECT_EQ(result.stderr_bytes, "");
  }
}

TEST_F(RunToCompletion, AppliesEnvironmentChangesToTheInheritedEnvironment) {
  set_parent_variable("PROCESS_TEST_REPLACED", "parent");
  set_parent_variable("Process_Test_Spelling", "parent");
  set_parent_variable("PROCESS_TEST_KEPT", "kept value");
  const std::string guard = R"(1=a;b "q" \x)";
  const std::string vrk_home = "/tmp/home with space \xC3\xBC";
  const RunResult result = run(helper({"environment"})
                                   .env("HOME", "/h")
                                   .env("USERPROFILE", R"(C:\Users\me)")
                                   .env("VRK_HOME", vrk_home)
                                   .env("VRK_TRAMPOLINE_GUARD", "first")
                                   .env("VRK_TRAMPOLINE_GUARD", guard)
                                   .env("PROCESS_TEST_REPLACED", "child")
                                   .env("PROCESS_TEST_SPELLING", "child"));
  expect_clean_exit(result, 0);
  const auto variables = parse_environment(result.stdout_bytes);
  const auto only = [&](const std::string& name) -> std::string {
    EXPECT_EQ(variables.count(name), 1u) << name;
    const auto found = variables.find(name);
    return found == variables.end() ? "<missing>" : found->second;
  };
  EXPECT_EQ(only("HOME"), "/h");
  EXPECT_EQ(only("USERPROFILE"), R"(C:\Users\me)");
  EXPECT_EQ(only("VRK_HOME"), vrk_home);
  EXPECT_EQ(only("VRK_TRAMPOLINE_GUARD"), guard);
  EXPECT_EQ(only("PROCESS_TEST_REPLACED"), "child");
  EXPECT_EQ(only("PROCESS_TEST_KEPT"), "kept value");
  EXPECT_EQ(only("PROCESS_TEST_SPELLING"), "child");
#ifdef _WIN32
  // Names ignore case: the parent's spelling must not survive beside the new one.
  EXPECT_EQ(variables.count("Process_Test_Spelling"), 0u);
#else
  EXPECT_EQ(only("Process_Test_Spelling"), "parent");
#endif
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(only("PATH"), path);
}

TEST_F(RunToCompletion, StartsInTheWorkingDirectoryAndFindsARelativeProgramFromOurs) {
  ScratchDirectory dir;
  const std::filesystem::path relative_program =
      std::filesystem::relative(helper_path(), std::filesystem::current_path());
  ASSERT_TRUE(relative_program.is_relative());
  Command command(relative_program);
  command.arg("cwd").current_dir(dir.path()).timeout(kSafetyTimeout);
  const RunResult result = run(command);
  expect_clean_exit(result, 0);
  ASSERT_FALSE(result.stdout_bytes.empty());
  const std::string printed = result.stdout_bytes.substr(0, result.stdout_bytes.size() - 1);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(platform::path_from_utf8(printed), dir.path(), error))
      << printed << " vs " << platform::path_text(dir.path()) << " " << error.message();
}

// More than any pipe buffer on both streams at once: a runner that drains them one after the
// other deadlocks (then times out), one that mixes them up fails the pattern check.
TEST_F(RunToCompletion, DrainsLargeOutputOnBothStreams) {
  constexpr std::size_t kBytes = 4 * 1024 * 1024;
  const RunResult result = run(helper({"flood", std::to_string(kBytes)}));
  expect_clean_exit(result, 0);
  for (const bool is_stderr : {false, true}) {
    const std::string& bytes = is_stderr ? result.stderr_bytes : result.stdout_bytes;
    ASSERT_EQ(bytes.size(), kBytes) << (is_stderr ? "stderr" : "stdout");
    EXPECT_EQ(pattern_mismatches(bytes, is_stderr), 0u) << (is_stderr ? "stderr" : "stdout");
  }
}

// Past the limit an output is read on, so the child is not blocked, and dropped: what is kept is
// the output's beginning, and the result says that the rest was cut.
TEST_F(RunToCompletion, KeepsEachOutputUpToTheCaptureLimit) {
  constexpr std::size_t kBytes = 300'000;  // several pipe buffers
  struct Case {
    std::size_t limit;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {0, true},          {1, true},       {100'000, true},
      {kBytes - 1, true}, {kBytes, false}, {kBytes + 1, false},
  };
  for (const Case& c : cases) {
    const RunResult result = run(helper({"flood", std::to_string(kBytes)}).capture_limit(c.limit));
    expect_clean_exit(result, 0);
    for (const bool is_stderr : {false, true}) {
      const std::string& bytes = is_stderr ? result.stderr_bytes : result.stdout_bytes;
      const std::string what =
          std::string(is_stderr ? "stderr" : "stdout") + " with limit " + std::to_string(c.limit);
      EXPECT_EQ(bytes.size(), std::min(c.limit, kBytes)) << what;
      EXPECT_EQ(pattern_mismatches(bytes, is_stderr), 0u) << what;
      EXPECT_LE(bytes.capacity(), std::max(c.limit, std::string().capacity())) << what;
      EXPECT_EQ(is_stderr ? result.stderr_truncated : result.stdout_truncated, c.truncated) << what;
    }
  }
}

// A child printing without end is ended at the time-out with bounded memory, however much it
// wrote.
TEST_F(RunToCompletion, EndsAChildThatPrintsWithoutEndAtTheTimeOutKeepingOnlyTheLimit) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const RunResult result = run(helper({"yes"}).capture_limit(kLimit).timeout(Timeout{2, 0}));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(result.output_incomplete);
  ASSERT_EQ(result.stdout_bytes.size(), kLimit);
  EXPECT_LE(result.stdout_bytes.capacity(), kLimit);
  EXPECT_EQ(pattern_mismatches(result.stdout_bytes, false), 0u);
  EXPECT_TRUE(result.stdout_truncated);
  EXPECT_EQ(result.stderr_bytes, "");
  EXPECT_FALSE(result.stderr_truncated);
}

TEST_F(RunToCompletion, KeepsTheDefaultLimitOfAnOutput) {
  const RunResult result = run(helper({"yes", std::to_string(kDefaultCaptureLimit + 1)}));
  expect_clean_exit(result, 0);
  EXPECT_EQ(result.stdout_bytes.size(), kDefaultCaptureLimit);
  EXPECT_LE(result.stdout_bytes.capacity(), kDefaultCaptureLimit);
  EXPECT_TRUE(result.stdout_truncated);
  EXPECT_FALSE(result.stderr_truncated);
}

// Some runtimes write zero bytes now and then; that is not the end of the output.
TEST_F(RunToCompletion, ReadsOnAfterAZeroLengthWrite) {
  const RunResult result = run(helper({"pieces", "before", "after"}));
  expect_clean_exit(result, 0);
  EXPECT_EQ(result.stdout_bytes, "beforeafter");
  EXPECT_EQ(result.stderr_bytes, "beforeafter");
}

// The start by the wall clock, and the first byte of each output timed from it: a child that
// sleeps before it prints shows the sleep; a stream it never writes on has no first byte.
TEST_F(RunToCompletion, TimesTheStartAndTheFirstByteOfEachOutput) {
  const auto before = std::chrono::system_clock::now();
  const RunResult slept = run(helper({"sleep", "300"}));
  const auto after = std::chrono::system_clock::now();
  expect_clean_exit(slept, 0);
  EXPECT_GE(slept.started_wall, before);
  EXPECT_LE(slept.started_wall, after);
  ASSERT_TRUE(slept.stdout_first_byte.has_value());
  EXPECT_GE(*slept.stdout_first_byte, std::chrono::milliseconds(300));
  EXPECT_FALSE(slept.stderr_first_byte.has_value());

  const RunResult pieces = run(helper({"pieces", "before", "after"}));
  ASSERT_TRUE(pieces.stdout_first_byte.has_value());
  ASSERT_TRUE(pieces.stderr_first_byte.has_value());
  EXPECT_LT(*pieces.stdout_first_byte, *slept.stdout_first_byte);
}

TEST_F(RunToCompletion, GivesStandardInputItsDataOrAnImmediateEnd) {
  std::string large(1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 256);
  struct Case {
    std::string what;
    std::optional<std::string> data;
  };
  const std::vector<Case> cases = {
      {"no data", std::nullopt},
      {"empty data", std::string()},
      {"small data", std::string("line\r\n\0end", 11)},
      {"more than a pipe holds", large},
  };
  for (const Case& c : cases) {
    Command command = helper({"stdin"});
    if (c.data) command.stdin_data(*c.data);
    const RunResult result = run(command);
    expect_clean_exit(result, 0);
    const std::string expected = c.data.value_or("");
    EXPECT_TRUE(result.stdout_bytes == expected)
        << c.what << ": got " << result.stdout_bytes.size() << " bytes";
    EXPECT_EQ(result.stderr_bytes, std::to_string(expected.size()) + "\n") << c.what;
  }
}

// Writing to a child that never reads must neither block the run nor kill us with SIGPIPE.
TEST_F(RunToCompletion, IgnoresStandardInputTheChildNeverReads) {
  const RunResult result = run(helper({"exit", "7"}).stdin_data(std::string(4 * 1024 * 1024, 'x')));
  expect_clean_exit(result, 7);
}

TEST_F(RunToCompletion, PassesArgumentsByteForByte) {
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "",
                                         R"(say "hi")",
                                         R"(")",
                                         R"(trailing\)",
                                         R"(a\\b)",
                                         R"(\\")",
                                         "tab\tin",
                                         "line\nbreak",
                                         "  padded  ",
                                         "%PATH%",
                                         "$HOME",
                                         "*",
                                         "^&|<>;",
                                         "'single'",
                                         "h\xC3\xA9llo \xE2\x9C\x93 \xE6\x97\xA5"};
  std::vector<std::string> argv = {"args"};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult result = run(helper(argv));
  expect_clean_exit(result, 0);
  std::string expected;
  for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(result.stdout_bytes, expected);
}

TEST_F(RunToCompletion, EndsTheWholeTreeAtTheTimeOut) {
  const auto start = Clock::now();
  const RunResult result = run(helper({"forever", "tree"}).timeout(Timeout{1, 0}));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, std::nullopt);
  EXPECT_FALSE(result.output_incomplete);
  EXPECT_GE(elapsed, milliseconds(1000));
  EXPECT_LT(elapsed, milliseconds(1000) + kSlack);
  // What was written before the time-out is kept.
  EXPECT_NE(result.stdout_bytes.find("pid="), std::string::npos) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, "waiting\n");
  const long child = number_after(result.stdout_bytes, "pid");
  const long grandchild = number_after(result.stdout_bytes, "grandchild");
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
#ifndef _WIN32
  expect_killed(static_cast<pid_t>(grandchild));
  expect_group_gone(static_cast<pid_t>(child));
#else
  expect_killed(grandchild);
#endif
}

TEST(TimeoutTest, TotalMillisSaturatesInsteadOfWrapping) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    Timeout timeout;
    std::uint64_t millis;
  };
  const std::vector<Case> cases = {
      {{0, 0}, 0},
      {{1, 999'999}, 1000},
      {{2, 500'000'000}, 2500},
      {{0, 4'294'967'295u}, 4294},
      {{kMost / 1000 - 5, 0}, (kMost / 1000 - 5) * 1000},
      // Multiplied first, this one wraps to 384 ms.
      {{kMost / 1000 + 1, 0}, kMost},
      {{kMost, 999'999'999}, kMost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.timeout.total_millis(), c.millis) << c.timeout.seconds << "s " << c.timeout.nanos;
  }
}

// A time-out too long to represent means none, not a short one after wrapping.
TEST_F(RunToCompletion, AHugeTimeOutMeansNone) {
  constexpr std::uint64_t kWrapsTo384Millis = std::numeric_limits<std::uint64_t>::max() / 1000 + 1;
  const RunResult result = run(helper({"sleep", "1000"}).timeout(Timeout{kWrapsTo384Millis, 0}));
  expect_clean_exit(result, 0);
  EXPECT_EQ(result.stdout_bytes, "slept\n");
}

TEST_F(RunToCompletion, TimeOutOfSubSecondNanosIsHonoured) {
  const auto start = Clock::now();
  const RunResult result = run(helper({"forever"}).timeout(Timeout{0, 300'000'000}));
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.timed_out);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(300) + kSlack);
}

// A grandchild that keeps the output pipes must not hold the run after the child has ended.
TEST_F(RunToCompletion, ReturnsWhenTheChildEndsWhileAGrandchildHoldsItsOutput) {
  Command command(helper_path());
  command.arg("grandchild");
  const auto start = Clock::now();
  const RunResult result = run(command);
  const auto elapsed = Clock::now() - start;
  expect_clean_exit(result, 0);
  // The grandchild sleeps a minute; the run must not wait for it.
  EXPECT_LT(elapsed, kSlack);
  const long grandchild = number_after(result.stdout_bytes, "grandchild");
  ASSERT_GT(grandchild, 0) << result.stdout_bytes;
#ifndef _WIN32
  EXPECT_EQ(result.left_running, left_grandchild(grandchild));
  expect_killed(static_cast<pid_t>(grandchild));
#else
  expect_killed(grandchild);
#endif
}

#ifdef _WIN32
// The job allows no breakaway: a grandchild asking to start outside it is refused, and the one
// started inside ends with the tree.
TEST_F(RunToCompletion, RefusesABreakawayFromTheJobAndEndsTheTree) {
  const RunResult result = run(helper({"breakaway"}));
  expect_clean_exit(result, 0);
  const long away = number_after(result.stdout_bytes, "breakaway");
  const long grandchild = number_after(result.stdout_bytes, "grandchild");
  EXPECT_EQ(away, -static_cast<long>(ERROR_ACCESS_DENIED)) << result.stdout_bytes;
  ASSERT_GT(grandchild, 0) << result.stdout_bytes;
  if (away > 0) expect_killed(away);
  expect_killed(grandchild);
}
#endif

#ifndef _WIN32
// A process that left the child's group, in a session of its own, is found once the child has
// ended, named and ended: the output is complete.
TEST_F(RunToCompletion, EndsAndNamesAProcessThatLeftTheTree) {
  const auto start = Clock::now();
  const RunResult result = run(helper({"escape"}));
  const auto elapsed = Clock::now() - start;
  const long escaped = number_after(result.stdout_bytes, "grandchild");
  ASSERT_GT(escaped, 0) << result.stdout_bytes;
  EXPECT_EQ(result.left_running, left_grandchild(escaped));
  expect_killed(static_cast<pid_t>(escaped));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.output_incomplete);
  EXPECT_LT(elapsed, kSlack);
}

// An orphan that another live run could have started as well is left to that run: the first
// run stops reading after a short grace and names nothing, the other ends and names it.
TEST_F(RunToCompletion, LeavesAnOrphanThatAnotherLiveRunMayOwnToThatRun) {
  std::optional<platform::OsResult<RunResult>> other;
  std::thread other_run([&other] {
    other.emplace(run_to_completion(helper({"forever"}).timeout(Timeout{3, 0})));
  });
  const auto bound = Clock::now() + kSlack;
  while (run_ledger().listed() == 0 && Clock::now() < bound) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The other child's start is read in clock ticks: one apart, the escape came surely later.
  std::this_thread::sleep_for(milliseconds(50));
  const RunResult first = run(helper({"escape"}));
  other_run.join();
  const long escaped = number_after(first.stdout_bytes, "grandchild");
  ASSERT_GT(escaped, 0) << first.stdout_bytes;
  EXPECT_EQ(first.left_running, std::vector<LeftProcess>{});
  EXPECT_TRUE(first.output_incomplete);
  ASSERT_TRUE(other.has_value() && other->ok());
  EXPECT_TRUE(other->value().timed_out);
  EXPECT_EQ(other->value().left_running, left_grandchild(escaped));
  expect_killed(static_cast<pid_t>(escaped));
}

// Environment changes tell runs apart: an orphan carrying only the first run's is the first
// run's even while another run lives.
TEST_F(RunToCompletion, AnOrphanCarryingARunsEnvironmentIsThatRuns) {
  std::optional<platform::OsResult<RunResult>> other;
  std::thread other_run([&other] {
    other.emplace(
        run_to_completion(helper({"forever"}).env("RUN_MARK", "other").timeout(Timeout{3, 0})));
  });
  const auto bound = Clock::now() + kSlack;
  while (run_ledger().listed() == 0 && Clock::now() < bound) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::this_thread::sleep_for(milliseconds(50));
  const RunResult first = run(helper({"escape"}).env("RUN_MARK", "first"));
  const long escaped = number_after(first.stdout_bytes, "grandchild");
  ASSERT_GT(escaped, 0) << first.stdout_bytes;
  EXPECT_EQ(first.left_running, left_grandchild(escaped));
  EXPECT_FALSE(first.output_incomplete);
  other_run.join();
  ASSERT_TRUE(other.has_value() && other->ok());
  EXPECT_EQ(other->value().left_running, std::vector<LeftProcess>{});
  expect_killed(static_cast<pid_t>(escaped));
}

std::atomic<int> handled_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A handled signal arriving again and again while the runner waits must not start the time-out
// over: the run still ends at its time-out, not only once the signals stop.
TEST_F(RunToCompletion, TimeOutFiresWhileHandledSignalsKeepArriving) {
  struct sigaction counting {};
  counting.sa_handler = [](int) { handled_signals.fetch_add(1); };
  sigemptyset(&counting.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR2, &counting, &previous), 0);
  handled_signals = 0;
  const pthread_t runner = ::pthread_self();
  std::atomic<bool> returned{false};
  // Signals stop after a bound far past the time-out: a runner that starts over at each one
  // would then return late, which the elapsed check shows, instead of hanging the test.
  constexpr milliseconds kTimeout{1000};
  const auto stop_signalling = Clock::now() + kTimeout + kSlack;
  std::thread signaller([&] {
    while (!returned.load() && Clock::now() < stop_signalling) {
      ::pthread_kill(runner, SIGUSR2);
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  const auto start = Clock::now();
  const RunResult result = run(helper({"forever"}).timeout(Timeout{1, 0}));
  const auto elapsed = Clock::now() - start;
  returned = true;
  signaller.join();
  ::sigaction(SIGUSR2, &previous, nullptr);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_GT(handled_signals.load(), 0);
  EXPECT_GE(elapsed, kTimeout);
  EXPECT_LT(elapsed, kTimeout + kSlack)
      << std::chrono::duration_cast<milliseconds>(elapsed).count() << " ms";
}

// Makes pidfd_open fail as on kernels before 5.3, for this process and what it starts.
bool refuse_pidfds() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
         ::syscall(SYS_pidfd_open, ::getpid(), 0) < 0 && errno == ENOSYS;
}

// The runs that show the runner's guarantees without a pidfd; returns what went wrong.
std::string runs_without_pidfds() {
  std::string wrong;
  const auto check = [&](bool good, const std::string& what) {
    if (!good) wrong += what + "\n";
  };
  const auto start_one = [](const Command& command) {
    platform::OsResult<RunResult> result = run_to_completion(command);
    return result.ok() ? std::move(result).value() : RunResult{};
  };
  const RunResult exited = start_one(helper({"exit", "7"}));
  check(exited.exit_code == 7 && !exited.timed_out, "exit code");
  const RunResult forever = start_one(helper({"forever"}).timeout(Timeout{0, 300'000'000}));
  check(forever.timed_out && forever.exit_code == 1, "time-out");
  constexpr std::size_t kBytes = 1024 * 1024;
  const RunResult flood = start_one(helper({"flood", std::to_string(kBytes)}));
  check(flood.exit_code == 0 && flood.stdout_bytes.size() == kBytes &&
            flood.stderr_bytes.size() == kBytes && !flood.output_incomplete,
        "both outputs drained");
  const RunResult piped = start_one(helper({"stdin"}).stdin_data(std::string(kBytes, 'i')));
  check(piped.stdout_bytes == std::string(kBytes, 'i'), "standard input");
  const auto started = Clock::now();
  const RunResult held = start_one(helper({"grandchild"}));
  check(held.exit_code == 0 && Clock::now() - started < kSlack, "grandchild holding output");
  const long grandchild = number_after(held.stdout_bytes, "grandchild");
  check(grandchild > 0 && held.left_running == left_grandchild(grandchild),
        "grandchild ended with the group");
  const RunResult escaped = start_one(helper({"escape"}));
  const long escapee = number_after(escaped.stdout_bytes, "grandchild");
  check(escaped.exit_code == 0 && !escaped.output_incomplete &&
            escaped.left_running == left_grandchild(escapee),
        "escaped holder of the output");
  return wrong;
}

// Kernels before 5.3 have no pidfd: the runner then checks for the child's end between polls,
// with every guarantee kept.
TEST_F(RunToCompletion, KeepsItsGuaranteesWithoutPidfds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!refuse_pidfds()) {
          std::fputs("pidfds could not be refused\n", stderr);
          std::_Exit(2);
        }
        const std::string wrong = runs_without_pidfds();
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RunToCompletion, ReportsASignalThatEndedTheChild) {
  for (const int signal : {SIGTERM, SIGKILL, SIGUSR1}) {
    const RunResult result = run(helper({"signal", std::to_string(signal)}));
    EXPECT_EQ(result.exit_code, std::nullopt) << signal;
    EXPECT_EQ(result.signal, signal);
    EXPECT_FALSE(result.timed_out);
  }
}
#endif

TEST_F(RunToCompletion, ReportsAProgramThatCannotStartNamingIt) {
  ScratchDirectory dir;
  const std::filesystem::path missing = dir.path() / "no such program";
  const std::filesystem::path not_a_program = dir.path() / "data.txt";
  ASSERT_TRUE(platform::write_file(not_a_program, "just text\n").ok());
  struct Case {
    std::filesystem::path program;
    std::string kind;
  };
  std::vector<Case> cases = {{missing, "NotFound"}};
#ifndef _WIN32
  cases.push_back({not_a_program, "PermissionDenied"});
#endif
  for (const Case& c : cases) {
    Command command(c.program);
    command.arg("exit").arg("0");
    const platform::OsResult<RunResult> result = run_to_completion(command);
    ASSERT_FALSE(result.ok()) << platform::path_text(c.program);
    EXPECT_EQ(result.error().kind, c.kind) << platform::debug_string(result.error());
    EXPECT_NE(result.error().code, 0);
    EXPECT_EQ(result.error().path, c.program);
  }
}

TEST_F(RunToCompletion, ReportsAMissingWorkingDirectoryNamingIt) {
  ScratchDirectory dir;
  const std::filesystem::path missing = dir.path() / "no such directory";
  const std::filesystem::path file = dir.path() / "file";
  ASSERT_TRUE(platform::write_file(file, "").ok());
  for (const auto& [cwd, kind] : {std::pair{missing, std::string("NotFound")},
                                  std::pair{file, std::string("NotADirectory")}}) {
    Command command = helper({"exit", "0"});
    command.current_dir(cwd);
    const platform::OsResult<RunResult> result = run_to_completion(command);
    ASSERT_FALSE(result.ok()) << platform::path_text(cwd);
    EXPECT_EQ(result.error().kind, kind) << platform::debug_string(result.error());
    EXPECT_EQ(result.error().path, cwd);
  }
}

TEST_F(RunToCompletion, RejectsTextTheSystemCannotCarry) {
  std::vector<Command> commands;
  commands.push_back(helper({"args", std::string("nul\0inside", 10)}));
  commands.push_back(helper({"exit", "0"}).env("A=B", "x"));
  commands.push_back(helper({"exit", "0"}).env("", "x"));
  commands.push_back(helper({"exit", "0"}).env("A", std::string("nul\0inside", 10)));
  for (const Command& command : commands) {
    const platform::OsResult<RunResult> result = run_to_completion(command);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, "InvalidInput") << platform::debug_string(result.error());
  }
}

// Runs from several threads at once, short children beside long ones. A pipe end leaked into a
// sibling started at the same moment would keep a short run's reader open until that sibling
// ends: its output would be cut off at the grace, or its run would last as long as the sibling.
TEST_F(RunToCompletion, ConcurrentRunsDoNotWaitForEachOthersChildren) {
  // Long enough that short runs which waited for a long sibling stand apart from short runs slowed
  // by a loaded machine under Wine (seen up to 2.5 s).
  constexpr int kLongMillis = 4000;
  constexpr int kLongRunsPerThread = 2;
  constexpr int kLongThreads = 2;
  constexpr int kShortThreads = 3;
  std::atomic<int> long_threads_left{kLongThreads};
  std::vector<std::vector<RunResult>> long_results(kLongThreads);
  struct ShortRun {
    std::string expected;
    RunResult result;
    Clock::duration elapsed;
  };
  std::vector<std::vector<ShortRun>> short_runs(kShortThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kShortThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; long_threads_left.load() > 0 || i < 5; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        const auto start = Clock::now();
        RunResult result = run(helper({"args", tag}));
        short_runs[t].push_back({std::to_string(tag.size()) + ":" + tag + "\n", std::move(result),
                                 Clock::now() - start});
      }
    });
  }
  for (int t = 0; t < kLongThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLongRunsPerThread; ++i) {
        long_results[t].push_back(run(helper({"sleep", std::to_string(kLongMillis)})));
      }
      --long_threads_left;
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (const auto& results : long_results) {
    for (const RunResult& result : results) {
      expect_clean_exit(result, 0);
      EXPECT_EQ(result.stdout_bytes, "slept\n");
    }
  }
  std::size_t short_count = 0;
  Clock::duration slowest{};
  for (const auto& runs : short_runs) {
    for (const ShortRun& short_run : runs) {
      ++short_count;
      slowest = std::max(slowest, short_run.elapsed);
      expect_clean_exit(short_run.result, 0);
      EXPECT_EQ(short_run.result.stdout_bytes, short_run.expected);
    }
  }
  EXPECT_GE(short_count, 15u);
  // A short run that waited for a sibling's child takes the whole long run (the first ones start
  // with it); a loaded machine under Wine has slowed one to 2.5 s.
  EXPECT_LT(slowest, milliseconds(kLongMillis * 3 / 4))
      << "a short run took " << std::chrono::duration_cast<milliseconds>(slowest).count() << " ms";
}

}  // namespace
}  // namespace process
