// The report, byte for byte, against libtest's reference transcripts (T<n> below). Adapted only
// where we differ on purpose: --deterministic gives selection order and "finished in 0.00s", the
// sample cases print nothing, and panics carry no thread id and no RUST_BACKTRACE note.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness/reporters/json.h"
#include "harness/run_all.h"

#include "run_capture.h"
#include "sample_catalogue.h"

namespace harness_test {
namespace {

// The passing catalogue's default report under --deterministic. Each raw string starts with a
// newline right after R"(, so the report opens with a blank line. Cases appear in selection order,
// and ignored cases carry their reasons. The summary counts 6 passed plus 4 ignored, which makes
// 10, and the report ends with a blank line.
constexpr std::string_view kAllPassing = R"(
running 10 tests
test alpha_prints ... ok
test alpha_quick ... ok
test beta_equal ... ok
test beta_sleeps ... ok
test gamma_contains ... ok
test gamma_plain ... ok
test slow::delta_long ... ignored, takes ten minutes
test slow::delta_network ... ignored, needs a network share
test slow::epsilon_order ... ignored, known bug: output order differs
test slow::epsilon_platform ... ignored, platform not supported

test result: ok. 6 passed; 0 failed; 4 ignored; 0 measured; 0 filtered out; finished in 0.00s

)";

// The --list body: each name followed by ": test". Terse format prints only this (T4). Pretty
// format appends a blank line and a count line (T2).
constexpr std::string_view kListAll = R"(alpha_prints: test
alpha_quick: test
beta_equal: test
beta_sleeps: test
gamma_contains: test
gamma_plain: test
slow::delta_long: test
slow::delta_network: test
slow::epsilon_order: test
slow::epsilon_platform: test
)";

// The four ignored cases as --list prints them. It is shared by the pretty listing under --ignored
// (T3) and the terse one (T90).
constexpr std::string_view kListIgnored = R"(slow::delta_long: test
slow::delta_network: test
slow::epsilon_order: test
slow::epsilon_platform: test
)";

// Under --ignored only the ignored cases run, and they report ok. The other six count as filtered
// out, so 4 + 6 = 10. T11 reuses it because the "slow" filter selects the same four.
constexpr std::string_view kIgnoredRun = R"(
running 4 tests
test slow::delta_long ... ok
test slow::delta_network ... ok
test slow::epsilon_order ... ok
test slow::epsilon_platform ... ok

test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; finished in 0.00s

)";

// All 10 cases are filtered out, but the full report is still printed and the exit status stays 0.
// Any warning goes to stderr only (T12, T14).
constexpr std::string_view kNothingRun = R"(
running 0 tests

test result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 10 filtered out; finished in 0.00s

)";

// The filter "alpha" selects the two alpha_ cases and leaves 8 filtered out.
constexpr std::string_view kAlphaOnly = R"(
running 2 tests
test alpha_prints ... ok
test alpha_quick ... ok

test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 8 filtered out; finished in 0.00s

)";

// The same bytes as kAlphaOnly, except that each "ok" and the summary's "ok" are wrapped in escape
// sequences. The counts stay plain. Ordinary literals spell the escape bytes out.
constexpr std::string_view kAlphaColored =
    "\nrunning 2 tests\n"
    "test alpha_prints ... \x1b[32mok\x1b(B\x1b[m\n"
    "test alpha_quick ... \x1b[32mok\x1b(B\x1b[m\n"
    "\ntest result: \x1b[32mok\x1b(B\x1b[m. 2 passed; 0 failed; 0 ignored; 0 measured; 8 "
    "filtered out; finished in 0.00s\n\n";

// The captured output of each failing case in the failing build, in selection order. Each @name@
// is replaced by with_places with failure_place(name). The trailing blank line plus kFailedTail's
// leading newline give the two blank lines before the second "failures:".
constexpr std::string_view kFailureBodies = R"(
---- beta_equal stdout ----

thread 'beta_equal' panicked at tests/unit/harness/sample_catalogue.cpp:@beta_equal@:
assertion `left == right` failed: msg got code=Some(1)
  left: Some(1)
 right: Some(0)

---- gamma_contains stdout ----

thread 'gamma_contains' panicked at tests/unit/harness/sample_catalogue.cpp:@gamma_contains@:
assertion failed: s.contains("x")

---- gamma_plain stdout ----

thread 'gamma_plain' panicked at tests/unit/harness/sample_catalogue.cpp:@gamma_plain@:
plain message

)";

// Per-case lines for the failing build: beta_equal, gamma_contains and gamma_plain fail, and the
// rest match kAllPassing. There is no summary here; callers append the failure sections and
// kFailedTail.
constexpr std::string_view kFailedLines = R"(
running 10 tests
test alpha_prints ... ok
test alpha_quick ... ok
test beta_equal ... FAILED
test beta_sleeps ... ok
test gamma_contains ... FAILED
test gamma_plain ... FAILED
test slow::delta_long ... ignored, takes ten minutes
test slow::delta_network ... ignored, needs a network share
test slow::epsilon_order ... ignored, known bug: output order differs
test slow::epsilon_platform ... ignored, platform not supported
)";

// The list of failed names, then the summary: 3 passed + 3 failed + 4 ignored = 10, with the word
// FAILED in place of ok.
constexpr std::string_view kFailedTail = R"(
failures:
    beta_equal
    gamma_contains
    gamma_plain

test result: FAILED. 3 passed; 3 failed; 4 ignored; 0 measured; 0 filtered out; finished in 0.00s

)";

// Joins the pieces into one string, so that a report can be assembled from the shared constants
// above. For example, failing_report is the lines, then "\nfailures:\n", then the bodies, then the
// tail.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

// The failing build's assertions sit on lines of sample_catalogue.cpp; fill them in. Windows
// reports name the file with backslashes.
std::string with_places(std::string text) {
#ifdef _WIN32
  // Windows only: every forward-slash path prefix is rewritten first, so the markers that follow
  // the colon are still found. Each search restarts from the beginning. The loop ends only because
  // the replacement does not itself contain posix_file.
  const std::string_view posix_file = "tests/unit/harness/sample_catalogue.cpp:";
  for (auto at = text.find(posix_file); at != std::string::npos; at = text.find(posix_file)) {
    text.replace(at, posix_file.size(), "tests\\unit\\harness\\sample_catalogue.cpp:");
  }
#endif
  // Each @name@ marker is replaced by failure_place(name) until none is left. As above, the loop
  // relies on the replacement never containing the marker. Text without markers, such as most
  // expected stderr, passes through unchanged.
  for (const std::string_view name : {"beta_equal", "gamma_contains", "gamma_plain"}) {
    const std::string marker = "@" + std::string(name) + "@";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.replace(at, marker.size(), failure_place(name));
    }
  }
  // with_places is applied to both the expected stdout and the expected stderr, which matters for
  // T74, whose panic messages go to stderr.
  return text;
}

// One golden row: a label, which catalogue to run, the arguments, the environment, whether stdout
// counts as a terminal, and the exact expected stdout, stderr and exit status.
struct GoldenCase {
  // Label naming the reference transcript; MatchesTheReferenceTranscripts shows it through
  // SCOPED_TRACE.
  std::string_view transcript;
  // True selects failing_catalogue(), whose three failing cases produce the FAILED reports; false
  // selects passing_catalogue().
  bool failing_build;
  std::vector<std::string> args;
  harness::Environment environment;
  // Passed to run_captured as the terminal flag. Only T39, T40 and T41 set it, to test automatic
  // colour.
  bool terminal;
  std::string out;
  std::string err;
  // In these rows 0 means every selected case passed or was ignored. 101 is used both for refusals
  // and for any failed case.
  int status;
};

// The environments are built before the rows because each row holds its own Environment value.
// xterm_no_color starts as a copy of xterm, so it carries both the term and the no_color setting.
std::vector<GoldenCase> golden_cases() {
  // Shared by T69 and T70: under --deterministic, one thread yields the same bytes as the default
  // thread count.
  const std::string failing_report =
      concat({kFailedLines, "\nfailures:\n", kFailureBodies, kFailedTail});
  harness::Environment xterm;
  xterm.term = "xterm";
  harness::Environment xterm_no_color = xterm;
  xterm_no_color.no_color = "1";
  harness::Environment one_thread;
  // The thread counts are kept as strings, so invalid text such as "abc" reaches the harness's own
  // parsing (T26, T27).
  one_thread.test_threads = "1";
  harness::Environment zero_threads;
  zero_threads.test_threads = "0";
  harness::Environment bad_threads;
  bad_threads.test_threads = "abc";

  // Every row that runs cases passes --deterministic, so lines follow selection order and the time
  // reads 0.00s. Listing and refusal rows need no such flag. Each refusal (T8, T23–T27, T42, T66,
  // T67) expects empty stdout, one error line and status 101. T35 and T75 splice the successes
  // section in just before "\ntest result", which is found with find.
  return {
      {"T1 default run", false, {"--deterministic"}, {}, false, std::string(kAllPassing), "", 0},
      {"T2 list",
       false,
       {"--list"},
       {},
       false,
       concat({kListAll, "\n10 tests, 0 benchmarks\n"}),
       "",
       0},
      {"T3 list only ignored",
       false,
       {"--list", "--ignored"},
       {},
       false,
       concat({kListIgnored, "\n4 tests, 0 benchmarks\n"}),
       "",
       0},
      {"T4 list terse",
       false,
       {"--list", "--format", "terse"},
       {},
       false,
       std::string(kListAll),
       "",
       0},
      {"T5 list with a filter",
       false,
       {"--list", "alpha"},
       {},
       false,
       "alpha_prints: test\nalpha_quick: test\n\n2 tests, 0 benchmarks\n",
       "",
       0},
      {"list matching nothing",
       false,
       {"--list", "nomatch"},
       {},
       false,
       "0 tests, 0 benchmarks\n",
       "",
       0},
      {"list matching one",
       false,
       {"--list", "--exact", "gamma_plain"},
       {},
       false,
       "gamma_plain: test\n\n1 test, 0 benchmarks\n",
       "",
       0},
      {"T6 only ignored",
       false,
       {"--ignored", "--deterministic"},
       {},
       false,
       std::string(kIgnoredRun),
       "",
       0},
      {"T7 ignored and not ignored",
       false,
       {"--include-ignored", "--deterministic"},
       {},
       false,
       R"(
running 10 tests
test alpha_prints ... ok
test alpha_quick ... ok
test beta_equal ... ok
test beta_sleeps ... ok
test gamma_contains ... ok
test gamma_plain ... ok
test slow::delta_long ... ok
test slow::delta_network ... ok
test slow::epsilon_order ... ok
test slow::epsilon_platform ... ok

test result: ok. 10 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T8 both ignored options",
       false,
       {"--ignored", "--include-ignored"},
       {},
       false,
       "",
       "error: the options --include-ignored and --ignored are mutually exclusive\n",
       101},
      {"T9 name filter",
       false,
       {"alpha", "--deterministic"},
       {},
       false,
       std::string(kAlphaOnly),
       "",
       0},
      {"T10 two filters",
       false,
       {"alpha", "slow::delta", "--deterministic"},
       {},
       false,
       R"(
running 4 tests
test alpha_prints ... ok
test alpha_quick ... ok
test slow::delta_long ... ignored, takes ten minutes
test slow::delta_network ... ignored, needs a network share

test result: ok. 2 passed; 0 failed; 2 ignored; 0 measured; 6 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T11 filter with --ignored",
       false,
       {"slow", "--ignored", "--deterministic"},
       {},
       false,
       std::string(kIgnoredRun),
       "",
       0},
      // The report is libtest's; stderr gets our warning.
      {"T12 filter matching nothing",
       false,
       {"nomatch", "--deterministic"},
       {},
       false,
       std::string(kNothingRun),
       "warning: no test name contains \"nomatch\"\n",
       0},
      {"T13 exact full name",
       false,
       {"--exact", "alpha_quick", "--deterministic"},
       {},
       false,
       R"(
running 1 test
test alpha_quick ... ok

test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T14 exact partial name",
       false,
       {"--exact", "alpha", "--deterministic"},
       {},
       false,
       std::string(kNothingRun),
       "warning: no test is named \"alpha\"\n",
       0},
      {"T15 exact needs the path",
       false,
       {"--exact", "delta_long", "slow::delta_long", "--deterministic"},
       {},
       false,
       R"(
running 1 test
test slow::delta_long ... ignored, takes ten minutes

test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 9 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T16 skip",
       false,
       {"--skip", "beta", "--deterministic"},
       {},
       false,
       R"(
running 8 tests
test alpha_prints ... ok
test alpha_quick ... ok
test gamma_contains ... ok
test gamma_plain ... ok
test slow::delta_long ... ignored, takes ten minutes
test slow::delta_network ... ignored, needs a network share
test slow::epsilon_order ... ignored, known bug: output order differs
test slow::epsilon_platform ... ignored, platform not supported

test result: ok. 4 passed; 0 failed; 4 ignored; 0 measured; 2 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T17 skip twice",
       false,
       {"--skip", "beta", "--skip", "slow", "--deterministic"},
       {},
       false,
       R"(
running 4 tests
test alpha_prints ... ok
test alpha_quick ... ok
test gamma_contains ... ok
test gamma_plain ... ok

test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T18 skip with exact",
       false,
       {"--skip", "alpha", "--exact", "--deterministic"},
       {},
       false,
       std::string(kAllPassing),
       "",
       0},
      {"T19 filter and skip",
       false,
       {"alpha", "--skip", "prints", "--deterministic"},
       {},
       false,
       R"(
running 1 test
test alpha_quick ... ok

test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T20 one thread",
       false,
       {"--test-threads", "1", "--deterministic"},
       {},
       false,
       std::string(kAllPassing),
       "",
       0},
      {"T21 equals form",
       false,
       {"--test-threads=2", "--deterministic"},
       {},
       false,
       std::string(kAllPassing),
       "",
       0},
      {"T22 RUST_TEST_THREADS=1",
       false,
       {"--deterministic"},
       one_thread,
       false,
       std::string(kAllPassing),
       "",
       0},
      {"T23 zero threads",
       false,
       {"--test-threads", "0"},
       {},
       false,
       "",
       "error: argument for --test-threads must not be 0\n",
       101},
      {"T24 threads not a number",
       false,
       {"--test-threads", "abc"},
       {},
       false,
       "",
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in "
       "string)\n",
       101},
      {"T25 threads missing",
       false,
       {"--test-threads"},
       {},
       false,
       "",
       "error: Argument to option 'test-threads' missing\n",
       101},
      {"T26 RUST_TEST_THREADS=0",
       false,
       {},
       zero_threads,
       false,
       "",
       "error: RUST_TEST_THREADS is `0`, should be a positive integer.\n",
       101},
      {"T27 RUST_TEST_THREADS=abc",
       false,
       {},
       bad_threads,
       false,
       "",
       "error: RUST_TEST_THREADS is `abc`, should be a positive integer.\n",
       101},
      {"RUST_TEST_THREADS is not read for a listing",
       false,
       {"--list", "--format", "terse"},
       bad_threads,
       false,
       std::string(kListAll),
       "",
       0},
      {"T28 quiet",
       false,
       {"-q", "--deterministic"},
       {},
       false,
       R"(
running 10 tests
......iiii
test result: ok. 6 passed; 0 failed; 4 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T29 format terse",
       false,
       {"--format", "terse", "--deterministic"},
       {},
       false,
       R"(
running 10 tests
......iiii
test result: ok. 6 passed; 0 failed; 4 ignored; 0 measured; 0 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T32 nocapture, one thread",
       false,
       {"--nocapture", "--test-threads", "1", "--deterministic"},
       {},
       false,
       std::string(kAllPassing),
       "",
       0},
      {"T35 show output",
       false,
       {"--show-output", "--deterministic"},
       {},
       false,
       concat({kAllPassing.substr(0, kAllPassing.find("\ntest result")), R"(
successes:

successes:
    alpha_prints
    alpha_quick
    beta_equal
    beta_sleeps
    gamma_contains
    gamma_plain
)",
               kAllPassing.substr(kAllPassing.find("\ntest result"))}),
       "",
       0},
      // Unlike libtest, an explicit --color always colours even without TERM (a CI log).
      {"T36 always without TERM",
       false,
       {"--color", "always", "alpha", "--deterministic"},
       {},
       false,
       std::string(kAlphaColored),
       "",
       0},
      {"T37 always with TERM",
       false,
       {"--color", "always", "alpha", "--deterministic"},
       xterm,
       false,
       std::string(kAlphaColored),
       "",
       0},
      {"T38 always wins over NO_COLOR",
       false,
       {"--color", "always", "alpha", "--deterministic"},
       xterm_no_color,
       false,
       std::string(kAlphaColored),
       "",
       0},
      {"T39 auto on a terminal",
       false,
       {"alpha", "--deterministic"},
       xterm,
       true,
       std::string(kAlphaColored),
       "",
       0},
      {"T40 auto honours NO_COLOR (libtest does not)",
       false,
       {"alpha", "--deterministic"},
       xterm_no_color,
       true,
       std::string(kAlphaOnly),
       "",
       0},
      {"T41 never on a terminal",
       false,
       {"--color", "never", "alpha", "--deterministic"},
       xterm,
       true,
       std::string(kAlphaOnly),
       "",
       0},
      {"T42 bad colour",
       false,
       {"--color", "bogus"},
       {},
       false,
       "",
       "error: argument for --color must be auto, always, or never (was bogus)\n",
       101},
      {"T66 unknown option",
       false,
       {"--bogus"},
       {},
       false,
       "",
       "error: Unrecognized option: 'bogus'\n",
       101},
      {"T67 unknown short option",
       false,
       {"-x"},
       {},
       false,
       "",
       "error: Unrecognized option: 'x'\n",
       101},
      {"T69 default run, failing build",
       true,
       {"--deterministic"},
       {},
       false,
       failing_report,
       "",
       101},
      {"T70 one thread, failing build",
       true,
       {"--test-threads", "1", "--deterministic"},
       {},
       false,
       failing_report,
       "",
       101},
      {"T71 quiet, failing build",
       true,
       {"-q", "--deterministic"},
       {},
       false,
       concat({R"(
running 10 tests
.. 2/10
beta_equal --- FAILED
. 4/10
gamma_contains --- FAILED
gamma_plain --- FAILED
iiii
failures:
)",
               kFailureBodies, kFailedTail}),
       "",
       101},
      {"T72 exact on a failing case",
       true,
       {"--exact", "gamma_plain", "--deterministic"},
       {},
       false,
       R"(
running 1 test
test gamma_plain ... FAILED

failures:

---- gamma_plain stdout ----

thread 'gamma_plain' panicked at tests/unit/harness/sample_catalogue.cpp:@gamma_plain@:
plain message


failures:
    gamma_plain

test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 9 filtered out; finished in 0.00s

)",
       "",
       101},
      {"T73 skip the failing ones",
       true,
       {"--skip", "beta_equal", "--skip", "gamma", "--deterministic"},
       {},
       false,
       R"(
running 7 tests
test alpha_prints ... ok
test alpha_quick ... ok
test beta_sleeps ... ok
test slow::delta_long ... ignored, takes ten minutes
test slow::delta_network ... ignored, needs a network share
test slow::epsilon_order ... ignored, known bug: output order differs
test slow::epsilon_platform ... ignored, platform not supported

test result: ok. 3 passed; 0 failed; 4 ignored; 0 measured; 3 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T74 nocapture, failing build",
       true,
       {"--nocapture", "--test-threads", "1", "--deterministic"},
       {},
       false,
       concat({kFailedLines, "\nfailures:\n", kFailedTail}),
       R"(
thread 'beta_equal' panicked at tests/unit/harness/sample_catalogue.cpp:@beta_equal@:
assertion `left == right` failed: msg got code=Some(1)
  left: Some(1)
 right: Some(0)

thread 'gamma_contains' panicked at tests/unit/harness/sample_catalogue.cpp:@gamma_contains@:
assertion failed: s.contains("x")

thread 'gamma_plain' panicked at tests/unit/harness/sample_catalogue.cpp:@gamma_plain@:
plain message
)",
       101},
      {"T75 show output, failing build",
       true,
       {"--show-output", "--deterministic"},
       {},
       false,
       concat({kFailedLines, R"(
successes:

successes:
    alpha_prints
    alpha_quick
    beta_sleeps
)",
               "\nfailures:\n", kFailureBodies, kFailedTail}),
       "",
       101},
      {"T91 one case as nextest runs it",
       false,
       {"alpha_prints", "--nocapture", "--exact", "--deterministic"},
       {},
       false,
       R"(
running 1 test
test alpha_prints ... ok

test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 9 filtered out; finished in 0.00s

)",
       "",
       0},
      {"T90 nextest lists the ignored cases",
       false,
       {"--list", "--format", "terse", "--ignored"},
       {},
       false,
       std::string(kListIgnored),
       "",
       0},
  };
}

// Filters that select nothing: libtest's report and exit status, and one line on stderr.
TEST(NothingSelected, WarnsOnStderrAndLeavesTheReportAlone) {
  // A row holds the arguments before --deterministic is appended, and the exact stderr expected.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // Every row expects status 0. Filters that select nothing get a warning naming the reason;
  // several filters are joined with ", " and " or ", and a control byte is echoed escaped. A
  // filter that selects something, a listing, and a partition share left empty by an otherwise
  // matching filter all expect no warning.
  const std::vector<Row> rows = {
      {{"--exact", "psyche"}, "warning: no test is named \"psyche\"\n"},
      {{"psyche", "zzz", "y\x1b"},
       "warning: no test name contains \"psyche\", \"zzz\" or \"y\\u{1b}\"\n"},
      {{"--skip", "_"}, "warning: --skip left out every test\n"},
      {{"alpha", "--skip", "alpha"},
       "warning: no test name contains \"alpha\" but for those --skip left out\n"},
      {{"--ignored", "alpha"},
       "warning: no test name contains \"alpha\" (only ignored tests were asked for)\n"},
      {{"alpha"}, ""},
      {{"--list", "psyche"}, ""},
      // The filter selects a case; the share that runs holds none of it.
      {{"--exact", "alpha_quick", "--partition", "count:2/2"}, ""},
  };
  for (const Row& row : rows) {
    // Traced by the first argument only, which is not unique: two rows start with "--exact" and
    // two with "alpha".
    SCOPED_TRACE(row.args.front());
    std::vector<std::string> args = row.args;
    // Appended so the report bytes and timing text are fixed. The checks here look only at stderr,
    // status and the report's first line.
    args.emplace_back("--deterministic");
    const Captured captured = run_captured(passing_catalogue(), args);
    EXPECT_EQ(captured.err, row.err);
    EXPECT_EQ(captured.status, 0);
    // Only warning rows check the report. An offset of 1 means it begins with "\nrunning 0
    // tests\n", which is libtest's empty run, right after the leading blank line. Rows without a
    // warning run cases or list them, so they are skipped.
    if (!row.err.empty()) {
      EXPECT_EQ(captured.out.find("running 0 tests\n"), 1u) << captured.out;
    }
  }
}

// A run refused by its environment stays a one-line refusal, whatever the filters selected (the
// harness fuzzer found the warning printed before it).
TEST(NothingSelected, ARefusedRunPrintsOnlyTheRefusal) {
  // test_threads "0" refuses the run, as in T26. The refusal must win, even though "--exact
  // psyche" would otherwise warn that nothing matched.
  harness::Environment environment;
  environment.test_threads = "0";
  const Captured captured =
      run_captured(passing_catalogue(), {"--exact", "psyche", "--deterministic"}, environment);
  EXPECT_EQ(captured.status, 101);
  EXPECT_EQ(captured.out, "");
  EXPECT_TRUE(captured.err.starts_with("error: ")) << captured.err;
  // The first newline must be the last character, so stderr is exactly one line. On empty stderr
  // both sides would be npos, but the starts_with check above already fails that case.
  EXPECT_EQ(captured.err.find('\n'), captured.err.size() - 1) << captured.err;
}

TEST(ReportGolden, MatchesTheReferenceTranscripts) {
  // The rows are built afresh for this test, and any mismatch reports the row's label through
  // SCOPED_TRACE.
  for (const GoldenCase& golden : golden_cases()) {
    SCOPED_TRACE(golden.transcript);
    const Captured captured =
        run_captured(golden.failing_build ? failing_catalogue() : passing_catalogue(), golden.args,
                     golden.environment, golden.terminal);
    // Both expected streams go through with_places, so failure positions and the Windows path form
    // are filled in before comparison.
    EXPECT_EQ(captured.out, with_places(golden.out));
    EXPECT_EQ(captured.err, with_places(golden.err));
    EXPECT_EQ(captured.status, golden.status);
  }
}

// Without --deterministic the lines come in completion order; the set of lines, the summary
// and the exit status do not change.
TEST(ReportGolden, ParallelRunReportsEveryCaseOnce) {
  // With no arguments at all, the run is parallel with real timing, so the report cannot be
  // compared byte for byte. Only its content is checked.
  const Captured captured = run_captured(failing_catalogue(), {});
  EXPECT_EQ(captured.status, 101);
  // One sample line per outcome: pass, fail and ignored.
  for (const std::string_view line :
       {"test alpha_prints ... ok\n", "test beta_equal ... FAILED\n",
        "test slow::epsilon_platform ... ignored, platform not supported\n"}) {
    // A line must be found, and a second search starting just past it must fail, so each case is
    // reported exactly once.
    const auto first = captured.out.find(line);
    ASSERT_NE(first, std::string::npos) << line;
    EXPECT_EQ(captured.out.find(line, first + 1), std::string::npos) << line;
  }
  // The summary is matched only up to "finished in ", because the elapsed time varies without
  // --deterministic.
  EXPECT_NE(captured.out.find("\ntest result: FAILED. 3 passed; 3 failed; 4 ignored; 0 measured; "
                              "0 filtered out; finished in "),
            std::string::npos);
}

// The console is asked to show colour only when the report wants it, and its refusal wins.
TEST(ReportGolden, ColourNeedsTheConsolesConsent) {
  // console_agrees is what the prepare_color hook returns. expected_calls is how often run_all
  // must call it.
  struct Row {
    std::vector<std::string> args;
    bool console_agrees;
    int expected_calls;
    std::string_view out;
  };
  // With always, the hook is called once and its answer decides: true gives the coloured bytes,
  // false gives plain ones. With never, the hook must not be called at all. TERM and terminal
  // stdout are set, so only the flag and the hook differ between rows.
  const std::vector<Row> rows = {
      {{"--color", "always", "alpha", "--deterministic"}, true, 1, kAlphaColored},
      {{"--color", "always", "alpha", "--deterministic"}, false, 1, kAlphaOnly},
      {{"--color", "never", "alpha", "--deterministic"}, true, 0, kAlphaOnly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[1] + (row.console_agrees ? " agrees" : " refuses"));
    std::ostringstream out;
    std::ostringstream err;
    int calls = 0;
    harness::Environment environment;
    environment.term = "xterm";
    // RunContext is built by hand rather than through run_captured so the prepare_color hook can
    // count its calls. hardware_threads is fixed at 4.
    const harness::RunContext context{.out = out,
                                      .err = err,
                                      .environment = environment,
                                      .stdout_is_terminal = true,
                                      .hardware_threads = 4,
                                      .prepare_color = [&] {
                                        ++calls;
                                        return row.console_agrees;
                                      }};
    // run_all takes the whole command line with the program name first, so "./suite" goes in front
    // of the row's arguments.
    std::vector<std::string> command_line{"./suite"};
    command_line.insert(command_line.end(), row.args.begin(), row.args.end());
    // Colour choice never changes the exit status: every row runs the two passing alpha cases.
    EXPECT_EQ(harness::run_all(passing_catalogue(), command_line, context), 0);
    EXPECT_EQ(out.str(), row.out);
    EXPECT_EQ(calls, row.expected_calls);
  }
}

}  // namespace

// --list --format json gives libtest's discovery events; after --ignored the listed cases are
// no longer marked ignored, as libtest does.
TEST(JsonList, GivesTheDiscoveryEventsWithSourcePositions) {
  // "alpha_q" matches only alpha_quick. The output is a suite discovery event, one discovered
  // event per listed case, then a completed event with the counts: 1 test, 1 total, 0 ignored. The
  // expected case has source_path "tests/suite.cpp" and zero for every line and column.
  const Captured all = run_captured(passing_catalogue(), {"--list", "--format", "json", "alpha_q"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(
      all.out,
      "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
      "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"alpha_quick\", \"ignore\": "
      "false, \"ignore_message\": \"\", \"source_path\": \"tests/suite.cpp\", \"start_line\": "
      "0, \"start_col\": 0, \"end_line\": 0, \"end_col\": 0 }\n"
      "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 0, "
      "\"total\": 1, \"ignored\": 0 }\n");

  // This uses the "--format=json" equals form. Under --ignored, slow::delta_long is listed with
  // ignore false but keeps its ignore_message, and the completed event counts 0 ignored.
  const Captured ignored =
      run_captured(passing_catalogue(), {"--list", "--format=json", "--ignored", "delta_long"});
  EXPECT_NE(ignored.out.find("\"name\": \"slow::delta_long\", \"ignore\": false, "
                             "\"ignore_message\": \"takes ten minutes\""),
            std::string::npos)
      << ignored.out;
  EXPECT_NE(ignored.out.find("\"tests\": 1, \"benchmarks\": 0, \"total\": 1, \"ignored\": 0 }"),
            std::string::npos);
}

TEST(JsonList, EscapesStrings) {
  EXPECT_EQ(harness::json_string("a\"b\\c\nd\te\x01"), R"("a\"b\\c\nd\te\u0001")");
}

// A refusal echoing an argument with line breaks or other controls still takes one line.
TEST(Refusal, StaysOneLineWhateverTheArgumentHolds) {
  // A row holds the bad arguments and the exact single stderr line expected.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"--format", "a\nb"},
       "error: argument for --format must be pretty, terse, json or junit (was a\\nb)\n"},
      {{"--color=x\r\n"},
       "error: argument for --color must be auto, always, or never (was x\\r\\n)\n"},
      {{"--bad\x1b[2J\x7f\tx"}, "error: Unrecognized option: 'bad\\u{1b}[2J\\u{7f}\tx'\n"},
      // C1 controls (a CSI, a next-line) and a byte that is not UTF-8, as the report shows them.
      {{"--color",
        "x\xc2\x9b"
        "2J\xc2\x85y\xff"},
       "error: argument for --color must be auto, always, or never (was "
       "x\\u{9b}2J\\u{85}y\\xff)\n"},
  };
  // Arguments go in without --deterministic, since each refusal happens before any case runs.
  for (const Row& row : rows) {
    const Captured captured = run_captured(passing_catalogue(), row.args);
    // Every refusal exits 101, writes nothing to stdout and writes exactly the escaped line to
    // stderr.
    EXPECT_EQ(captured.status, 101) << row.err;
    EXPECT_EQ(captured.out, "");
    EXPECT_EQ(captured.err, row.err);
  }
}

}  // namespace harness_test
