/*
 * Turns the command-line arguments and the test variables of the environment into Options.
 * match_arguments first sorts the arguments against kOptionSpecs into each option's occurrences
 * and the free arguments. It rejects unknown, malformed or repeated options. parse_options then
 * reads those occurrences in a fixed order and throws a UsageError at the first bad value. The
 * same table drives the option rows of help_text, so each option is declared once for both parsing
 * and help. After parsing, resolve_thread_count, resolve_shard and use_color settle what depends
 * on the environment or the terminal.
 */
#include "harness/options.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace harness {
namespace {

// Whether an option is a bare flag or consumes a value. The value comes either inline or from the
// next argument.
enum class Takes { kNothing, kValue };

// An option and its line in the help, declared together. `help` holds the description's lines;
// an option without one is an alias the help leaves out.
struct OptionSpec {
  std::string_view long_name;
  char short_name;  // '\0' when there is none
  Takes takes;
  // Only repeatable options may occur more than once. match_arguments rejects a second occurrence
  // of any other option.
  bool repeatable;
  // The placeholder printed after the option in the help. It is empty for flags.
  std::string_view value_name;
  // Lines are separated by '\n'. option_lines starts each line after the first at the description
  // column.
  std::string_view help;
};

// In the help's order, which is also the order in which repeated options are reported.
constexpr std::array kOptionSpecs{
    OptionSpec{"include-ignored", '\0', Takes::kNothing, false, "",
               "Run ignored and not ignored tests"},
    OptionSpec{"ignored", '\0', Takes::kNothing, false, "", "Run only ignored tests"},
    OptionSpec{"test", '\0', Takes::kNothing, false, "",
               "Run tests (the default; accepted for runners that\npass it)"},
    OptionSpec{"list", '\0', Takes::kNothing, false, "", "List all tests"},
    OptionSpec{"help", 'h', Takes::kNothing, false, "", "Display this message"},
    OptionSpec{"version", '\0', Takes::kNothing, false, "",
               "Print the version, the commit built from and the\nSQLite version compiled in"},
    OptionSpec{"no-capture", '\0', Takes::kNothing, false, "",
               "Print failure messages to stderr as they happen\ninstead of in the report (also "
               "--nocapture)"},
    OptionSpec{"nocapture", '\0', Takes::kNothing, false, "", ""},
    OptionSpec{"test-threads", '\0', Takes::kValue, false, "n_threads",
               "Number of threads used for running tests in parallel"},
    OptionSpec{"skip", '\0', Takes::kValue, true, "FILTER",
               "Skip tests whose names contain FILTER (this flag can\nbe used multiple times)"},
    OptionSpec{"quiet", 'q', Takes::kNothing, false, "",
               "Display one character per test instead of one line.\nAlias to --format=terse"},
    OptionSpec{"exact", '\0', Takes::kNothing, false, "",
               "Exactly match filters rather than by substring"},
    OptionSpec{"color", '\0', Takes::kValue, false, "auto|always|never",
               "Configure coloring of output:\nauto = colorize if stdout is a terminal, "
               "NO_COLOR\nis unset and (except on a Windows console) TERM\nis set and not "
               "\"dumb\" (default);\nalways = always colorize output;\nnever = never colorize "
               "output;"},
    OptionSpec{"format", '\0', Takes::kValue, false, "pretty|terse|json|junit",
               "Configure formatting of output:\npretty = Print verbose output;\nterse = Display "
               "one character per test;\njson = Output a json document, one event per line\n(with "
               "--list, each test's source position);\njunit = Output a JUnit document"},
    OptionSpec{"junit", '\0', Takes::kValue, false, "PATH",
               "Also write a JUnit document to PATH, whatever\nthe format (default: "
               "XML_OUTPUT_FILE if set)"},
    OptionSpec{"report-time", '\0', Takes::kNothing, false, "", "Show execution time of each test"},
    OptionSpec{"partition", '\0', Takes::kValue, false, "count:K/N",
               "Run only the K-th of N shares of the selected\ntests (1-based, round robin); the "
               "others count as\nfiltered out"},
    OptionSpec{"bench", '\0', Takes::kNothing, false, "",
               "Run no test; report each as ignored (as a test\nbinary does when asked to run "
               "benchmarks)"},
    OptionSpec{"show-output", '\0', Takes::kNothing, false, "",
               "List successful tests after the run, with the\nmessage of those that failed as "
               "expected"},
    OptionSpec{"keep-sandboxes", '\0', Takes::kValue, false, "failed|all",
               "Keep the sandbox directory of each failed test (or\nof every test) instead of "
               "removing it, and name it\nin the test's notes (a passed test's with\n"
               "--show-output)"},
    OptionSpec{"deterministic", '\0', Takes::kNothing, false, "",
               "Report results in the order the tests were\nselected and the time as 0.00s, so "
               "that the report\ncan be compared byte for byte (tests still run in\nparallel)"},
    OptionSpec{"shuffle", '\0', Takes::kNothing, false, "",
               "Start the tests in random order; the seed is printed"},
    OptionSpec{"shuffle-seed", '\0', Takes::kValue, false, "SEED",
               "Start the tests in the random order of SEED (a\nnumber); the same seed gives the "
               "same order on\nevery platform"},
    OptionSpec{"fail-fast", '\0', Takes::kNothing, false, "",
               "Don't start new tests after the first failure\n(--max-fail 1)"},
    OptionSpec{"max-fail", '\0', Takes::kValue, false, "N",
               "Don't start new tests once N have failed (a flaky\ntest counts when "
               "--flaky-result fail)"},
    OptionSpec{"retries", '\0', Takes::kValue, false, "N",
               "Run a failed test again, up to N more times, in a\nfresh sandbox; one that passes "
               "then is flaky: it\npasses, and the report names it and its failed\ntries "
               "(default 0, at most 1000)"},
    OptionSpec{"flaky-result", '\0', Takes::kValue, false, "pass|fail",
               "Whether a flaky test passes (default) or fails the\nrun"},
    OptionSpec{"stress-count", '\0', Takes::kValue, false, "N|infinite",
               "Run every selected test N times (or until\ninterrupted), copies side by side on "
               "the test\nthreads; report runs, failures and times per test"},
    OptionSpec{"stress-duration", '\0', Takes::kValue, false, "DURATION",
               "Run every selected test again and again for\nDURATION (90s, 10m, 2h), as "
               "--stress-count does;\neach runs at least once"},
    OptionSpec{"trace", '\0', Takes::kValue, false, "PATH",
               "Write the run to PATH as a Chrome trace (Perfetto,\nchrome://tracing): a lane per "
               "thread, a span per\ntest run and per kiv run"},
    // -Z unstable-options: libtest's gate for JSON, JUnit and report times, which are stable
    // here; accepted so that tools passing it work.
    OptionSpec{"", 'Z', Takes::kValue, true, "unstable-options",
               "Accepted and ignored: every option here is stable"},
};

// getopts' layout: the option column is 24 wide; a longer one gets a line of its own.
std::string option_lines() {
  // Example: "    --list " is 15 wide and is padded to 24. "        --test-threads n_threads" is
  // 32 wide, so its description moves to the next line after 24 spaces.
  constexpr std::size_t kDescriptionColumn = 24;
  const std::string indent(kDescriptionColumn, ' ');
  std::string text;
  for (const OptionSpec& spec : kOptionSpecs) {
    // Entries with empty help, such as nocapture, get no row, but they still parse.
    if (spec.help.empty()) continue;
    // Long options without a short form get four extra spaces, so every long name starts in the
    // same column.
    std::string row = "    ";
    // Only the -Z entry has an empty long name. Its row is "    -Z unstable-options", 23 wide,
    // which is padded to 24.
    if (spec.long_name.empty()) {
      row += std::string("-") + spec.short_name + " ";
    } else {
      row += spec.short_name != '\0' ? std::string("-") + spec.short_name + ", " : "    ";
      row += "--" + std::string(spec.long_name) + " ";
    }
    row += spec.value_name;
    if (row.size() < kDescriptionColumn) {
      row.resize(kDescriptionColumn, ' ');
    } else {
      row += "\n" + indent;
    }
    std::string_view help = spec.help;
    // Splits the description at each newline. Every piece but the last is followed by a newline
    // and the 24-space indent.
    for (std::size_t end = help.find('\n'); end != std::string_view::npos; end = help.find('\n')) {
      row += std::string(help.substr(0, end)) + "\n" + indent;
      help.remove_prefix(end + 1);
    }
    text += row + std::string(help) + "\n";
  }
  return text;
}

// One past the last index. Both lookups return it when nothing is found.
constexpr std::size_t kNotFound = kOptionSpecs.size();

// A failure that a thousand tries did not get past is no flake; more only costs time.
constexpr std::size_t kMostRetries = 1000;

std::size_t find_long(std::string_view name) {
  // An empty name never matches. This means the -Z entry, whose long name is empty, is reachable
  // only through find_short, and "--=x" is reported as unrecognized.
  if (name.empty()) return kNotFound;
  for (std::size_t i = 0; i < kOptionSpecs.size(); ++i) {
    if (kOptionSpecs[i].long_name == name) return i;
  }
  return kNotFound;
}

std::size_t find_short(char name) {
  for (std::size_t i = 0; i < kOptionSpecs.size(); ++i) {
    // The '\0' test keeps options without a short form from matching a NUL character.
    if (kOptionSpecs[i].short_name != '\0' && kOptionSpecs[i].short_name == name) return i;
  }
  return kNotFound;
}

// Every occurrence of each option, in command-line order, plus the free arguments.
struct RawMatches {
  // Indexed like kOptionSpecs. Each occurrence of a flag is stored as an empty string, so for
  // flags only the number of entries matters.
  std::array<std::vector<std::string>, kOptionSpecs.size()> values;
  // The filters, including everything after "--".
  std::vector<std::string> free;

  bool present(std::string_view long_name) const { return !values[find_long(long_name)].empty(); }
  const std::vector<std::string>& all(std::string_view long_name) const {
    return values[find_long(long_name)];
  }
  // Gives the first occurrence only. For a non-repeatable option, match_arguments guarantees there
  // is at most one.
  std::optional<std::string> value(std::string_view long_name) const {
    const auto& found = all(long_name);
    if (found.empty()) return std::nullopt;
    return found.front();
  }
};

// getopts' rules: options may come anywhere, "--" ends them, "-" alone is a free argument,
// "--name=value" or "--name value", and short flags may be grouped ("-qh").
RawMatches match_arguments(std::span<const std::string> args) {
  RawMatches matches;
  for (std::size_t position = 0; position < args.size(); ++position) {
    const std::string& arg = args[position];
    // A word not starting with '-', and the lone "-", are free arguments. This lets filters stand
    // between options.
    if (arg.size() < 2 || arg[0] != '-') {
      matches.free.push_back(arg);
      continue;
    }
    // Everything after "--" is free, even arguments that look like options.
    if (arg == "--") {
      matches.free.insert(matches.free.end(), args.begin() + position + 1, args.end());
      break;
    }
    std::vector<std::pair<std::size_t, std::string>> names;  // option index, name as written
    std::optional<std::string> inline_value;
    // "--name=value" is split at the first '='. The name must match exactly; abbreviated prefixes
    // are not accepted.
    if (arg[1] == '-') {
      std::string_view tail = std::string_view(arg).substr(2);
      std::string_view name = tail;
      if (const auto equals = tail.find('='); equals != std::string_view::npos) {
        name = tail.substr(0, equals);
        inline_value = std::string(tail.substr(equals + 1));
      }
      const std::size_t index = find_long(name);
      if (index == kNotFound) throw UsageError("Unrecognized option: '" + std::string(name) + "'");
      names.emplace_back(index, std::string(name));
    } else {
      // Short options may be grouped: "-qh" gives q, then h. A short option that takes a value
      // takes the rest of the group, so "-Zunstable-options" is one option with an inline value.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const std::size_t index = find_short(arg[j]);
        if (index == kNotFound) {
          throw UsageError("Unrecognized option: '" + std::string(1, arg[j]) + "'");
        }
        names.emplace_back(index, std::string(1, arg[j]));
        if (kOptionSpecs[index].takes == Takes::kValue && j + 1 < arg.size()) {
          inline_value = arg.substr(j + 1);
          break;
        }
      }
    }
    // A flag records an empty occurrence. A value option takes the inline value if there is one;
    // otherwise it takes the next argument, whatever that looks like. So "--skip --list" skips
    // tests whose names contain "--list".
    for (std::size_t n = 0; n < names.size(); ++n) {
      const auto& [index, written] = names[n];
      if (kOptionSpecs[index].takes == Takes::kNothing) {
        // Only the last name can carry an inline value. In a short group, a value option ends the
        // group, so this error can only come from "--flag=x".
        if (n + 1 == names.size() && inline_value) {
          throw UsageError("Option '" + written + "' does not take an argument");
        }
        matches.values[index].emplace_back();
      } else if (inline_value) {
        matches.values[index].push_back(*std::exchange(inline_value, std::nullopt));
      } else if (position + 1 < args.size()) {
        matches.values[index].push_back(args[++position]);
      } else {
        throw UsageError("Argument to option '" + written + "' missing");
      }
    }
  }
  // Repetition is checked only after every argument has been matched. An unknown option anywhere
  // on the line is therefore reported before a repeated one.
  for (std::size_t i = 0; i < kOptionSpecs.size(); ++i) {
    if (!kOptionSpecs[i].repeatable && matches.values[i].size() > 1) {
      throw UsageError("Option '" + std::string(kOptionSpecs[i].long_name) +
                       "' given more than once");
    }
  }
  return matches;
}

// Rust's str::parse::<usize>: an optional '+', then decimal digits only.
std::optional<std::size_t> parse_count(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  std::string_view digits = text;
  // A lone "+" keeps its sign and then fails as an invalid digit, while "+7" parses as 7.
  if (digits.front() == '+' && digits.size() > 1) digits.remove_prefix(1);
  std::size_t value = 0;
  bool overflow = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      return std::nullopt;
    }
    const auto digit = static_cast<std::size_t>(c - '0');
    // Flags any step at which value * 10 + digit would exceed the maximum. After an overflow the
    // scan goes on, so a later non-digit is still reported as an invalid digit rather than as a
    // number too large.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) {
    error = "number too large to fit in target type";
    return std::nullopt;
  }
  return value;
}

// A whole number with a unit: ms, s, m or h ("90s", "10m", "2h").
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    std::uint64_t millis;
  };
  constexpr std::array kUnits{Unit{"ms", 1}, Unit{"s", 1000}, Unit{"m", 60'000},
                              Unit{"h", 3'600'000}};
  // Suffixes are tried in table order and the first match decides. "90ms" matches "ms" before "s"
  // is tried, and "90s" simply skips "ms". If the remaining number then fails to parse, nullopt is
  // returned at once and no other unit is tried.
  for (const Unit& unit : kUnits) {
    if (!text.ends_with(unit.suffix)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.suffix.size());
    // A sign is refused here, although parse_count would accept it. A bare unit such as "ms"
    // leaves an empty number and is refused too.
    if (number.empty() || number.front() == '+') return std::nullopt;
    std::string error;
    const auto value = parse_count(number, error);
    // A century of milliseconds fits; more is a typing error.
    if (!value || *value > 3'153'600'000'000 / unit.millis) return std::nullopt;
    return std::chrono::milliseconds(*value * unit.millis);
  }
  return std::nullopt;
}

// nextest's form: count:K/N, 1 <= K <= N.
Share parse_partition(const std::string& text) {
  const auto refuse = [&text]() -> UsageError {
    return UsageError("argument for --partition must be count:K/N with 1 <= K <= N (was " + text +
                      ")");
  };
  constexpr std::string_view kPrefix = "count:";
  // rfind at position 0 tests whether the text starts with "count:".
  if (text.rfind(kPrefix, 0) != 0) throw refuse();
  const std::string_view rest = std::string_view(text).substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) throw refuse();
  std::string error;
  const auto k = parse_count(rest.substr(0, slash), error);
  const auto n = parse_count(rest.substr(slash + 1), error);
  // "count:2/3" gives Share{1, 3}, with K made 0-based. K of 0, K above N, and N of 0 (which
  // forces one of the first two) are all refused with the same message.
  if (!k || !n || *k == 0 || *k > *n) throw refuse();
  return Share{*k - 1, *n};
}

std::optional<Share> shard_from(const std::optional<std::string>& total_value,
                                const std::optional<std::string>& index_value,
                                std::string_view total_name, std::string_view index_name) {
  if (!total_value && !index_value) return std::nullopt;
  // When only one of the pair is set, the message names the missing variable first. With only
  // TEST_TOTAL_SHARDS set, it says TEST_SHARD_INDEX is not set but TEST_TOTAL_SHARDS is.
  if (!total_value || !index_value) {
    throw UsageError(std::string(total_value ? index_name : total_name) + " is not set but " +
                     std::string(total_value ? total_name : index_name) +
                     " is; both or neither must be set.");
  }
  std::string error;
  const auto total = parse_count(*total_value, error);
  if (!total || *total == 0) {
    throw UsageError(std::string(total_name) + " is `" + *total_value +
                     "`, should be a positive integer.");
  }
  const auto index = parse_count(*index_value, error);
  // The index is 0-based: with a total of 4, an index of 4 is refused as outside 0 to 3.
  if (!index || *index >= *total) {
    throw UsageError(std::string(index_name) + " is `" + *index_value +
                     "`, should be an integer from 0 to " + std::to_string(*total - 1) + ".");
  }
  return Share{*index, *total};
}

bool term_allows_color(const Environment& environment) {
  // TERM must be set, non-empty and something other than "dumb".
  return environment.term && !environment.term->empty() && *environment.term != "dumb";
}

}  // namespace

Options parse_options(std::span<const std::string> args, const Environment& environment) {
  const RawMatches matches = match_arguments(args);
  Options options;
  // --help wins over everything, and --version over all the rest. Both return before any other
  // option's value is checked. Unknown, malformed or repeated options have already been rejected
  // by match_arguments.
  if (matches.present("help")) {
    options.help = true;
    return options;
  }
  if (matches.present("version")) {
    options.version = true;
    return options;
  }
  options.exact = matches.present("exact");
  options.list = matches.present("list");
  options.skips = matches.all("skip");
  options.filters = matches.free;
  // The test-only filter from the environment applies only when it is non-empty and no free
  // argument was given.
  if (options.filters.empty() && environment.test_only && !environment.test_only->empty()) {
    options.filters.push_back(*environment.test_only);
  }
  options.show_output = matches.present("show-output");
  options.deterministic = matches.present("deterministic");
  options.report_time = matches.present("report-time");
  // --test cancels --bench.
  options.bench = matches.present("bench") && !matches.present("test");
  // An explicit --junit wins over the environment's output file, which is used only when
  // non-empty. An explicitly empty path is refused just below.
  options.junit_path = matches.value("junit");
  if (!options.junit_path && environment.xml_output_file && !environment.xml_output_file->empty()) {
    options.junit_path = environment.xml_output_file;
  }
  if (options.junit_path && options.junit_path->empty()) {
    throw UsageError("argument for --junit must be a file path");
  }
  if (const auto partition = matches.value("partition")) {
    options.partition = parse_partition(*partition);
  }

  // Checked in libtest's order, so that the first complaint is the same.
  const bool include_ignored = matches.present("include-ignored");
  const bool ignored = matches.present("ignored");
  // With both options given, this error comes before any thread, fail or stress error, however the
  // arguments were ordered.
  if (include_ignored && ignored) {
    throw UsageError("the options --include-ignored and --ignored are mutually exclusive");
  }
  options.run_ignored =
      include_ignored ? RunIgnored::kAll : (ignored ? RunIgnored::kOnly : RunIgnored::kNo);

  // Any value of the nocapture variable other than "0" turns capture off, even an empty one. By
  // contrast, the shuffle variable below must also be non-empty.
  options.nocapture = matches.present("nocapture") || matches.present("no-capture") ||
                      (environment.nocapture && *environment.nocapture != "0");

  if (const auto threads = matches.value("test-threads")) {
    std::string error;
    const auto count = parse_count(*threads, error);
    // A non-number reports parse_count's own error text. A count of 0 gets a separate message.
    if (!count) {
      throw UsageError("argument for --test-threads must be a number > 0 (error: " + error + ")");
    }
    if (*count == 0) throw UsageError("argument for --test-threads must not be 0");
    options.test_threads = count;
  }

  if (const auto keep = matches.value("keep-sandboxes")) {
    if (*keep == "failed") {
      options.keep_sandboxes = KeepSandboxes::kFailed;
    } else if (*keep == "all") {
      options.keep_sandboxes = KeepSandboxes::kAll;
    } else {
      throw UsageError("argument for --keep-sandboxes must be failed or all (was " + *keep + ")");
    }
  }

  // --fail-fast on its own means a max_fail of 1. Giving it together with --max-fail is refused.
  if (const auto max_fail = matches.value("max-fail")) {
    if (matches.present("fail-fast")) {
      throw UsageError("the options --fail-fast and --max-fail are mutually exclusive");
    }
    std::string error;
    const auto count = parse_count(*max_fail, error);
    if (!count || *count == 0) {
      throw UsageError("argument for --max-fail must be a number of at least 1 (" +
                       (count ? std::string("was 0") : "error: " + error) + ")");
    }
    options.max_fail = *count;
  } else if (matches.present("fail-fast")) {
    options.max_fail = 1;
  }
  options.shuffle =
      matches.present("shuffle") ||
      (environment.shuffle && !environment.shuffle->empty() && *environment.shuffle != "0");
  // An explicit --shuffle-seed wins over the environment's seed. Whichever seed is used turns
  // shuffling on, even without --shuffle.
  if (const auto seed = matches.value("shuffle-seed")) {
    std::string error;
    const auto value = parse_count(*seed, error);
    if (!value) {
      throw UsageError("argument for --shuffle-seed must be a number (error: " + error + ")");
    }
    options.shuffle_seed = *value;
  } else if (environment.shuffle_seed) {
    std::string error;
    const auto value = parse_count(*environment.shuffle_seed, error);
    if (!value) {
      throw UsageError("RUST_TEST_SHUFFLE_SEED is `" + *environment.shuffle_seed +
                       "`, should be a number.");
    }
    options.shuffle_seed = *value;
  }
  if (options.shuffle_seed) options.shuffle = true;

  if (const auto retries = matches.value("retries")) {
    std::string error;
    const auto count = parse_count(*retries, error);
    if (!count) {
      throw UsageError("argument for --retries must be a number (error: " + error + ")");
    }
    // Counts above kMostRetries are refused, not clamped, and the message repeats the text as
    // written.
    if (*count > kMostRetries) {
      throw UsageError("argument for --retries must be at most " + std::to_string(kMostRetries) +
                       " (was " + *retries + ")");
    }
    options.retries = *count;
  }
  if (const auto flaky = matches.value("flaky-result")) {
    // Only "pass" and "fail" are accepted. "pass" leaves flaky_fails untouched.
    if (*flaky == "fail") {
      options.flaky_fails = true;
    } else if (*flaky != "pass") {
      throw UsageError("argument for --flaky-result must be pass or fail (was " + *flaky + ")");
    }
  }
  const auto stress_count = matches.value("stress-count");
  const auto stress_duration = matches.value("stress-duration");
  if (stress_count && stress_duration) {
    throw UsageError("the options --stress-count and --stress-duration are mutually exclusive");
  }
  // "infinite" sets stress_forever and leaves stress_count unset. Any other value must be a
  // positive count.
  if (stress_count && *stress_count == "infinite") {
    options.stress_forever = true;
  } else if (stress_count) {
    std::string error;
    const auto count = parse_count(*stress_count, error);
    if (!count || *count == 0) {
      throw UsageError("argument for --stress-count must be a number > 0 or infinite (was " +
                       *stress_count + ")");
    }
    options.stress_count = count;
  }
  if (stress_duration) {
    options.stress_duration = parse_duration(*stress_duration);
    // A zero duration such as "0s" parses but is refused here, with the same message as unparsable
    // text.
    if (!options.stress_duration || options.stress_duration->count() == 0) {
      throw UsageError(
          "argument for --stress-duration must be a positive number of seconds, minutes or "
          "hours, such as 90s, 10m or 2h (was " +
          *stress_duration + ")");
    }
  }

  options.trace_path = matches.value("trace");
  // An empty --trace path is refused. Any other value is kept as written.
  if (options.trace_path && options.trace_path->empty()) {
    throw UsageError("argument for --trace must be a file path");
  }

  if (const auto color = matches.value("color")) {
    if (*color == "auto") {
      options.color = ColorChoice::kAuto;
    } else if (*color == "always") {
      options.color = ColorChoice::kAlways;
    } else if (*color == "never") {
      options.color = ColorChoice::kNever;
    } else {
      throw UsageError("argument for --color must be auto, always, or never (was " + *color + ")");
    }
  }

  // An explicit --format wins over -q, as in libtest.
  if (const auto format = matches.value("format")) {
    if (*format == "pretty") {
      options.format = OutputFormat::kPretty;
    } else if (*format == "terse") {
      options.format = OutputFormat::kTerse;
    } else if (*format == "json") {
      options.format = OutputFormat::kJson;
    } else if (*format == "junit" && !options.list) {
      options.format = OutputFormat::kJunit;
    } else if (*format == "junit") {
      throw UsageError("--format junit is not available with --list");
    } else {
      throw UsageError("argument for --format must be pretty, terse, json or junit (was " +
                       *format + ")");
    }
  } else if (matches.present("quiet")) {
    options.format = OutputFormat::kTerse;
  }
  return options;
}

std::size_t resolve_thread_count(const Options& options, const Environment& environment,
                                 unsigned hardware_threads) {
  // The command-line count comes first and has already been checked to be positive.
  // RUST_TEST_THREADS comes next, and then the hardware count, raised to 1 when it is reported as
  // 0.
  if (options.test_threads) return *options.test_threads;
  if (environment.test_threads) {
    std::string error;
    const auto count = parse_count(*environment.test_threads, error);
    if (!count || *count == 0) {
      throw UsageError("RUST_TEST_THREADS is `" + *environment.test_threads +
                       "`, should be a positive integer.");
    }
    return *count;
  }
  return std::max(hardware_threads, 1u);
}

std::optional<Share> resolve_shard(const Environment& environment) {
  // The TEST_ pair takes precedence; the GTEST_ pair is read only when neither TEST_ variable is
  // set. A half-set TEST_ pair throws before GTEST_ is consulted.
  if (auto share = shard_from(environment.total_shards, environment.shard_index,
                              "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX")) {
    return share;
  }
  return shard_from(environment.gtest_total_shards, environment.gtest_shard_index,
                    "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX");
}

bool use_color(ColorChoice choice, bool stdout_is_terminal, const Environment& environment,
               bool needs_term) {
  if (choice == ColorChoice::kNever) return false;
  // An explicit request wins: CI logs that render colour have no TERM.
  if (choice == ColorChoice::kAlways) return true;
  // The TERM rule is applied only when the caller asks for it through needs_term. NO_COLOR counts
  // only when non-empty. Example: auto, stdout a terminal, NO_COLOR empty and needs_term false
  // gives colour.
  if (needs_term && !term_allows_color(environment)) return false;
  const bool no_color = environment.no_color && !environment.no_color->empty();
  return stdout_is_terminal && !no_color;
}

// Builds the usage line from the program name, then the rows that option_lines renders from
// kOptionSpecs, then the fixed notes on filters, ordering, stress, capture, sharding and
// interrupts.
std::string help_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  text += R"( [OPTIONS] [FILTERS...]

Options:
)";
  text += option_lines();
  text += R"(

The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag or the RUST_TEST_THREADS environment variable when
running tests (set it to 1).

The tests start in alphabetical order (with --shuffle, in the random order of
the printed seed); results are reported as the tests finish (with
--deterministic, in the order the tests start).

With --stress-count or --stress-duration every selected test runs again and
again (each at least once), copies side by side on the test threads; a failed
run gets a line as it happens, and the report gives each test's runs, failures,
flaky runs and times, and the first failure of each message in full (messages
compared with the run's agent ids, sandboxes, times, process ids and durations
masked). On more than one thread a failure names the runs beside it. With
--retries a failed test runs again; one that then passes is reported as flaky,
with its failed tries.

A failing test's message is held back and shown in the failures section,
followed by notes on each child process the test ran (command line,
directory, environment changes, how it ended, how long it ran). With the
--nocapture flag or the RUST_TEST_NOCAPTURE environment variable set to a
value other than "0", the message goes to stderr as the test fails instead,
and the notes stay in the failures section. On a terminal, control characters
in that text are shown escaped (\u{1b}, \r, \0).

Filters that select no test get a one-line warning on stderr.

Across machines, TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (or GTEST_TOTAL_SHARDS
and GTEST_SHARD_INDEX, 0-based) keep test i of the selection when i mod total
equals the index; TEST_SHARD_STATUS_FILE and GTEST_SHARD_STATUS_FILE are
created when set. TESTBRIDGE_TEST_ONLY is the filter when none is given, and
TEST_PREMATURE_EXIT_FILE exists while the run is under way.

An interrupt (Ctrl-C; SIGINT, SIGTERM or SIGHUP; closing the console) starts
no further test and ends every running tool at once; the report then names
the tests that were running as interrupted and counts those not started, and
the program ends as interrupted: by the same signal, or on Windows with
STATUS_CONTROL_C_EXIT. A second interrupt ends it at once.
)";
  return text;
}

}  // namespace harness
