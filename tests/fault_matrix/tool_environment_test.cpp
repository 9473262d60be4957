// What kiv receives from the suite: the suite built against faulty_kiv runs all six cases while
// faulty_kiv records the environment of each run and writes into every per-user location.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fault_matrix/faulty_suite.h"
#include "fault_matrix/tool_records.h"
#include "platform/os.h"
#include "process/process.h"

#if !defined(FAULTY_SUITE_PATH) || !defined(FAULTY_KIV_PATH)
#error "FAULTY_SUITE_PATH and FAULTY_KIV_PATH must name the suite built against faulty_kiv and it"
#endif

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;

// A sandbox's name: ".tmp" and six ASCII letters or digits.
bool is_sandbox_name(std::string_view name) {
  return name.size() == 10 && name.starts_with(".tmp") &&
         std::all_of(name.begin() + 4, name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

constexpr const char* kWritingFault = "writes_user_locations";
// faulty_kiv's file in each location it writes to.
const fs::path kWrittenFile = fs::path("kiv") / "faulty-kiv-was-here";

// The per-user variables and the place below the home each must point to.
struct Location {
  std::string variable;
  fs::path below_home;
};

const std::vector<Location> kLocations{
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_DATA_HOME", fs::path(".local") / "share"},
    {"XDG_STATE_HOME", fs::path(".local") / "state"},
    {"XDG_CACHE_HOME", ".cache"},
    {"APPDATA", fs::path("AppData") / "Roaming"},
    {"LOCALAPPDATA", fs::path("AppData") / "Local"},
};

// The suite's (or a tool's) surroundings: its temporary directory, and a home and per-user
// locations of its own, all empty, none inside another.
struct Surroundings {
  explicit Surroundings(const std::string& temp_name = "temp") : temp(root.subdir(temp_name)) {
    for (const Location& location : kLocations) locations.push_back(root.subdir(location.variable));
  }

  ScratchDir root;
  fs::path temp;
  fs::path records = root.subdir("records");
  fs::path home = root.subdir("home");
  std::vector<fs::path> locations;

  void apply(process::Command& command) const {
    const std::string temp_text = platform::path_bytes(temp);
    command.env("TMPDIR", temp_text).env("TMP", temp_text).env("TEMP", temp_text);
    command.env("HOME", platform::path_bytes(home)).env("USERPROFILE", platform::path_bytes(home));
    for (std::size_t i = 0; i < kLocations.size(); ++i) {
      command.env(kLocations[i].variable, platform::path_bytes(locations[i]));
    }
    command.env("KIV_ENV_RECORD", platform::path_bytes(records)).env("KIV_FAULT", kWritingFault);
    // The records are written for real; kiv's other writes stay confined.
    command.env("KIV_CONFINE_WRITABLE", platform::path_bytes(records));
    command.timeout(kSuiteTimeout);
  }
};

process::RunResult run(const process::Command& command) {
  platform::OsResult<process::RunResult> result = process::run_to_completion(command);
  if (!result.ok()) {
    ADD_FAILURE() << "cannot run " << platform::path_text(command.program()) << ": "
                  << platform::debug_string(result.error());
    return {};
  }
  return std::move(result).value();
}

// Without the suite in between, the fault does write where the variables point: so an empty
// location after a suite run means the suite pointed it elsewhere.
TEST(ToolEnvironment, TheWritingFaultWritesWhereTheVariablesPoint) {
  const Surroundings outside;
  process::Command command(platform::path_from_utf8(FAULTY_KIV_PATH));
  command.arg("--help");
  outside.apply(command);
  const process::RunResult result = run(command);
  EXPECT_EQ(result.exit_code, std::optional<int>(0)) << result.stderr_bytes;
  for (const fs::path& location : outside.locations) {
    EXPECT_TRUE(platform::path_exists(location / kWrittenFile)) << platform::path_text(location);
  }
  EXPECT_EQ(read_tool_records(outside.records).size(), 1u);
}

// Runs the suite in a temporary directory of that name and checks that each kiv run got a
// sandbox of its own below it as home, the per-user locations inside it, and left nothing outside.
void expect_kiv_kept_in_sandboxes(const std::string& temp_name) {
  const Surroundings outside(temp_name);
  process::Command command = faulty_suite_command(kWritingFault);
  command.arg("--test-threads").arg("2");
  outside.apply(command);
  const process::RunResult result = run(command);
  ASSERT_EQ(result.exit_code, std::optional<int>(0)) << result.stdout_bytes;

  const std::vector<ToolRecord> records = read_tool_records(outside.records);
  EXPECT_EQ(records.size(), 6u) << "one kiv run per active case";
  const char* path = std::getenv("PATH");
  const std::string temp_prefix = platform::path_bytes(outside.temp / "");
  std::set<std::string> sandboxes;
  for (const ToolRecord& record : records) {
    SCOPED_TRACE("kiv run with pid " + std::to_string(record.pid));
    const std::optional<std::string> home = record.variable("HOME");
    ASSERT_TRUE(home.has_value());
    // The home's bytes, exactly: a path that is not UTF-8 must not reach kiv in another form.
    ASSERT_TRUE(home->starts_with(temp_prefix)) << *home;
    const std::string name = home->substr(temp_prefix.size());
    EXPECT_TRUE(is_sandbox_name(name)) << name;
    const fs::path sandbox = outside.temp / name;
    EXPECT_TRUE(sandboxes.insert(*home).second) << "two runs share the sandbox " << *home;
    EXPECT_EQ(record.variable("USERPROFILE"), home);
    EXPECT_EQ(record.variable("VRK_HOME"), platform::path_bytes(sandbox / ".vrk"));
    EXPECT_EQ(record.variable("VRK_TRAMPOLINE_GUARD"), std::optional<std::string>("1"));
    for (const Location& location : kLocations) {
      EXPECT_EQ(record.variable(location.variable),
                platform::path_bytes(sandbox / location.below_home))
          << location.variable;
    }
    // Everything else is the suite's own.
    EXPECT_EQ(record.variable("KIV_FAULT"), std::optional<std::string>(kWritingFault));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(record.variable("PATH"), std::optional<std::string>(path));
  }

  EXPECT_EQ(entries_of(outside.home), std::vector<std::string>{});
  for (const fs::path& location : outside.locations) {
    EXPECT_EQ(entries_of(location), std::vector<std::string>{}) << platform::path_text(location);
  }
  // Each sandbox went with its case, the files written into it too; and nothing stands beside
  // the temporary directory (a twin of it under another spelling, say).
  EXPECT_EQ(entries_of(outside.temp), std::vector<std::string>{});
  EXPECT_EQ(entries_of(outside.root.path()).size(), 3u + kLocations.size());
}

TEST(ToolEnvironment, KivGetsItsHomeAndUserLocationsInTheSandboxAndLeavesNothingOutside) {
  expect_kiv_kept_in_sandboxes("temp");
}

// Bazel's test protocol, as its test runner sets it for one shard; the values keep every case
// selected. None of it may reach kiv, and the sandboxes go under TEST_TMPDIR.
TEST(ToolEnvironment, UnderBazelKivGetsNoneOfTheRunnersVariablesAndSandboxesGoUnderTestTmpdir) {
  const Surroundings outside;
  const fs::path test_tmpdir = outside.root.subdir("test_tmpdir");
  const fs::path protocol = outside.root.subdir("protocol");
  process::Command command(platform::path_from_utf8(FAULTY_SUITE_PATH));
  outside.apply(command);
  const std::vector<std::pair<std::string, std::string>> bazel{
      {"TEST_TMPDIR", platform::path_bytes(test_tmpdir)},
      {"XML_OUTPUT_FILE", platform::path_bytes(protocol / "test.xml")},
      {"TEST_PREMATURE_EXIT_FILE", platform::path_bytes(protocol / "premature")},
      {"TEST_SHARD_STATUS_FILE", platform::path_bytes(protocol / "shard")},
      {"TEST_TOTAL_SHARDS", "1"},
      {"TEST_SHARD_INDEX", "0"},
      {"GTEST_SHARD_STATUS_FILE", platform::path_bytes(protocol / "gtest-shard")},
      {"GTEST_TOTAL_SHARDS", "1"},
      {"GTEST_SHARD_INDEX", "0"},
      {"TESTBRIDGE_TEST_ONLY", "_"},  // in every case's name
      {"RUST_TEST_THREADS", "2"},
      {"RUST_TEST_NOCAPTURE", "0"},
      {"RUST_TEST_SHUFFLE", "1"},
      {"RUST_TEST_SHUFFLE_SEED", "7"},
  };
  for (const auto& [name, value] : bazel) command.env(name, value);
  const process::RunResult result = run(command);
  ASSERT_EQ(result.exit_code, std::optional<int>(0)) << result.stdout_bytes << result.stderr_bytes;

  // The suite itself still speaks the protocol.
  EXPECT_TRUE(platform::path_exists(protocol / "test.xml"));
  EXPECT_TRUE(platform::path_exists(protocol / "shard"));
  EXPECT_FALSE(platform::path_exists(protocol / "premature"));

  const std::vector<ToolRecord> records = read_tool_records(outside.records);
  EXPECT_EQ(records.size(), 6u) << "one kiv run per active case";
  const std::string sandbox_prefix = platform::path_bytes(test_tmpdir / "");
  for (const ToolRecord& record : records) {
    SCOPED_TRACE("kiv run with pid " + std::to_string(record.pid));
    for (const auto& [name, value] : bazel) {
      if (name == "TEST_TMPDIR") {
        EXPECT_EQ(record.variable(name), std::optional<std::string>(value));
      } else {
        EXPECT_EQ(record.variable(name), std::nullopt) << name << " reached kiv";
      }
    }
    const std::optional<std::string> home = record.variable("HOME");
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->starts_with(sandbox_prefix)) << *home;
    EXPECT_TRUE(is_sandbox_name(home->substr(std::min(home->size(), sandbox_prefix.size()))))
        << *home;
  }
  EXPECT_EQ(entries_of(test_tmpdir), std::vector<std::string>{});
  EXPECT_EQ(entries_of(outside.temp), std::vector<std::string>{});
}

#ifndef _WIN32
// A temporary directory whose name is not UTF-8 (a byte 0xFF) is as good as any other.
TEST(ToolEnvironment, ATemporaryDirectoryThatIsNotUtf8IsHandedOnByteForByte) {
  expect_kiv_kept_in_sandboxes("t\xffx");
}
#endif

}  // namespace
}  // namespace fault_matrix
