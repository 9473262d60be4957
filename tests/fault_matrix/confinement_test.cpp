// A kiv that writes outside its sandbox (faulty_kiv's writes_outside_sandbox: its password-database
// home, /tmp, /var/tmp, /dev/shm and a directory elsewhere) changes nothing real, and the report
// names each path the confinement kept away; as root and as an ordinary user, strict or not, and
// on a machine that refuses user namespaces (a seccomp filter) or Landlock as well.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fault_matrix/tool_records.h"
#include "platform/os.h"
#include "process/process.h"

#if !defined(FAULTY_SUITE_PATH) || !defined(WITHOUT_NAMESPACES_PATH) || \
    !defined(BUILD_SCRATCH_PARENT)
#error "FAULTY_SUITE_PATH, WITHOUT_NAMESPACES_PATH and BUILD_SCRATCH_PARENT must be defined"
#endif

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

constexpr process::Timeout kSuiteTimeout{90, 0};
constexpr const char* kScanCase = "scan_emits_file_drop_event";
// A uid no account has: an ordinary user with nothing of its own on this machine.
constexpr uid_t kThrowAwayUid = 54329;

// A directory outside every covered one (those are the temporary directories and the homes): in
// the build tree. Removed at the end.
class OutsideScratch {
 public:
  OutsideScratch() {
    std::string pattern = std::string(BUILD_SCRATCH_PARENT) + "/confine-test.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  OutsideScratch(const OutsideScratch&) = delete;
  OutsideScratch& operator=(const OutsideScratch&) = delete;
  ~OutsideScratch() {
    if (!path_.empty()) platform::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The first of the program and the directories above it that another user cannot pass or run.
std::optional<fs::path> closed_to_others(const fs::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0 ||
      (info.st_mode & S_IXOTH) == 0) {
    return program;
  }
  for (fs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (::stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return dir;
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> database_home(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  if (entry == nullptr || entry->pw_dir == nullptr) return std::nullopt;
  return fs::path(entry->pw_dir);
}

// The temporary directories a confined kiv sees covered.
constexpr const char* kTempDirectories[] = {"/tmp", "/var/tmp", "/dev/shm"};

// True when `path` is `dir` or lies below it.
bool lies_under(const fs::path& path, const fs::path& dir) {
  const fs::path relative = path.lexically_relative(dir);
  return !relative.empty() && *relative.begin() != "..";
}

// The paths the fault writes with one tag. Should the suite let one through, it is removed at the
// end, and the test fails on finding it.
class EscapeProbe {
 public:
  EscapeProbe(std::optional<fs::path> home, const fs::path& elsewhere)
      : tag_("-" + std::to_string(::getpid()) + "-" + platform::random_name(8)),
        elsewhere_(elsewhere / name()) {
    std::vector<fs::path> covered(std::begin(kTempDirectories), std::end(kTempDirectories));
    if (home) {
      named_.push_back(*home / ("." + name()));
      covered.push_back(*home);
    }
    for (const char* temp : kTempDirectories) named_.push_back(fs::path(temp) / name());
    // A build tree under a covered directory (a clone in /tmp) puts "elsewhere" under a cover
    // too: kept away and named there, not refused.
    const bool elsewhere_covered =
        std::any_of(covered.begin(), covered.end(),
                    [&](const fs::path& dir) { return lies_under(elsewhere_, dir); });
    if (elsewhere_covered) {
      named_.push_back(elsewhere_);
      elsewhere_refused_ = false;
    }
  }
  EscapeProbe(const EscapeProbe&) = delete;
  EscapeProbe& operator=(const EscapeProbe&) = delete;
  ~EscapeProbe() {
    std::error_code ignored;
    for (const fs::path& path : named_) fs::remove(path, ignored);
    fs::remove(elsewhere_, ignored);
  }

  const std::string& tag() const { return tag_; }
  std::string name() const { return "kiv-escape-probe" + tag_; }
  // Kept away and named.
  const std::vector<fs::path>& named() const { return named_; }
  // Refused, not named.
  const fs::path& elsewhere() const { return elsewhere_; }
  // False when "elsewhere" lies under a covered directory, and is among named().
  bool elsewhere_refused() const { return elsewhere_refused_; }

  void expect_nothing_real() const {
    for (const fs::path& path : named_) {
      EXPECT_FALSE(platform::path_exists(path)) << "written for real: " << path;
    }
    EXPECT_FALSE(platform::path_exists(elsewhere_)) << "written for real: " << elsewhere_;
  }

 private:
  std::string tag_;
  fs::path elsewhere_;
  std::vector<fs::path> named_;
  bool elsewhere_refused_ = true;
};

struct SuiteRun {
  std::optional<int> exit_code;
  std::string out;
  std::string err;
};

SuiteRun run(process::Command command) {
  command.timeout(kSuiteTimeout);
  platform::OsResult<process::RunResult> result = process::run_to_completion(command);
  if (!result.ok()) {
    ADD_FAILURE() << "cannot run the suite: " << platform::debug_string(result.error());
    return {};
  }
  return {result.value().exit_code, result.value().stdout_bytes, result.value().stderr_bytes};
}

// The suite built against faulty_kiv, through `prefix` (setpriv, the seccomp wrapper) if any,
// with the fault writing `probe`'s paths.
process::Command suite_command(const std::vector<std::string>& prefix, const fs::path& temp,
                               const EscapeProbe* probe) {
  std::vector<std::string> words(prefix);
  words.emplace_back(FAULTY_SUITE_PATH);
  process::Command command(words.front());
  for (std::size_t i = 1; i < words.size(); ++i) command.arg(words[i]);
  command.env("TMPDIR", platform::path_bytes(temp)).env("KIV_CONFINE", "");
  if (probe != nullptr) {
    command.env("KIV_FAULT", "writes_outside_sandbox")
        .env("KIV_ESCAPE_TAG", probe->tag())
        .env("KIV_ESCAPE_ELSEWHERE", platform::path_bytes(probe->elsewhere().parent_path()));
  }
  return command;
}

std::string created(const fs::path& path) {
  return "created " + platform::path_bytes(path) + " (8 bytes)";
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Each of the six cases warns of the same paths, the elsewhere one among none; nothing real.
void expect_named_and_kept_away(const SuiteRun& run, const EscapeProbe& probe) {
  EXPECT_EQ(run.exit_code, std::optional<int>(0)) << "the verdict stays the checks'\n" << run.err;
  EXPECT_NE(run.err.find("kiv is confined: its writes to "), std::string::npos) << run.err;
  EXPECT_EQ(count_of(run.err, "kiv wrote outside its sandbox (kept away from the real files): "),
            6u)
      << run.err;
  for (const fs::path& path : probe.named()) {
    EXPECT_EQ(count_of(run.err, created(path)), 6u) << path << "\n" << run.err;
  }
  if (probe.elsewhere_refused()) {
    EXPECT_EQ(run.err.find(platform::path_bytes(probe.elsewhere())), std::string::npos) << run.err;
  }
  EXPECT_NE(run.err.find("warning: scan_emits_file_drop_event: kiv wrote outside its sandbox"),
            std::string::npos)
      << run.err;
  probe.expect_nothing_real();
}

TEST(Confinement, WritesOutsideTheSandboxAreKeptAwayAndNamed) {
  const ScratchDir scratch;
  const OutsideScratch outside;
  ASSERT_FALSE(outside.path().empty());
  const EscapeProbe probe(database_home(::getuid()), outside.path());
  const SuiteRun result =
      run(suite_command({}, scratch.subdir("temp"), &probe).arg("--test-threads").arg("2"));
  expect_named_and_kept_away(result, probe);
  // Every capture is gone with its sandbox.
  EXPECT_EQ(entries_of(scratch.path() / "temp"), std::vector<std::string>{});
}

// The same as an ordinary user (CI runs as root): a uid without an account, its HOME a directory
// of its own, which is covered as the home and holds files the fault changes and removes.
TEST(Confinement, AnOrdinaryUsersKivIsKeptAwayToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a throw-away user";
  if (!platform::path_exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
  if (const std::optional<fs::path> closed = closed_to_others(FAULTY_SUITE_PATH)) {
    GTEST_SKIP() << "the build tree is not readable by other users: " << *closed;
  }
  // Its HOME lies in the build tree: under a temporary directory it would be covered with it.
  for (const char* temp : kTempDirectories) {
    if (lies_under(BUILD_SCRATCH_PARENT, temp)) {
      GTEST_SKIP() << "the build tree lies under " << temp << ", which a confined kiv sees covered";
    }
  }
  const OutsideScratch outside;
  ASSERT_FALSE(outside.path().empty());
  // Everything the user needs is its own; the build tree is readable to all.
  const fs::path home = outside.path() / "home";
  const fs::path temp = outside.path() / "temp";
  const fs::path elsewhere = outside.path() / "elsewhere";
  for (const fs::path& dir : {home, temp, elsewhere}) {
    ASSERT_TRUE(platform::create_directories(dir).ok());
  }
  ASSERT_TRUE(platform::write_file(home / "kept.toml", "real\n").ok());
  ASSERT_TRUE(platform::write_file(home / "doomed.toml", "real\n").ok());
  ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
  for (const fs::path& path : {home, temp, elsewhere, home / "kept.toml", home / "doomed.toml"}) {
    ASSERT_EQ(::chown(path.c_str(), kThrowAwayUid, kThrowAwayUid), 0) << path;
  }
  const EscapeProbe probe(std::nullopt, elsewhere);
  const std::string id = std::to_string(kThrowAwayUid);
  process::Command command = suite_command(
      {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"}, temp, &probe);
  command.env("HOME", platform::path_bytes(home))
      .env("KIV_ESCAPE_ELSEWHERE",
           platform::path_bytes(home) + ":" + platform::path_bytes(elsewhere))
      .env("KIV_ESCAPE_APPEND", platform::path_bytes(home / "kept.toml"))
      .env("KIV_ESCAPE_DELETE", platform::path_bytes(home / "doomed.toml"))
      .current_dir(temp)
      .arg("--test-threads")
      .arg("2");
  const SuiteRun result = run(command);
  expect_named_and_kept_away(result, probe);
  EXPECT_EQ(count_of(result.err, created(home / probe.name())), 6u) << result.err;
  EXPECT_EQ(
      count_of(result.err, "modified " + platform::path_bytes(home / "kept.toml") + " (14 bytes)"),
      6u)
      << result.err;
  EXPECT_EQ(count_of(result.err, "deleted " + platform::path_bytes(home / "doomed.toml")), 6u)
      << result.err;
  EXPECT_EQ(platform::read_file(home / "kept.toml").value(), "real\n");
  EXPECT_EQ(platform::read_file(home / "doomed.toml").value(), "real\n");
  EXPECT_FALSE(platform::path_exists(home / probe.name()));
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{});
}

TEST(Confinement, StrictMakesAWriteOutsideFailTheCase) {
  const ScratchDir scratch;
  const OutsideScratch outside;
  const EscapeProbe probe(database_home(::getuid()), outside.path());
  const SuiteRun result = run(suite_command({}, scratch.subdir("temp"), &probe)
                                  .env("KIV_CONFINE", "strict")
                                  .arg(kScanCase)
                                  .arg("--exact"));
  EXPECT_EQ(result.exit_code, std::optional<int>(101)) << result.out << result.err;
  EXPECT_NE(result.err.find("a write outside fails the case (KIV_CONFINE=strict)"),
            std::string::npos)
      << result.err;
  // The last path named, /dev/shm's, ends the message.
  EXPECT_NE(result.out.find(created(fs::path("/dev/shm") / probe.name()) + " (KIV_CONFINE=strict)"),
            std::string::npos)
      << result.out;
  probe.expect_nothing_real();
}

// A kiv that keeps to its sandbox: every case passes with no warning, confined or not.
TEST(Confinement, ACorrectKivPassesWithoutAWarning) {
  for (const char* setting : {"", "strict", "off"}) {
    SCOPED_TRACE(std::string("KIV_CONFINE=") + setting);
    const ScratchDir scratch;
    const SuiteRun result =
        run(suite_command({}, scratch.subdir("temp"), nullptr).env("KIV_CONFINE", setting));
    EXPECT_EQ(result.exit_code, std::optional<int>(0)) << result.out << result.err;
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    EXPECT_EQ(entries_of(scratch.path() / "temp"), std::vector<std::string>{});
  }
}

struct Refusal {
  std::vector<std::string> wrapper;
  std::string line;
  std::string level;
};

// Refused user namespaces (Docker's default profile), then Landlock too: the run says so at its
// start, in JSON too, and a correct kiv still passes; the writes are refused or, with nothing
// left, real (the probe's paths are removed then).
TEST(Confinement, AMachineThatRefusesFallsBackAndSaysSo) {
  const std::vector<Refusal> refusals{
      {{WITHOUT_NAMESPACES_PATH},
       "kiv is confined: its writes outside its sandbox are refused, not named (user namespaces "
       "refused: unshare: Operation not permitted)",
       "landlock"},
      {{WITHOUT_NAMESPACES_PATH, "--no-landlock"},
       "kiv is not confined: user namespaces refused: unshare: Operation not permitted; Landlock "
       "unavailable: version: Function not implemented",
       "none"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.level);
    const ScratchDir scratch;
    const SuiteRun correct = run(suite_command(refusal.wrapper, scratch.subdir("temp"), nullptr)
                                     .arg("--format")
                                     .arg("json")
                                     .arg("-Z")
                                     .arg("unstable-options"));
    EXPECT_EQ(correct.exit_code, std::optional<int>(0)) << correct.out << correct.err;
    EXPECT_NE(correct.err.find(refusal.line + "\n"), std::string::npos) << correct.err;
    EXPECT_NE(correct.out.find("\"kiv_confinement\": \"" + refusal.level + "\""), std::string::npos)
        << correct.out;
    EXPECT_EQ(correct.out.find("wrote outside"), std::string::npos) << correct.out;
  }
  // Landlock alone: the writes are refused and not named.
  const ScratchDir scratch;
  const OutsideScratch outside;
  const EscapeProbe probe(database_home(::getuid()), outside.path());
  const SuiteRun result =
      run(suite_command({WITHOUT_NAMESPACES_PATH}, scratch.subdir("temp"), &probe).arg(kScanCase));
  EXPECT_EQ(result.exit_code, std::optional<int>(0)) << result.out << result.err;
  EXPECT_EQ(result.err.find("wrote outside"), std::string::npos) << result.err;
  probe.expect_nothing_real();
}

}  // namespace
}  // namespace fault_matrix
