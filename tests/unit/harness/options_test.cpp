/*
 * Tests the option layer: parse_options turns an argument list and an Environment into Options or
 * throws UsageError, and resolve_shard, resolve_thread_count and use_color settle values from the
 * environment. The local describe renders Options as one line, and parse turns a thrown UsageError
 * into "error: " plus its message, so each table row states its whole outcome as a single string.
 * The help test reads help_text back line by line through help_option and feeds each listed option
 * to the parser.
 */
#include "harness/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace harness {
namespace {

// One line per parsed command line, so a table row can state the whole outcome.
std::string describe(const Options& options) {
  // Renders a list as brackets with commas and no spaces: {"alpha", "slow::delta"} becomes
  // "[alpha,slow::delta]", and an empty list becomes "[]".
  const auto join = [](const std::vector<std::string>& items) {
    std::string text = "[";
    // The comma goes before every item except the first, since i is 0 only there.
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
  };
  // Help and version return before any other field is read, so rows expecting "help" ignore
  // whatever else was parsed. Help is tested first, so "--version --help" describes as "help".
  if (options.help) return "help";
  if (options.version) return "version";
  // Filters and skips are always printed, even when empty, so every non-help outcome begins
  // "filters=[] skips=[]".
  std::string text = "filters=" + join(options.filters) + " skips=" + join(options.skips);
  if (options.exact) text += " exact";
  // Any other run_ignored value adds nothing to the line.
  if (options.run_ignored == RunIgnored::kOnly) text += " ignored";
  if (options.run_ignored == RunIgnored::kAll) text += " include-ignored";
  if (options.list) text += " list";
  // Printed only when the option was given; "+3" was parsed to 3, so the row shows "threads=3".
  if (options.test_threads) text += " threads=" + std::to_string(*options.test_threads);
  if (options.nocapture) text += " nocapture";
  if (options.show_output) text += " show-output";
  // The pretty format prints nothing, which is why "-q --format pretty" describes as a bare
  // "filters=[] skips=[]".
  if (options.format == OutputFormat::kTerse) text += " terse";
  if (options.format == OutputFormat::kJson) text += " json";
  if (options.format == OutputFormat::kJunit) text += " junit";
  if (options.junit_path) text += " junit-file=" + *options.junit_path;
  if (options.report_time) text += " report-time";
  if (options.bench) text += " bench";
  // The index is printed as stored, which is zero-based: "--partition=count:3/4" shows as
  // "share=2/4".
  if (options.partition) {
    text += " share=" + std::to_string(options.partition->index) + "/" +
            std::to_string(options.partition->total);
  }
  // The auto choice prints nothing.
  if (options.color == ColorChoice::kAlways) text += " color=always";
  if (options.color == ColorChoice::kNever) text += " color=never";
  if (options.deterministic) text += " deterministic";
  if (options.keep_sandboxes == KeepSandboxes::kFailed) text += " keep=failed";
  if (options.keep_sandboxes == KeepSandboxes::kAll) text += " keep=all";
  if (options.shuffle) text += " shuffle";
  // The seed is printed after "shuffle" because giving a seed also sets shuffle, as the rows for
  // --shuffle-seed expect.
  if (options.shuffle_seed) text += " seed=" + std::to_string(*options.shuffle_seed);
  // --fail-fast is expected to arrive here as max_fail 1, which is how "--fail-fast --retries 2"
  // shows "max-fail=1".
  if (options.max_fail) text += " max-fail=" + std::to_string(*options.max_fail);
  // retries is a plain number rather than optional, so 0 is treated as not given and hidden.
  if (options.retries != 0) text += " retries=" + std::to_string(options.retries);
  if (options.flaky_fails) text += " flaky-fails";
  if (options.stress_count) text += " stress=" + std::to_string(*options.stress_count);
  // "--stress-count=infinite" sets this flag instead of a count.
  if (options.stress_forever) text += " stress=infinite";
  if (options.stress_duration) {
    // count() is printed with an "ms" suffix, so the rows rely on millisecond ticks: 90s prints as
    // 90000ms and 2h as 7200000ms.
    text += " stress-for=" + std::to_string(options.stress_duration->count()) + "ms";
  }
  return text;
}

// Only UsageError becomes text; any other exception escapes and fails the test. The default
// Environment is empty, so rows in the table see no variables.
std::string parse(const std::vector<std::string>& args, const Environment& environment = {}) {
  try {
    return describe(parse_options(args, environment));
  } catch (const UsageError& error) {
    return std::string("error: ") + error.what();
  }
}

// One table row: the arguments to parse, and either the expected describe() line or "error: " with
// the message.
struct ParseCase {
  std::vector<std::string> args;
  std::string expected;
};

// Rows that combine several faults pin which check runs first: the ignored conflict beats a zero
// thread count, and a zero thread count beats a bad color.
TEST(ParseOptions, CommandLines) {
  const std::vector<ParseCase> cases = {
      {{}, "filters=[] skips=[]"},
      {{"alpha", "slow::delta"}, "filters=[alpha,slow::delta] skips=[]"},
      {{"--exact", "delta_long", "slow::delta_long"},
       "filters=[delta_long,slow::delta_long] skips=[] exact"},
      {{"--skip", "alpha", "--exact"}, "filters=[] skips=[alpha] exact"},
      {{"alpha", "--skip", "prints"}, "filters=[alpha] skips=[prints]"},
      {{"--skip", "beta", "--skip=slow"}, "filters=[] skips=[beta,slow]"},
      {{"--ignored"}, "filters=[] skips=[] ignored"},
      {{"--include-ignored", "slow"}, "filters=[slow] skips=[] include-ignored"},
      {{"--list", "--ignored"}, "filters=[] skips=[] ignored list"},
      {{"--test-threads", "1"}, "filters=[] skips=[] threads=1"},
      {{"--test-threads=2"}, "filters=[] skips=[] threads=2"},
      {{"--test-threads", "+3"}, "filters=[] skips=[] threads=3"},
      {{"--nocapture"}, "filters=[] skips=[] nocapture"},
      {{"--no-capture"}, "filters=[] skips=[] nocapture"},
      {{"--nocapture", "--no-capture"}, "filters=[] skips=[] nocapture"},
      {{"--show-output"}, "filters=[] skips=[] show-output"},
      {{"-q"}, "filters=[] skips=[] terse"},
      {{"--quiet"}, "filters=[] skips=[] terse"},
      {{"--format", "terse"}, "filters=[] skips=[] terse"},
      {{"-q", "--format", "pretty"}, "filters=[] skips=[]"},
      {{"--color", "always"}, "filters=[] skips=[] color=always"},
      {{"--color=never"}, "filters=[] skips=[] color=never"},
      {{"--color", "auto"}, "filters=[] skips=[]"},
      {{"--deterministic"}, "filters=[] skips=[] deterministic"},
      {{"--list", "--format", "json"}, "filters=[] skips=[] list json"},
      {{"--test"}, "filters=[] skips=[]"},
      {{"--", "--exact", "-q"}, "filters=[--exact,-q] skips=[]"},
      {{"-"}, "filters=[-] skips=[]"},
      {{"--skip", "--exact"}, "filters=[] skips=[--exact]"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"-qh"}, "help"},
      {{"--help", "--color", "bogus"}, "help"},
      {{"--version"}, "version"},
      {{"--version", "--test-threads", "0"}, "version"},
      {{"--version", "--help"}, "help"},
      {{"--version=1"}, "error: Option 'version' does not take an argument"},
      {{"--ignored", "--include-ignored"},
       "error: the options --include-ignored and --ignored are mutually exclusive"},
      {{"--test-threads", "0"}, "error: argument for --test-threads must not be 0"},
      {{"--test-threads", "abc"},
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in "
       "string)"},
      {{"--test-threads=-1"},
       "error: argument for --test-threads must be a number > 0 (error: invalid digit found in "
       "string)"},
      {{"--test-threads="},
       "error: argument for --test-threads must be a number > 0 (error: cannot parse integer "
       "from empty string)"},
      {{"--test-threads", "99999999999999999999999"},
       "error: argument for --test-threads must be a number > 0 (error: number too large to fit "
       "in target type)"},
      {{"--test-threads"}, "error: Argument to option 'test-threads' missing"},
      {{"--skip"}, "error: Argument to option 'skip' missing"},
      {{"--color"}, "error: Argument to option 'color' missing"},
      {{"--color", "bogus"},
       "error: argument for --color must be auto, always, or never (was bogus)"},
      {{"--color", "--exact"},
       "error: argument for --color must be auto, always, or never (was --exact)"},
      {{"--format", "json"}, "filters=[] skips=[] json"},
      {{"--format", "junit"}, "filters=[] skips=[] junit"},
      {{"--format=junit", "--list"}, "error: --format junit is not available with --list"},
      {{"--format", "xml"},
       "error: argument for --format must be pretty, terse, json or junit (was xml)"},
      {{"-Z", "unstable-options", "--format", "json"}, "filters=[] skips=[] json"},
      {{"-Zunstable-options", "-Z", "unstable-options"}, "filters=[] skips=[]"},
      {{"-Z"}, "error: Argument to option 'Z' missing"},
      {{"--report-time"}, "filters=[] skips=[] report-time"},
      {{"--bench"}, "filters=[] skips=[] bench"},
      {{"--bench", "--test"}, "filters=[] skips=[]"},
      {{"--junit", "out.xml"}, "filters=[] skips=[] junit-file=out.xml"},
      {{"--junit="}, "error: argument for --junit must be a file path"},
      {{"--partition", "count:1/1"}, "filters=[] skips=[] share=0/1"},
      {{"--partition=count:3/4"}, "filters=[] skips=[] share=2/4"},
      {{"--partition", "count:0/4"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was count:0/4)"},
      {{"--partition", "count:5/4"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was count:5/4)"},
      {{"--partition", "count:1/0"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was count:1/0)"},
      {{"--partition", "hash:1/2"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was hash:1/2)"},
      {{"--partition", "count:1-2"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was count:1-2)"},
      {{"--partition", "count:a/2"},
       "error: argument for --partition must be count:K/N with 1 <= K <= N (was count:a/2)"},
      {{"--bogus"}, "error: Unrecognized option: 'bogus'"},
      {{"-x"}, "error: Unrecognized option: 'x'"},
      {{"-qx"}, "error: Unrecognized option: 'x'"},
      {{"--help", "--bogus"}, "error: Unrecognized option: 'bogus'"},
      {{"--exact=yes"}, "error: Option 'exact' does not take an argument"},
      {{"--exact", "--exact"}, "error: Option 'exact' given more than once"},
      {{"-q", "--quiet"}, "error: Option 'quiet' given more than once"},
      {{"--color", "never", "--color=always"}, "error: Option 'color' given more than once"},
      // The first complaint is the one libtest makes first.
      {{"--test-threads", "0", "--ignored", "--include-ignored"},
       "error: the options --include-ignored and --ignored are mutually exclusive"},
      {{"--color", "bogus", "--test-threads", "0"},
       "error: argument for --test-threads must not be 0"},
      {{"--format", "xml", "--color", "bogus"},
       "error: argument for --color must be auto, always, or never (was bogus)"},
      {{"--keep-sandboxes", "failed"}, "filters=[] skips=[] keep=failed"},
      {{"--keep-sandboxes=all", "scan"}, "filters=[scan] skips=[] keep=all"},
      {{"--keep-sandboxes", "none"},
       "error: argument for --keep-sandboxes must be failed or all (was none)"},
      {{"--keep-sandboxes"}, "error: Argument to option 'keep-sandboxes' missing"},
      // Repetition and order.
      {{"--shuffle"}, "filters=[] skips=[] shuffle"},
      {{"--shuffle-seed", "18446744073709551615"},
       "filters=[] skips=[] shuffle seed=18446744073709551615"},
      {{"--shuffle-seed", "abc"},
       "error: argument for --shuffle-seed must be a number (error: invalid digit found in "
       "string)"},
      {{"--shuffle-seed", "18446744073709551616"},
       "error: argument for --shuffle-seed must be a number (error: number too large to fit in "
       "target type)"},
      {{"--fail-fast", "--retries", "2", "--flaky-result", "fail"},
       "filters=[] skips=[] max-fail=1 retries=2 flaky-fails"},
      {{"--max-fail", "3"}, "filters=[] skips=[] max-fail=3"},
      {{"--max-fail=+18446744073709551615"}, "filters=[] skips=[] max-fail=18446744073709551615"},
      {{"--max-fail", "0"},
       "error: argument for --max-fail must be a number of at least 1 (was 0)"},
      {{"--max-fail", "some"},
       "error: argument for --max-fail must be a number of at least 1 (error: invalid digit found "
       "in string)"},
      {{"--fail-fast", "--max-fail", "2"},
       "error: the options --fail-fast and --max-fail are mutually exclusive"},
      {{"--flaky-result", "pass"}, "filters=[] skips=[]"},
      {{"--flaky-result", "maybe"},
       "error: argument for --flaky-result must be pass or fail (was maybe)"},
      {{"--retries", "-1"},
       "error: argument for --retries must be a number (error: invalid digit found in string)"},
      {{"--retries", "1000"}, "filters=[] skips=[] retries=1000"},
      {{"--retries", "1001"}, "error: argument for --retries must be at most 1000 (was 1001)"},
      {{"--retries", "99999999999"},
       "error: argument for --retries must be at most 1000 (was 99999999999)"},
      {{"--stress-count", "500"}, "filters=[] skips=[] stress=500"},
      {{"--stress-count=infinite"}, "filters=[] skips=[] stress=infinite"},
      {{"--stress-count", "0"},
       "error: argument for --stress-count must be a number > 0 or infinite (was 0)"},
      {{"--stress-count", "many"},
       "error: argument for --stress-count must be a number > 0 or infinite (was many)"},
      {{"--stress-duration", "90s"}, "filters=[] skips=[] stress-for=90000ms"},
      {{"--stress-duration", "10m"}, "filters=[] skips=[] stress-for=600000ms"},
      {{"--stress-duration", "2h"}, "filters=[] skips=[] stress-for=7200000ms"},
      {{"--stress-duration", "250ms"}, "filters=[] skips=[] stress-for=250ms"},
      {{"--stress-duration", "90"},
       "error: argument for --stress-duration must be a positive number of seconds, minutes or "
       "hours, such as 90s, 10m or 2h (was 90)"},
      {{"--stress-duration", "0s"},
       "error: argument for --stress-duration must be a positive number of seconds, minutes or "
       "hours, such as 90s, 10m or 2h (was 0s)"},
      {{"--stress-duration", "1d"},
       "error: argument for --stress-duration must be a positive number of seconds, minutes or "
       "hours, such as 90s, 10m or 2h (was 1d)"},
      {{"--trace", ""}, "error: argument for --trace must be a file path"},
      {{"--stress-count", "2", "--stress-duration", "1m"},
       "error: the options --stress-count and --stress-duration are mutually exclusive"},
  };
  // Each row is checked independently; EXPECT_EQ lets later rows run after a failure.
  for (const ParseCase& row : cases) {
    std::string line;
    // Joins the arguments with a trailing space so a failure names the row that caused it.
    for (const auto& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(parse(row.args), row.expected);
  }
}

// libtest's variables: RUST_TEST_SHUFFLE other than "0" shuffles, RUST_TEST_SHUFFLE_SEED gives
// the seed (and shuffles), and the command line wins over both.
TEST(ParseOptions, ShuffleVariables) {
  // Each step below changes the same environment, so every expectation also depends on the fields
  // set before it.
  Environment environment;
  environment.shuffle = "1";
  EXPECT_EQ(parse({}, environment), "filters=[] skips=[] shuffle");
  environment.shuffle = "0";
  EXPECT_EQ(parse({}, environment), "filters=[] skips=[]");
  // shuffle is still "0" here, yet the seed alone turns shuffling on.
  environment.shuffle_seed = "42";
  EXPECT_EQ(parse({}, environment), "filters=[] skips=[] shuffle seed=42");
  // The command-line seed 7 replaces the variable's 42.
  EXPECT_EQ(parse({"--shuffle-seed", "7"}, environment), "filters=[] skips=[] shuffle seed=7");
  environment.shuffle_seed = "x";
  // A bad seed variable is an error even though no argument mentions shuffling.
  EXPECT_EQ(parse({}, environment), "error: RUST_TEST_SHUFFLE_SEED is `x`, should be a number.");
}

// Bazel's filter applies when the command line names none; XML_OUTPUT_FILE gives the JUnit
// file when --junit does not.
TEST(ParseOptions, BazelVariables) {
  // test_only acts as a filter and xml_output_file as the JUnit path, each only when the command
  // line gives none.
  Environment environment;
  environment.test_only = "scan";
  environment.xml_output_file = "/out/test.xml";
  EXPECT_EQ(parse({}, environment), "filters=[scan] skips=[] junit-file=/out/test.xml");
  // Both command-line values win: the filter alpha replaces scan, and mine.xml replaces the
  // variable's path.
  EXPECT_EQ(parse({"alpha", "--junit", "mine.xml"}, environment),
            "filters=[alpha] skips=[] junit-file=mine.xml");
  // Empty strings are expected to behave as if the variables were unset.
  environment.test_only = "";
  environment.xml_output_file = "";
  EXPECT_EQ(parse({}, environment), "filters=[] skips=[]");
}

// std::nullopt means the variable is unset, which differs from an empty string: an empty
// TEST_TOTAL_SHARDS is an error.
struct ShardCase {
  std::optional<std::string> total;
  std::optional<std::string> index;
  std::optional<std::string> gtest_total;
  std::optional<std::string> gtest_index;
  std::string expected;
};

// The index is zero-based and must be below the total: for total 4, indexes 0 to 3 are accepted.
// When both protocols are set, the TEST_ pair wins, so row "2 1 3 0" resolves to 1/2.
TEST(ResolveShard, EitherProtocolAndRefusedValues) {
  const std::vector<ShardCase> cases = {
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "none"},
      {"4", "0", std::nullopt, std::nullopt, "0/4"},
      {"4", "3", std::nullopt, std::nullopt, "3/4"},
      {std::nullopt, std::nullopt, "3", "1", "1/3"},
      {"2", "1", "3", "0", "1/2"},
      {"1", "0", std::nullopt, std::nullopt, "0/1"},
      {"4", "4", std::nullopt, std::nullopt,
       "error: TEST_SHARD_INDEX is `4`, should be an integer from 0 to 3."},
      {"4", "-1", std::nullopt, std::nullopt,
       "error: TEST_SHARD_INDEX is `-1`, should be an integer from 0 to 3."},
      {"0", "0", std::nullopt, std::nullopt,
       "error: TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
      {"x", "0", std::nullopt, std::nullopt,
       "error: TEST_TOTAL_SHARDS is `x`, should be a positive integer."},
      {"", "0", std::nullopt, std::nullopt,
       "error: TEST_TOTAL_SHARDS is ``, should be a positive integer."},
      {"4", std::nullopt, std::nullopt, std::nullopt,
       "error: TEST_SHARD_INDEX is not set but TEST_TOTAL_SHARDS is; both or neither must be "
       "set."},
      {std::nullopt, std::nullopt, std::nullopt, "2",
       "error: GTEST_TOTAL_SHARDS is not set but GTEST_SHARD_INDEX is; both or neither must be "
       "set."},
      {std::nullopt, std::nullopt, "2", "2",
       "error: GTEST_SHARD_INDEX is `2`, should be an integer from 0 to 1."},
  };
  for (const ShardCase& row : cases) {
    // Unset variables show as "-" so the trace tells unset apart from empty.
    SCOPED_TRACE(row.total.value_or("-") + " " + row.index.value_or("-") + " " +
                 row.gtest_total.value_or("-") + " " + row.gtest_index.value_or("-"));
    Environment environment;
    environment.total_shards = row.total;
    environment.shard_index = row.index;
    environment.gtest_total_shards = row.gtest_total;
    environment.gtest_shard_index = row.gtest_index;
    std::string outcome;
    try {
      const auto share = resolve_shard(environment);
      // An empty result, meaning no sharding, is recorded as "none".
      outcome = share ? std::to_string(share->index) + "/" + std::to_string(share->total) : "none";
    } catch (const UsageError& error) {
      outcome = std::string("error: ") + error.what();
    }
    EXPECT_EQ(outcome, row.expected);
  }
}

// Unset and "0" leave capture on; any other value, even an empty string, turns it off.
TEST(ParseOptions, NocaptureFromTheEnvironment) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"0", false}, {"1", true}, {"", true}, {"no", true}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    Environment environment;
    environment.nocapture = value;
    // parse_options is called without a try, so a UsageError here fails the test outright.
    EXPECT_EQ(parse_options({}, environment).nocapture, expected);
  }
}

// hardware stands in for the detected core count passed to resolve_thread_count.
struct ThreadCase {
  std::vector<std::string> args;
  std::optional<std::string> variable;
  unsigned hardware;
  std::string expected;
};

// The option wins over RUST_TEST_THREADS, which wins over hardware. A hardware count of 0 falls
// back to 1, and an invalid variable is ignored once the option is given.
TEST(ResolveThreadCount, OptionThenVariableThenHardware) {
  const std::vector<ThreadCase> cases = {
      {{}, std::nullopt, 8, "8"},
      {{}, std::nullopt, 0, "1"},
      {{}, "3", 8, "3"},
      {{"--test-threads", "2"}, "3", 8, "2"},
      {{"--test-threads", "2"}, "abc", 8, "2"},
      {{}, "0", 8, "error: RUST_TEST_THREADS is `0`, should be a positive integer."},
      {{}, "abc", 8, "error: RUST_TEST_THREADS is `abc`, should be a positive integer."},
      {{}, "", 8, "error: RUST_TEST_THREADS is ``, should be a positive integer."},
  };
  for (const ThreadCase& row : cases) {
    SCOPED_TRACE(row.variable.value_or("(unset)") + " " + std::to_string(row.hardware));
    Environment environment;
    environment.test_threads = row.variable;
    std::string outcome;
    try {
      // Both calls sit inside the try, so an error from either becomes the outcome text.
      outcome = std::to_string(
          resolve_thread_count(parse_options(row.args, environment), environment, row.hardware));
    } catch (const UsageError& error) {
      outcome = std::string("error: ") + error.what();
    }
    EXPECT_EQ(outcome, row.expected);
  }
}

// terminal says whether output goes to a terminal. needs_term says whether TERM must name a usable
// terminal.
struct ColorCase {
  ColorChoice choice;
  bool terminal;
  std::optional<std::string> term;
  std::optional<std::string> no_color;
  bool needs_term;
  bool expected;
};

// For auto, color needs a terminal, a TERM other than unset, empty or "dumb" when needs_term
// holds, and NO_COLOR unset or empty. Always ignores all of these, and never refuses even on a
// terminal.
TEST(UseColor, ChoiceTerminalAndEnvironment) {
  const std::vector<ColorCase> cases = {
      {ColorChoice::kAuto, true, "xterm", std::nullopt, true, true},
      {ColorChoice::kAuto, false, "xterm", std::nullopt, true, false},
      {ColorChoice::kAuto, true, std::nullopt, std::nullopt, true, false},
      {ColorChoice::kAuto, true, "dumb", std::nullopt, true, false},
      {ColorChoice::kAuto, true, "", std::nullopt, true, false},
      {ColorChoice::kAuto, true, "xterm", "1", true, false},
      {ColorChoice::kAuto, true, "xterm", "", true, true},
      {ColorChoice::kAuto, true, std::nullopt, std::nullopt, false, true},
      {ColorChoice::kAlways, false, "xterm", "1", true, true},
      {ColorChoice::kAlways, false, std::nullopt, std::nullopt, true, true},
      {ColorChoice::kAlways, false, "dumb", std::nullopt, true, true},
      {ColorChoice::kAlways, false, std::nullopt, std::nullopt, false, true},
      {ColorChoice::kNever, true, "xterm", std::nullopt, true, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Rows are named by index because they have no text of their own.
    SCOPED_TRACE("row " + std::to_string(i));
    const ColorCase& row = cases[i];
    Environment environment;
    environment.term = row.term;
    environment.no_color = row.no_color;
    EXPECT_EQ(use_color(row.choice, row.terminal, environment, row.needs_term), row.expected);
  }
}

// An option line of the help: "    -q, --quiet", "        --format FORMAT".
struct HelpOption {
  // 0 means the option has no short form.
  char short_name = 0;
  // name is the long name without dashes; value is the placeholder word after it, empty when there
  // is none.
  std::string name, value;
};

// Parses one help line: "    -q, --quiet" gives short q and name quiet, and "        --format
// FORMAT" gives name format and value FORMAT. Any other line yields std::nullopt.
std::optional<HelpOption> help_option(std::string_view line) {
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // The usage line, headings and description lines lack this indent and are skipped.
  if (!line.starts_with("    ")) return std::nullopt;
  line.remove_prefix(4);
  HelpOption option;
  // A short form is exactly "-x, ", four characters, so the long name that follows lines up with
  // the eight-space case.
  if (line.size() >= 4 && line[0] == '-' && is_word(line[1]) && line.substr(2, 2) == ", ") {
    option.short_name = line[1];
    line.remove_prefix(4);
  } else if (line.starts_with("    ")) {
    line.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  if (!line.starts_with("--")) return std::nullopt;
  line.remove_prefix(2);
  // The name runs over lowercase letters and hyphens and stops at a space or anything else.
  std::size_t end = 0;
  while (end < line.size() && ((line[end] >= 'a' && line[end] <= 'z') || line[end] == '-')) ++end;
  // A line with "--" but no name after it is not an option line.
  if (end == 0) return std::nullopt;
  option.name = line.substr(0, end);
  line.remove_prefix(end);
  // A value follows a single space; two or more spaces start the description column, so
  // description text is never taken as a value.
  if (line.size() > 1 && line[0] == ' ' && line[1] != ' ' && line[1] != '\t') {
    // With no blank after the value, find_first_of gives npos, and substr takes the rest of the
    // line.
    option.value = line.substr(1, line.find_first_of(" \t", 1) - 1);
  }
  return option;
}

// Every option the help shows is one the parser takes, and the usage names the program.
TEST(HelpText, NamesTheProgramAndOnlyAcceptedOptions) {
  // rfind at position 0 is a prefix test: the help must begin with the usage line naming the given
  // path.
  const std::string help = help_text("/opt/suite");
  EXPECT_EQ(help.rfind("Usage: /opt/suite [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
  std::size_t listed = 0;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<HelpOption> option = help_option(line);
    if (!option) continue;
    ++listed;
    SCOPED_TRACE(line);
    // Each option is given a value valid for it: "2" for the n_threads placeholder, otherwise
    // "pretty" (valid for --format), with per-name overrides below.
    std::vector<std::string> args{"--" + option->name};
    if (!option->value.empty()) args.push_back(option->value == "n_threads" ? "2" : "pretty");
    if (option->name == "color") args.back() = "never";
    if (option->name == "partition") args.back() = "count:1/2";
    if (option->name == "keep-sandboxes") args.back() = "all";
    if (option->name == "shuffle-seed" || option->name == "retries" || option->name == "max-fail") {
      args.back() = "3";
    }
    if (option->name == "flaky-result") args.back() = "fail";
    if (option->name == "stress-count") args.back() = "infinite";
    if (option->name == "stress-duration") args.back() = "90s";
    // Passes when the outcome does not start with "error"; parse runs again only to show the
    // message.
    EXPECT_EQ(parse(args).rfind("error", 0), std::string::npos) << parse(args);
    if (option->short_name != 0) {
      // The short form is tried alone, such as "-q", built from '-' and the letter.
      EXPECT_EQ(parse({std::string{'-', option->short_name}}).rfind("error", 0), std::string::npos);
    }
  }
  // Counts the option lines found, so adding or removing an option in the help must change this
  // number.
  EXPECT_EQ(listed, 29u);
}

}  // namespace
}  // namespace harness
