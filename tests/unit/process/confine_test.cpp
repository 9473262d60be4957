// Runs confined by the runner itself, with covers of the test's own (a scratch "home" as an
// overlay, a scratch "temp" as an empty directory holding the sandbox): what the child sees, what
// reaches the real files, and how the capture names each change.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"
#include "process/process.h"

namespace process {
namespace {

namespace fs = std::filesystem;

class Scratch {
 public:
  Scratch() {
    const fs::path parent = platform::temp_directory().value();
    std::string pattern = (parent / "confine-unit.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (!path_.empty()) platform::remove_tree(path_);
  }
  fs::path make(const fs::path& relative) const {
    EXPECT_TRUE(platform::create_directories(path_ / relative).ok());
    return path_ / relative;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Layout {
  Scratch scratch;
  fs::path home = scratch.make("home");
  fs::path temp = scratch.make("temp");
  fs::path sandbox = scratch.make("temp/sandbox");
  fs::path elsewhere = scratch.make("elsewhere");

  Layout() {
    EXPECT_TRUE(platform::write_file(home / "existing.txt", "real\n").ok());
    EXPECT_TRUE(platform::write_file(home / "doomed.txt", "real\n").ok());
    EXPECT_TRUE(platform::write_file(temp / "old.txt", "real\n").ok());
  }

  ConfineRequest request(ConfineLevel level) const {
    ConfineRequest request;
    request.level = level;
    request.sandbox = sandbox;
    request.covered = {{home, true}, {temp, false}};
    return request;
  }

  Command shell(const std::string& script) const {
    Command command("/bin/sh");
    command.arg("-c").arg(script).current_dir(sandbox);
    command.env("H", home.string()).env("T", temp.string()).env("SB", sandbox.string());
    command.env("E", elsewhere.string());
    return command;
  }
};

// What a careless program does outside its sandbox, and what it does inside.
constexpr const char* kCarelessScript =
    "echo more >> $H/existing.txt; rm $H/doomed.txt; mkdir $H/newdir; echo x > $H/newdir/f;"
    "echo n > $H/new.txt; test -e $T/old.txt && echo old-visible; echo t > $T/t.txt;"
    "echo legit > $SB/legit.txt; (echo e > $E/e.txt) 2>/dev/null || echo elsewhere-refused;"
    "cat $H/existing.txt";

TEST(Confine, WritesUnderCoversAreCapturedAndNamedAndTheRestRefused) {
  const Layout layout;
  ConfineRequest request = layout.request(ConfineLevel::kOverlayLandlock);
  request.keep_capture = true;
  const auto result = run_to_completion(layout.shell(kCarelessScript).confine(request));
  ASSERT_TRUE(result.ok()) << platform::debug_string(result.error());
  const RunResult& run = result.value();
  EXPECT_EQ(run.confined_level, std::optional<ConfineLevel>(ConfineLevel::kOverlayLandlock));
  EXPECT_EQ(run.confine_refusals, std::vector<std::string>{});
  // The home's real files are readable and changed in the child's view only; the temporary
  // directory is empty to it; elsewhere is refused.
  EXPECT_EQ(run.stdout_bytes, "elsewhere-refused\nreal\nmore\n") << run.stderr_bytes;
  const std::vector<OutsideWrite> expected{
      {"deleted", layout.home / "doomed.txt", std::nullopt},
      {"modified", layout.home / "existing.txt", 10},
      {"created", layout.home / "new.txt", 2},
      {"created directory", layout.home / "newdir", std::nullopt},
      {"created", layout.home / "newdir" / "f", 2},
      {"created", layout.temp / "t.txt", 2},
  };
  EXPECT_EQ(run.outside_writes, expected);
  // Nothing real changed outside the sandbox; the sandbox got its write.
  EXPECT_EQ(platform::read_file(layout.home / "existing.txt").value(), "real\n");
  EXPECT_EQ(platform::read_file(layout.home / "doomed.txt").value(), "real\n");
  for (const fs::path& absent : {layout.home / "new.txt", layout.home / "newdir",
                                 layout.temp / "t.txt", layout.elsewhere / "e.txt"}) {
    EXPECT_FALSE(platform::path_exists(absent)) << absent;
  }
  EXPECT_EQ(platform::read_file(layout.sandbox / "legit.txt").value(), "legit\n");
  // The kept capture holds the writes and goes with remove_tree (no mode-000 work directory).
  ASSERT_TRUE(run.kept_capture.has_value());
  EXPECT_TRUE(platform::path_exists(*run.kept_capture / "0" / "upper" / "new.txt"));
  EXPECT_FALSE(platform::path_exists(*run.kept_capture / "0" / "work"));
  platform::remove_tree(*run.kept_capture);
  EXPECT_FALSE(platform::path_exists(*run.kept_capture));
}

TEST(Confine, ANotKeptCaptureIsGoneAfterTheRun) {
  const Layout layout;
  const auto result = run_to_completion(
      layout.shell(kCarelessScript).confine(layout.request(ConfineLevel::kOverlayLandlock)));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().outside_writes.empty());
  EXPECT_FALSE(result.value().kept_capture.has_value());
  // The sandbox and old.txt are all the temporary directory holds.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(layout.temp)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old.txt", "sandbox"}));
}

TEST(Confine, LandlockAloneRefusesEveryWriteOutsideTheSandboxAndNamesNone) {
  const Layout layout;
  const auto result = run_to_completion(
      layout
          .shell("(echo n > $H/new.txt) 2>/dev/null || echo home-refused;"
                 "(echo t > $T/t.txt) 2>/dev/null || echo temp-refused; echo legit > $SB/legit.txt")
          .confine(layout.request(ConfineLevel::kLandlock)));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().confined_level, std::optional<ConfineLevel>(ConfineLevel::kLandlock));
  EXPECT_EQ(result.value().stdout_bytes, "home-refused\ntemp-refused\n");
  EXPECT_EQ(result.value().outside_writes, std::vector<OutsideWrite>{});
  EXPECT_EQ(platform::read_file(layout.sandbox / "legit.txt").value(), "legit\n");
}

// A program that cannot start fails the same way confined or not: the runner's error, naming it.
TEST(Confine, AProgramThatCannotStartGivesTheSameErrorAsUnconfined) {
  const Layout layout;
  for (const fs::path& program : {layout.scratch.path() / "missing", layout.home}) {
    SCOPED_TRACE(program.string());
    const auto plain = run_to_completion(Command(program));
    const auto confined =
        run_to_completion(Command(program).confine(layout.request(ConfineLevel::kOverlayLandlock)));
    ASSERT_FALSE(plain.ok());
    ASSERT_FALSE(confined.ok());
    EXPECT_EQ(confined.error().code, plain.error().code);
    EXPECT_EQ(confined.error().path, plain.error().path);
  }
}

// The probe tries every step: on this machine (kernel with Landlock, user namespaces allowed)
// the top level, and the covers it was given.
// A program that lies under an overlay (a kiv in its developer's home) starts confined as it
// does unconfined, a script (run through its interpreter, which needs its path) as well as an
// executable; its $0 stays its path.
TEST(Confine, AProgramUnderACoveredHomeStarts) {
  const Layout layout;
  const fs::path script = layout.home / "kiv-script";
  ASSERT_TRUE(platform::write_file(script, "#!/bin/sh\necho \"ran $0 $1\"\n").ok());
  fs::permissions(script, fs::perms::owner_all);
  const fs::path binary = layout.home / "kiv-binary";
  fs::copy_file("/bin/echo", binary);
  for (const auto& [program, expected] : {std::pair{script, "ran " + script.string() + " a1\n"},
                                          std::pair{binary, std::string("a1\n")}}) {
    SCOPED_TRACE(program.string());
    const auto confined = run_to_completion(
        Command(program).arg("a1").confine(layout.request(ConfineLevel::kOverlayLandlock)));
    ASSERT_TRUE(confined.ok()) << platform::debug_string(confined.error());
    EXPECT_EQ(confined.value().stdout_bytes, expected) << confined.value().stderr_bytes;
    EXPECT_EQ(confined.value().exit_code, std::optional<int>(0));
  }
}

TEST(Confine, TheProbeReportsWhatTheMachineAllows) {
  const Layout layout;
  const ConfinePolicy policy = probe_confinement(layout.scratch.path(), {{layout.home, true}});
  EXPECT_EQ(policy.covered, (std::vector<CoveredDirectory>{{layout.home, true}}));
  if (policy.level != ConfineLevel::kOverlayLandlock) {
    GTEST_SKIP() << "this machine allows " << level_name(policy.level) << ": " << policy.why;
  }
  EXPECT_EQ(policy.why, "");
  EXPECT_GE(policy.landlock_abi, 1);
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return end == outer.end();
}

// Every place asked for is covered, by itself or by a covered directory around it; none inside
// another; the one holding the program an overlay, so that it can still be run.
TEST(Confine, TheDefaultCoversTakeTheOuterOfNestedDirectoriesAndKeepTheProgramVisible) {
  const Layout layout;
  const fs::path program = layout.elsewhere / "kiv";
  const std::vector<CoveredDirectory> covered =
      default_covered(layout.home.string(), layout.temp.string(), std::nullopt, program);
  const auto around = [&](const fs::path& path) -> const CoveredDirectory* {
    for (const CoveredDirectory& dir : covered) {
      if (is_within(fs::weakly_canonical(path), dir.path)) return &dir;
    }
    return nullptr;
  };
  for (const fs::path& place :
       {layout.home, layout.temp, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
    EXPECT_NE(around(place), nullptr) << place;
  }
  ASSERT_NE(around(layout.home), nullptr);
  if (around(layout.home)->path == fs::weakly_canonical(layout.home)) {
    EXPECT_TRUE(around(layout.home)->overlay);
  }
  const CoveredDirectory* holding_program = around(program);
  ASSERT_NE(holding_program, nullptr) << "the scratch lies in a temporary directory";
  EXPECT_TRUE(holding_program->overlay);
  EXPECT_FALSE(around("/var/tmp")->overlay && !is_within(program, "/var/tmp"));
  for (const CoveredDirectory& dir : covered) {
    for (const CoveredDirectory& other : covered) {
      if (&dir != &other) {
        EXPECT_FALSE(is_within(dir.path, other.path)) << dir.path;
      }
    }
  }
}

}  // namespace
}  // namespace process
