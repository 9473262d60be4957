// Order, retries and fail-fast as a run's report shows them: cases with a known pattern of
// failures run through run_all, and the report read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/assertion.h"
#include "harness/catalogue.h"
#include "harness/run_all.h"
#include "harness/sandbox_bound.h"
#include "harness/selection.h"
#include "run_capture.h"
#include "temp_dir.h"

namespace harness_test {
namespace {

using harness::CaseContext;
using harness::CaseDescriptor;
using harness::CaseResult;

harness::CaseResult passes(CaseContext& /*context*/) { return {}; }
harness::CaseResult fails(CaseContext& /*context*/) { return {"always broken"}; }

// Counts its calls; an interrupt below comes after the first.
std::atomic<int> counted_once{0};
harness::CaseResult counts_calls_once(CaseContext& /*context*/) {
  ++counted_once;
  return {};
}

// Fails its first call after each reset, then passes: a flaky case.
std::atomic<int> flaky_calls{0};
harness::CaseResult fails_first_call(CaseContext& /*context*/) {
  if (flaky_calls++ == 0) return {"broken on try " + std::to_string(flaky_calls.load())};
  return {};
}

CaseDescriptor make_case(std::string_view name, harness::CaseFunction function) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_file = "tests/cases.cpp";
  descriptor.span = harness::SourceSpan{7, 4, 7, 8};
  descriptor.function = function;
  return descriptor;
}

// The names of the cases in the order their result lines came (one thread: the start order).
std::vector<std::string> result_order(const std::string& report) {
  std::vector<std::string> names;
  constexpr std::string_view kPrefix = "test ";
  std::size_t at = 0;
  while ((at = report.find(kPrefix, at)) != std::string::npos) {
    const std::size_t end = report.find(" ... ", at);
    if (end == std::string::npos) break;
    names.push_back(report.substr(at + kPrefix.size(), end - at - kPrefix.size()));
    at = end;
  }
  return names;
}

std::vector<std::string> order_for(harness::Catalogue catalogue, std::vector<std::string> args,
                                   const harness::Environment& environment = {}) {
  args.insert(args.end(), {"--test-threads", "1"});
  const Captured captured = run_captured(catalogue, args, environment);
  EXPECT_EQ(captured.status, 0) << captured.out;
  return result_order(captured.out);
}

struct Twelve {
  std::array<CaseDescriptor, 12> cases;
  std::vector<const CaseDescriptor*> catalogue;
  Twelve() {
    static constexpr std::array<std::string_view, 12> kNames{
        "a01", "a02", "a03", "a04", "a05", "a06", "b01", "b02", "b03", "b04", "b05", "b06"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      cases[i] = make_case(kNames[i], passes);
      catalogue.push_back(&cases[i]);
    }
  }
};

// One seed gives one order, printed so that it can be asked for again; another seed gives
// another order; the variables act as the options do.
TEST(Shuffle, ASeedGivesOneOrderAndIsPrinted) {
  const Twelve twelve;
  const auto first = order_for(twelve.catalogue, {"--shuffle-seed", "42"});
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(order_for(twelve.catalogue, {"--shuffle-seed", "42"}), first);
  EXPECT_NE(order_for(twelve.catalogue, {"--shuffle-seed", "43"}), first);
  EXPECT_FALSE(std::is_sorted(first.begin(), first.end()));
  harness::Environment environment;
  environment.shuffle_seed = "42";
  EXPECT_EQ(order_for(twelve.catalogue, {}, environment), first);

  const Captured shuffled = run_captured(twelve.catalogue, {"--shuffle-seed", "42"});
  EXPECT_EQ(shuffled.out.rfind("\nrunning 12 tests (shuffle seed: 42)\n", 0), 0u) << shuffled.out;
  // Without a seed, one is chosen and printed; asking for it gives the same order again.
  const Captured chosen = run_captured(twelve.catalogue, {"--shuffle", "--test-threads", "1"});
  constexpr std::string_view kSeed = "(shuffle seed: ";
  const std::size_t at = chosen.out.find(kSeed);
  ASSERT_NE(at, std::string::npos) << chosen.out;
  const std::string seed =
      chosen.out.substr(at + kSeed.size(), chosen.out.find(')', at) - at - kSeed.size());
  EXPECT_EQ(order_for(twelve.catalogue, {"--shuffle-seed", seed}), result_order(chosen.out));
  // Unshuffled runs keep the catalogue's order and print no seed.
  const Captured plain = run_captured(twelve.catalogue, {"--test-threads", "1"});
  EXPECT_EQ(plain.out.find(kSeed), std::string::npos);
  const auto plain_order = result_order(plain.out);
  EXPECT_TRUE(std::is_sorted(plain_order.begin(), plain_order.end()));
}

// The order is pinned: every platform computes it with the same integer arithmetic, and a
// filtered selection keeps the relative order of the cases it still holds.
TEST(Shuffle, TheOrderOfASeedIsTheSameEverywhereAndForSubsets) {
  const Twelve twelve;
  harness::Selection all;
  harness::Selection some;
  for (std::size_t i = 0; i < twelve.cases.size(); ++i) {
    all.cases.push_back({&twelve.cases[i], false});
    if (i % 3 != 0) some.cases.push_back({&twelve.cases[i], false});
  }
  const auto names = [](const harness::Selection& selection,
                        const std::vector<std::size_t>& order) {
    std::vector<std::string> out;
    for (const std::size_t i : order) out.emplace_back(selection.cases[i].descriptor->name);
    return out;
  };
  const auto all_order = names(all, harness::shuffled_order(all, 42));
  EXPECT_EQ(all_order, (std::vector<std::string>{"a05", "b01", "b03", "a06", "a03", "a02", "b05",
                                                 "a01", "b02", "b06", "a04", "b04"}));
  std::vector<std::string> expected_subset;
  for (const std::string& name : all_order) {
    if (std::any_of(some.cases.begin(), some.cases.end(),
                    [&](const harness::SelectedCase& c) { return c.descriptor->name == name; })) {
      expected_subset.push_back(name);
    }
  }
  EXPECT_EQ(names(some, harness::shuffled_order(some, 42)), expected_subset);
}

// After the first failure nothing more starts; what ran is reported as usual and the rest is
// counted as not started.
TEST(FailFast, StartsNothingAfterTheFirstFailure) {
  const std::array cases{make_case("a_passes", passes), make_case("b_fails", fails),
                         make_case("c_passes", passes), make_case("d_fails", fails)};
  const std::array catalogue{&cases[0], &cases[1], &cases[2], &cases[3]};
  const Captured stopped =
      run_captured(catalogue, {"--fail-fast", "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(stopped.status, 101);
  EXPECT_EQ(result_order(stopped.out), (std::vector<std::string>{"a_passes", "b_fails"}));
  EXPECT_NE(stopped.out.find("\nfailures:\n    b_fails\n\ntest result: FAILED. 1 passed; 1 failed; "
                             "0 ignored; 0 measured; 0 filtered out; 2 not started; finished in "
                             "0.00s\n"),
            std::string::npos)
      << stopped.out;
  const Captured json = run_captured(
      catalogue, {"--fail-fast", "--test-threads", "1", "--deterministic", "--format", "json"});
  EXPECT_EQ(json.out.find("c_passes"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"filtered_out\": 0, \"not_started\": 2,"), std::string::npos)
      << json.out;
  // Without it, every case runs.
  const Captured all = run_captured(catalogue, {"--test-threads", "1"});
  EXPECT_EQ(result_order(all.out).size(), 4u);
}

// Fail-fast is a count of runs that fail the run, under the flaky policy: a flaky case stops
// the run only when it counts as failed.
TEST(FailFast, StopsOnceTheRunsThatFailTheRunReachTheCount) {
  const std::array cases{make_case("a_flaky", fails_first_call), make_case("b_fails", fails),
                         make_case("c_passes", passes), make_case("d_fails", fails),
                         make_case("e_passes", passes)};
  const std::array catalogue{&cases[0], &cases[1], &cases[2], &cases[3], &cases[4]};
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> ran;
    std::string_view counts;
  };
  const std::vector<Row> rows = {
      {{"--fail-fast", "--flaky-result", "fail"},
       {"a_flaky"},
       "0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; 1 flaky; 4 not started;"},
      {{"--fail-fast"},
       {"a_flaky", "b_fails"},
       "1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; 1 flaky; 3 not started;"},
      {{"--max-fail", "2"},
       {"a_flaky", "b_fails", "c_passes", "d_fails"},
       "2 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; 1 flaky; 1 not started;"},
      {{"--max-fail", "2", "--flaky-result", "fail"},
       {"a_flaky", "b_fails"},
       "0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; 1 flaky; 3 not started;"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--retries", "1", "--test-threads", "1", "--deterministic"});
    SCOPED_TRACE(testing::PrintToString(args));
    flaky_calls = 0;
    const Captured captured = run_captured(catalogue, args);
    EXPECT_EQ(captured.status, 101);
    EXPECT_EQ(result_order(captured.out), row.ran);
    EXPECT_NE(captured.out.find(std::string("test result: FAILED. ") + std::string(row.counts)),
              std::string::npos)
        << captured.out;
  }
}

struct RetryRow {
  std::string_view what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string_view> shown;  // in this order in the report
  std::vector<std::string_view> absent;
};

// A case that passes on a later try is flaky: it passes unless --flaky-result fail, and the
// report says so on its line and in the result, and shows the failed try. A case that fails
// every try fails, with each try's text.
TEST(Retries, FlakyCasesStayVisible) {
  const std::array cases{make_case("a_flaky", fails_first_call), make_case("b_passes", passes),
                         make_case("c_broken", fails)};
  const std::array flaky_catalogue{&cases[0], &cases[1]};
  const std::array all_catalogue{&cases[0], &cases[1], &cases[2]};
  const std::vector<RetryRow> rows = {
      {"flaky passes",
       {"--retries", "2"},
       0,
       {"test a_flaky ... ok (flaky: passed on try 2)\n",
        "\nflaky:\n\n---- a_flaky stdout (try 1) ----\nError: broken on try 1\n\n",
        "\nflaky:\n    a_flaky\n",
        "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; 1 flaky; "},
       {"failures:"}},
      {"flaky fails when asked",
       {"--retries", "2", "--flaky-result", "fail"},
       101,
       {"test a_flaky ... FAILED (flaky: passed on try 2)\n",
        "\nfailures:\n\n---- a_flaky stdout (try 1) ----\nError: broken on try 1\n\n",
        "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; 1 "
        "flaky; "},
       {"\nflaky:\n"}},
      {"without retries a flaky case fails",
       {},
       101,
       {"test a_flaky ... FAILED\n", "---- a_flaky stdout ----\nError: broken on try 1\n",
        "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
        "finished"},
       {"flaky:", "flaky;"}},
  };
  for (const RetryRow& row : rows) {
    SCOPED_TRACE(row.what);
    flaky_calls = 0;
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--test-threads", "1", "--deterministic"});
    const Captured captured = run_captured(flaky_catalogue, args);
    EXPECT_EQ(captured.status, row.status);
    std::size_t at = 0;
    for (const std::string_view text : row.shown) {
      const std::size_t found = captured.out.find(text, at);
      EXPECT_NE(found, std::string::npos) << text << "\nin\n" << captured.out;
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string_view text : row.absent) {
      EXPECT_EQ(captured.out.find(text), std::string::npos) << text << "\nin\n" << captured.out;
    }
  }

  flaky_calls = 0;
  const Captured broken =
      run_captured(all_catalogue, {"--retries", "2", "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(broken.status, 101);
  EXPECT_NE(broken.out.find("test c_broken ... FAILED (every one of 3 tries)\n"), std::string::npos)
      << broken.out;
  for (const std::string_view attempt : {"(try 1)", "(try 2)", "(try 3)"}) {
    EXPECT_NE(broken.out.find("---- c_broken stdout " + std::string(attempt) +
                              " ----\nError: always broken\n"),
              std::string::npos)
        << attempt << "\n"
        << broken.out;
  }

  // JSON carries the failed tries on the event of the try that ended the case.
  flaky_calls = 0;
  const Captured json = run_captured(flaky_catalogue, {"--retries", "1", "--test-threads", "1",
                                                       "--deterministic", "--format", "json"});
  EXPECT_NE(json.out.find("{ \"type\": \"test\", \"name\": \"a_flaky\", \"event\": "
                          "\"ok\", \"attempt\": 2, \"flaky\": true, \"failed_tries\": [{ "
                          "\"attempt\": 1, \"stdout\": \"Error: broken on try 1\\n\" }] }\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"filtered_out\": 0, \"flaky\": 1,"), std::string::npos) << json.out;
}

// A stressed run counts each case's runs without a line for each; the progress line is drawn
// only on a terminal; JSON numbers each run from 1, as the report does.
TEST(Stress, RunsEachCaseAgainAndAddsUpTheRuns) {
  const std::array cases{make_case("a_passes", passes), make_case("b_fails", fails)};
  const std::array catalogue{&cases[0], &cases[1]};
  const Captured piped = run_captured(catalogue, {"--stress-count", "5", "--test-threads", "3"});
  EXPECT_EQ(piped.status, 101);
  EXPECT_EQ(piped.out.rfind("\nrunning 2 tests (each 5 times)\n", 0), 0u) << piped.out;
  EXPECT_EQ(piped.out.find("a_passes ... ok"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("    a_passes: 5 runs, 0 failed (100.00% passed); time min "),
            std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find("    b_fails: 5 runs, 5 failed (0.00% passed); time min "),
            std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find("---- b_fails stdout ----\nError: always broken\nnote: first of 5 "
                           "failed runs (run "),
            std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find("; of the 4 later, 4 had the same message and 0 a different one\n"),
            std::string::npos)
      << piped.out;
  EXPECT_NE(piped.out.find("test result: FAILED. 5 passed; 5 failed; "), std::string::npos);
  EXPECT_EQ(piped.out.find("\x1b[K"), std::string::npos) << "no progress line in a pipe";

  const Captured terminal =
      run_captured(catalogue, {"--stress-count", "5", "--color", "never"}, {}, true);
  EXPECT_NE(terminal.out.find("\r\x1b[Kstress: "), std::string::npos) << terminal.out;

  const Captured json = run_captured(catalogue, {"--stress-count", "2", "--format", "json",
                                                 "--deterministic", "--test-threads", "1"});
  EXPECT_NE(json.out.find("{ \"type\": \"test\", \"event\": \"started\", \"name\": "
                          "\"b_fails\", \"run\": 2 }"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"name\": \"a_passes\", \"event\": \"ok\", \"run\": 2 }"),
            std::string::npos)
      << json.out;

  // JUnit: one testcase per case, failed when any run failed, naming the count.
  const Captured junit =
      run_captured(catalogue, {"--stress-count", "3", "--format", "junit", "--deterministic"});
  EXPECT_NE(junit.out.find("tests=\"2\" failures=\"1\""), std::string::npos) << junit.out;
  EXPECT_NE(
      junit.out.find("<failure message=\"failed 3 of 3 runs: always broken\" "
                     "type=\"assertion\">Error: always broken\nnote: the first failed run was run "
                     "1\n</failure>"),
      std::string::npos)
      << junit.out;
}

// Fails every call; each third with another fault, the others with text that belongs to the run
// (an agent id, a sandbox, a duration), as a kiv's spool fault reads.
std::atomic<int> fault_calls{0};
harness::CaseResult fails_two_ways(CaseContext& /*context*/) {
  const int call = ++fault_calls;
  if (call % 3 == 0) return {"kiv exited with code 2"};
  return {"expected an EVENT in scan1-" + std::to_string(4000 + call) + "-17973879277416909" +
          std::to_string(10 + call) + "-psyche's spool at /tmp/.tmpAb" +
          std::to_string(1000 + call) + " after 0." + std::to_string(100 + call) + "s"};
}

// Failed runs are counted by fault, not by the exact text: one group for the messages that
// differ only in the run's own parts, another for the other fault, each with its first run,
// and the first failure of the other fault in full.
TEST(Stress, FailuresAreGroupedByFault) {
  const std::array cases{make_case("c_spool", fails_two_ways)};
  const std::array catalogue{&cases[0]};
  fault_calls = 0;
  const Captured captured =
      run_captured(catalogue, {"--stress-count", "6", "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(captured.status, 101);
  EXPECT_NE(captured.out.find(
                "\n---- c_spool stdout ----\nError: expected an EVENT in scan1-4001-"
                "1797387927741690911-psyche's spool at /tmp/.tmpAb1001 after 0.101s\n"
                "note: first of 6 failed runs (run 1); of the 5 later, 3 had the same message "
                "and 2 a different one\n"
                "      4 x expected an EVENT in scan1-4001-1797387927741690911-psyche's spool at "
                "/tmp/.tmpAb1001 after 0.101s (first: run 1)\n"
                "      2 x kiv exited with code 2 (first: run 3)\n\n"
                "---- c_spool stdout (run 3) ----\nError: kiv exited with code 2\n"
                "note: 2 of 6 failed runs had this message (first: run 3)\n\n\nfailures:\n"
                "    c_spool\n"),
            std::string::npos)
      << captured.out;
}

// Fails the first try of each run (odd calls), then passes: every run is flaky.
std::atomic<int> first_try_calls{0};
harness::CaseResult fails_each_first_try(CaseContext& /*context*/) {
  if (first_try_calls++ % 2 == 0) return {"broken on the first try"};
  return {};
}

// With retries, a stress run counts its flaky runs and shows the first one's failed try, or
// counts them as failures when flaky runs fail the run.
TEST(Stress, FlakyRunsAreCountedAndTheFirstIsShown) {
  const std::array cases{make_case("a_flaky", fails_each_first_try)};
  const std::array catalogue{&cases[0]};
  first_try_calls = 0;
  const Captured passing = run_captured(catalogue, {"--stress-count", "4", "--retries", "1",
                                                    "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(passing.status, 0) << passing.out;
  EXPECT_NE(passing.out.find("    a_flaky: 4 runs, 0 failed, 4 flaky (100.00% passed); time min "),
            std::string::npos)
      << passing.out;
  EXPECT_NE(passing.out.find("\nflaky:\n\n---- a_flaky stdout (run 1, try 1) ----\nError: broken "
                             "on the first try\nnote: first of 4 flaky runs (run 1), passed on "
                             "try 2\n\n\nflaky:\n    a_flaky\n"),
            std::string::npos)
      << passing.out;
  EXPECT_NE(passing.out.find("test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 0 "
                             "filtered out; 4 flaky; "),
            std::string::npos)
      << passing.out;

  first_try_calls = 0;
  const Captured failing =
      run_captured(catalogue, {"--stress-count", "4", "--retries", "1", "--flaky-result", "fail",
                               "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(failing.status, 101);
  EXPECT_NE(failing.out.find("    a_flaky: 4 runs, 4 failed, 4 flaky (0.00% passed)"),
            std::string::npos)
      << failing.out;
  EXPECT_NE(failing.out.find("---- a_flaky stdout ----\nError: broken on the first try\nnote: "
                             "first of 4 failed runs (run 1); of the 3 later, 3 had the same "
                             "message and 0 a different one\n"),
            std::string::npos)
      << failing.out;
  EXPECT_EQ(failing.out.find("\nflaky:\n"), std::string::npos) << failing.out;
}

// However short the duration, every selected case runs once (it bounds the copies after the
// first), and the ignored ones are counted.
TEST(Stress, ADurationRunsEverySelectedCaseOnce) {
  std::array cases{make_case("a_passes", passes), make_case("b_fails", fails),
                   make_case("c_ignored", passes)};
  cases[2].ignore = true;
  const std::array catalogue{&cases[0], &cases[1], &cases[2]};
  const Captured captured = run_captured(
      catalogue, {"--stress-duration", "1ms", "--test-threads", "1", "--format", "json"});
  EXPECT_EQ(captured.status, 101) << captured.out;
  EXPECT_NE(captured.out.find("\"name\": \"b_fails\", \"event\": \"failed\""), std::string::npos)
      << captured.out;
  EXPECT_NE(captured.out.find("\"name\": \"c_ignored\", \"event\": \"ignored\""), std::string::npos)
      << captured.out;
  EXPECT_NE(captured.out.find("\"ignored\": 1,"), std::string::npos) << captured.out;
}

// An interrupt ends the run early: the ignored cases still count as ignored, not as not started.
TEST(Interrupt, IgnoredCasesCountAsIgnored) {
  std::array cases{make_case("a_counts", counts_calls_once), make_case("b_ignored", passes),
                   make_case("c_passes", passes)};
  cases[1].ignore = true;
  const std::array catalogue{&cases[0], &cases[1], &cases[2]};
  counted_once = 0;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{"./suite", "--test-threads", "1"};
  const harness::RunContext context{.out = out,
                                    .err = err,
                                    .hardware_threads = 1,
                                    .interrupted_by = []() -> std::optional<std::string_view> {
                                      if (counted_once == 0) return std::nullopt;
                                      return "SIGINT";
                                    }};
  EXPECT_EQ(harness::run_all(catalogue, args, context), 101);
  EXPECT_NE(out.str().find("test result: interrupted. 0 passed; 0 failed; 1 ignored; 0 measured; "
                           "0 filtered out; 1 interrupted; 1 not started; "),
            std::string::npos)
      << out.str();
}

// However many tries, a run keeps the texts of its first few failed ones and counts the rest.
TEST(Retries, ARunKeepsTheTextsOfItsFirstFailedTries) {
  const std::array cases{make_case("c_broken", fails)};
  const std::array catalogue{&cases[0]};
  const Captured captured =
      run_captured(catalogue, {"--retries", "20", "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(captured.status, 101);
  EXPECT_NE(captured.out.find("test c_broken ... FAILED (every one of 21 tries)\n"),
            std::string::npos)
      << captured.out;
  EXPECT_NE(captured.out.find("---- c_broken stdout (try 8) ----\n"), std::string::npos);
  EXPECT_EQ(captured.out.find("---- c_broken stdout (try 9) ----\n"), std::string::npos);
  EXPECT_NE(captured.out.find("---- c_broken stdout (try 21) ----\nError: always broken\nnote: 12 "
                              "more failed tries before try 21; their texts were not kept\n"),
            std::string::npos)
      << captured.out;
}

// Hands the context a fresh directory of its own as its sandbox, then fails.
std::filesystem::path sandbox_root;
std::atomic<int> sandbox_calls{0};
harness::CaseResult keeps_a_sandbox_and_fails(CaseContext& context) {
  const auto directory = sandbox_root / ("run" + std::to_string(++sandbox_calls));
  std::filesystem::create_directory(directory);
  context.hand_over_sandbox(process::OwnedDirectory(directory));
  return {"always broken"};
}

// A long run keeps the first few sandboxes of each fault, removes the others, and says so.
TEST(KeepSandboxes, ALongRunKeepsTheFirstFewOfEachFault) {
  const fixture_test::TempDir scratch;
  sandbox_root = scratch.path();
  sandbox_calls = 0;
  const std::array cases{make_case("c_keeps", keeps_a_sandbox_and_fails)};
  const std::array catalogue{&cases[0]};
  const Captured captured =
      run_captured(catalogue, {"--stress-count", "8", "--keep-sandboxes", "failed",
                               "--test-threads", "1", "--deterministic"});
  EXPECT_EQ(captured.status, 101);
  std::size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    EXPECT_TRUE(entry.is_directory());
    ++left;
  }
  EXPECT_EQ(left, harness::SandboxBound::kKeptPerFault);
  EXPECT_NE(captured.err.find("kept 5 of 8 failed runs' sandboxes: "), std::string::npos)
      << captured.err;
  EXPECT_NE(captured.err.find("\nremove them with: "), std::string::npos) << captured.err;
  EXPECT_EQ(captured.err.find("run6"), std::string::npos) << "a removed one is not named";

  // Within the bound, the line names them as before.
  sandbox_calls = 0;
  const fixture_test::TempDir few;
  sandbox_root = few.path();
  const Captured within = run_captured(
      catalogue, {"--stress-count", "2", "--keep-sandboxes", "failed", "--test-threads", "1"});
  EXPECT_EQ(within.err.rfind("sandboxes kept: ", 0), 0u) << within.err;
  EXPECT_EQ(within.err.find("remove them with"), std::string::npos) << within.err;
}

// Counts its calls; the interrupt below comes once there were five.
std::atomic<int> counted_calls{0};
harness::CaseResult counts_calls(CaseContext& /*context*/) {
  ++counted_calls;
  return {};
}

// Ctrl-C ends a stress run without a bound as it ends any run: the report so far, then the
// interrupted result.
TEST(Stress, AnInterruptEndsARunWithoutABoundWithTheReportSoFar) {
  const std::array cases{make_case("a_counts", counts_calls)};
  const std::array catalogue{&cases[0]};
  counted_calls = 0;
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{"./suite", "--stress-count", "infinite", "--test-threads",
                                      "2"};
  const harness::RunContext context{.out = out,
                                    .err = err,
                                    .hardware_threads = 2,
                                    .interrupted_by = []() -> std::optional<std::string_view> {
                                      if (counted_calls < 5) return std::nullopt;
                                      return "SIGINT";
                                    }};
  EXPECT_EQ(harness::run_all(catalogue, args, context), 101);
  const std::string report = out.str();
  EXPECT_EQ(report.rfind("\nrunning 1 test (each again and again until interrupted)\n", 0), 0u)
      << report;
  EXPECT_NE(report.find("\nstress:\n    a_counts: "), std::string::npos) << report;
  EXPECT_NE(report.find("\ninterrupted by SIGINT:\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\ntest result: interrupted. "), std::string::npos) << report;
}

}  // namespace
}  // namespace harness_test
