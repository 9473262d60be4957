// Splitting a run over machines (shard variables, --partition) and the files a test engine
// watches: shard status, premature exit, the JUnit file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os.h"

#include "run_capture.h"
#include "sample_catalogue.h"
#include "temp_dir.h"

namespace harness_test {
namespace {

// The names of the cases a run reported, with how many times each.
std::map<std::string, int> reported_cases(const std::string& json) {
  // Counts matches of this exact prefix and takes the name up to the next double quote. The search
  // resumes just past the prefix, so each event is counted once.
  std::map<std::string, int> names;
  constexpr std::string_view kMarker = "{ \"type\": \"test\", \"name\": \"";
  for (auto at = json.find(kMarker); at != std::string::npos; at = json.find(kMarker, at)) {
    at += kMarker.size();
    ++names[json.substr(at, json.find('"', at) - at)];
  }
  return names;
}

enum class Protocol { kBazel, kGoogleTest, kPartition };

struct ShareRun {
  std::vector<std::string> args;
  harness::Environment environment;
};

// Every share skips epsilon, so the eight shares divide are the six active cases and the two
// slow::delta ones. Bazel and GoogleTest take a zero-based index through the environment, while
// --partition count:K/N is one-based, hence index + 1: share 0 of 3 becomes count:1/3.
ShareRun share_run(Protocol protocol, std::size_t index, std::size_t total) {
  ShareRun run{{"--format", "json", "--skip", "epsilon"}, {}};
  switch (protocol) {
    case Protocol::kBazel:
      run.environment.total_shards = std::to_string(total);
      run.environment.shard_index = std::to_string(index);
      break;
    case Protocol::kGoogleTest:
      run.environment.gtest_total_shards = std::to_string(total);
      run.environment.gtest_shard_index = std::to_string(index);
      break;
    case Protocol::kPartition:
      run.args.push_back("--partition");
      run.args.push_back("count:" + std::to_string(index + 1) + "/" + std::to_string(total));
      break;
  }
  return run;
}

// Over the shares of 1 to 4 shards, each selected case (the skipped ones are not) is reported
// exactly once, ignored ones included, and each share counts the others as filtered out.
TEST(Shards, EverySelectedCaseRunsOnceOverTheShards) {
  for (const Protocol protocol : {Protocol::kBazel, Protocol::kGoogleTest, Protocol::kPartition}) {
    for (std::size_t total = 1; total <= 4; ++total) {
      SCOPED_TRACE(std::to_string(static_cast<int>(protocol)) + " of " + std::to_string(total));
      std::map<std::string, int> seen;
      for (std::size_t index = 0; index < total; ++index) {
        const ShareRun run = share_run(protocol, index, total);
        const Captured captured = run_captured(failing_catalogue(), run.args, run.environment);
        const auto names = reported_cases(captured.out);
        // count is the number of distinct names this share reported. The other cases of the ten,
        // including the two skipped epsilon ones, must all show up in filtered_out.
        std::size_t count = 0;
        for (const auto& [name, times] : names) {
          seen[name] += times;
          ++count;
        }
        EXPECT_NE(captured.out.find("\"filtered_out\": " + std::to_string(10 - count)),
                  std::string::npos)
            << captured.out;
        EXPECT_EQ(captured.err, "");
      }
      // A case run by two shares would show 2 here, and one run by no share would be missing from
      // the map.
      const std::map<std::string, int> once = {{"alpha_prints", 1},     {"alpha_quick", 1},
                                               {"beta_equal", 1},       {"beta_sleeps", 1},
                                               {"gamma_contains", 1},   {"gamma_plain", 1},
                                               {"slow::delta_long", 1}, {"slow::delta_network", 1}};
      EXPECT_EQ(seen, once);
    }
  }
}

// Two shards of the eight: the even positions, then the odd ones.
TEST(Shards, RoundRobinOverTheSelection) {
  // Shard 1 of 2 keeps the odd positions: alpha_quick, beta_sleeps and gamma_plain among the
  // runnable cases, and slow::delta_network among the ignored. That gives "...i", 3 passed and 1
  // ignored, with 10 - 4 = 6 filtered out.
  harness::Environment environment;
  environment.total_shards = "2";
  environment.shard_index = "1";
  const Captured captured =
      run_captured(passing_catalogue(),
                   {"--skip", "epsilon", "--deterministic", "--format", "terse"}, environment);
  EXPECT_EQ(captured.out, R"(
running 4 tests
...i
test result: ok. 3 passed; 0 failed; 1 ignored; 0 measured; 6 filtered out; finished in 0.00s

)");
  const Captured listed =
      run_captured(passing_catalogue(), {"--list", "--skip", "epsilon"}, environment);
  EXPECT_NE(listed.out.find("\n8 tests, 0 benchmarks\n"), std::string::npos)
      << "a listing is never split";
}

// Index 3 of 3 is one past the last valid index, 2. Both refusals exit with 101 and leave stdout
// empty, so no case started.
TEST(Shards, BadValuesAreRefusedBeforeAnyCaseRuns) {
  harness::Environment environment;
  environment.gtest_total_shards = "3";
  environment.gtest_shard_index = "3";
  const Captured bad_index = run_captured(passing_catalogue(), {}, environment);
  EXPECT_EQ(bad_index.status, 101);
  EXPECT_EQ(bad_index.out, "");
  EXPECT_EQ(bad_index.err, "error: GTEST_SHARD_INDEX is `3`, should be an integer from 0 to 2.\n");

  // count:2/1 fails the check from the other side: K exceeds N.
  const Captured bad_partition = run_captured(passing_catalogue(), {"--partition", "count:2/1"});
  EXPECT_EQ(bad_partition.status, 101);
  EXPECT_EQ(bad_partition.out, "");
  EXPECT_EQ(bad_partition.err,
            "error: argument for --partition must be count:K/N with 1 <= K <= N (was "
            "count:2/1)\n");
}

TEST(Shards, StatusFilesAreCreatedWhenNamed) {
  const fixture_test::TempDir dir;
  const auto bazel = dir.path() / "bazel-status";
  const auto gtest = dir.path() / "gtest-status";
  harness::Environment environment;
  environment.shard_status_file = platform::path_text(bazel);
  environment.gtest_shard_status_file = platform::path_text(gtest);
  const Captured listed = run_captured(passing_catalogue(), {"--list"}, environment);
  EXPECT_FALSE(platform::path_exists(bazel)) << "only a run acknowledges shards";

  const Captured captured = run_captured(passing_catalogue(), {"alpha"}, environment);
  EXPECT_EQ(captured.status, 0);
  EXPECT_TRUE(platform::path_exists(bazel));
  EXPECT_TRUE(platform::path_exists(gtest));

  // A status file inside a directory that does not exist cannot be created. The run ends with 101
  // and an empty stdout even though alpha alone would pass.
  environment.shard_status_file = platform::path_text(dir.path() / "missing" / "status");
  const Captured unwritable = run_captured(passing_catalogue(), {"alpha"}, environment);
  EXPECT_EQ(unwritable.status, 101);
  EXPECT_EQ(unwritable.out, "");
  EXPECT_EQ(unwritable.err.rfind("error: cannot create TEST_SHARD_STATUS_FILE ", 0), 0u)
      << unwritable.err;
}

// A refusal stays one line: a status file that cannot be made refuses the run before the
// warning for filters that select nothing is printed.
TEST(Shards, RefusalComesBeforeTheNothingSelectedWarning) {
  const fixture_test::TempDir dir;
  harness::Environment environment;
  environment.shard_status_file = platform::path_text(dir.path() / "missing-dir" / "status");
  // no_such_test selects nothing, which would otherwise add a warning. Requiring the only newline
  // to be the last character shows that stderr holds just the refusal.
  const Captured refused = run_captured(passing_catalogue(), {"no_such_test"}, environment);
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.err.rfind("error: cannot create TEST_SHARD_STATUS_FILE ", 0), 0u)
      << refused.err;
  EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
}

// The premature-exit file exists while cases run and is gone after a normal end, a failed
// run and a refused command line alike.
std::filesystem::path g_marker_path;  // read by the case below, which takes no arguments

// Passes only if the marker exists while the case body runs, so a status of 0 proves the run
// created the marker before the first case.
harness::CaseResult marker_exists(harness::CaseContext& /*context*/) {
  if (platform::path_exists(g_marker_path)) return {};
  return {"the premature-exit file is missing while the case runs"};
}

TEST(PrematureExitFile, PresentWhileRunningGoneAfter) {
  const fixture_test::TempDir dir;
  g_marker_path = dir.path() / "premature";
  harness::CaseDescriptor checks;
  checks.name = "checks_marker";
  checks.function = marker_exists;
  const std::array<const harness::CaseDescriptor*, 1> catalogue{&checks};
  harness::Environment environment;
  environment.premature_exit_file = platform::path_text(g_marker_path);
  // Three command lines: a normal run, which exits 0 only if the marker was present; an unknown
  // flag, refused with 101; and a listing, which exits 0. After each one the marker must be gone.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--bogus"}, {"--list"}}) {
    const Captured captured = run_captured(catalogue, args, environment);
    EXPECT_EQ(captured.status, args.empty() ? 0 : (args[0] == "--bogus" ? 101 : 0))
        << captured.out << captured.err;
    EXPECT_FALSE(platform::path_exists(g_marker_path));
  }
}

// --junit and XML_OUTPUT_FILE write the same document --format junit prints, beside the
// human report; a file that cannot be written refuses the run before any case.
TEST(JunitFile, WrittenBesideTheReport) {
  const fixture_test::TempDir dir;
  const auto path = dir.path() / "report.xml";
  // This printed document is the reference that both file routes must match byte for byte; every
  // run passes --deterministic so the documents can be compared.
  const Captured printed =
      run_captured(failing_catalogue(), {"--format", "junit", "--deterministic"});

  const Captured pretty =
      run_captured(failing_catalogue(), {"--junit", platform::path_text(path), "--deterministic"});
  EXPECT_EQ(pretty.status, 101);
  // With --junit, stdout keeps the human report, which starts with the running line, while the XML
  // goes only to the file.
  EXPECT_EQ(pretty.out.rfind("\nrunning 10 tests\n", 0), 0u);
  const auto written = platform::read_file(path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), printed.out);

  harness::Environment environment;
  environment.xml_output_file = platform::path_text(dir.path() / "bazel.xml");
  // -q changes only what stdout shows; the document written through XML_OUTPUT_FILE must still
  // equal the printed one.
  const Captured bazel = run_captured(failing_catalogue(), {"--deterministic", "-q"}, environment);
  const auto from_variable = platform::read_file(dir.path() / "bazel.xml");
  ASSERT_TRUE(from_variable.ok());
  EXPECT_EQ(from_variable.value(), printed.out);
  // Only report.xml and bazel.xml remain, so nothing the writer staged along the way is left in
  // the directory.
  EXPECT_EQ(platform::list_directory(dir.path()).size(), 2u) << "no temporary file is left";

  // alpha alone would pass, so the 101 and the empty stdout come from the refusal alone.
  const Captured unwritable =
      run_captured(passing_catalogue(),
                   {"--junit", platform::path_text(dir.path() / "missing" / "r.xml"), "alpha"});
  EXPECT_EQ(unwritable.status, 101);
  EXPECT_EQ(unwritable.out, "");
  EXPECT_EQ(unwritable.err.rfind("error: cannot write the JUnit report to ", 0), 0u)
      << unwritable.err;
}

}  // namespace
}  // namespace harness_test
