// The harness's command line, read as libtest reads its own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_context.h"

namespace harness {

enum class OutputFormat { kPretty, kTerse, kJson, kJunit };
enum class ColorChoice { kAuto, kAlways, kNever };
enum class RunIgnored { kNo, kOnly, kAll };

/// The environment variables the harness reads, taken once so that everything after is pure.
struct Environment {
  std::optional<std::string> test_threads;  // RUST_TEST_THREADS
  std::optional<std::string> nocapture;     // RUST_TEST_NOCAPTURE
  std::optional<std::string> term;          // TERM
  std::optional<std::string> no_color;      // NO_COLOR
  // Bazel's test protocol; GoogleTest reads the same shard variables under its own names.
  std::optional<std::string> total_shards;             // TEST_TOTAL_SHARDS
  std::optional<std::string> shard_index;              // TEST_SHARD_INDEX
  std::optional<std::string> shard_status_file;        // TEST_SHARD_STATUS_FILE
  std::optional<std::string> gtest_total_shards;       // GTEST_TOTAL_SHARDS
  std::optional<std::string> gtest_shard_index;        // GTEST_SHARD_INDEX
  std::optional<std::string> gtest_shard_status_file;  // GTEST_SHARD_STATUS_FILE
  std::optional<std::string> test_only;                // TESTBRIDGE_TEST_ONLY
  std::optional<std::string> premature_exit_file;      // TEST_PREMATURE_EXIT_FILE
  std::optional<std::string> xml_output_file;          // XML_OUTPUT_FILE
  std::optional<std::string> shuffle;                  // RUST_TEST_SHUFFLE
  std::optional<std::string> shuffle_seed;             // RUST_TEST_SHUFFLE_SEED
};

/// The variables through which a test runner (Bazel, a GoogleTest-style sharder, libtest's
/// users) speaks to this program: the tool under test gets none of them, so that it can neither
/// act on the run's protocol files nor be steered by the run's settings.
inline constexpr std::array<std::string_view, 13> kRunnerProtocolVariables{
    "XML_OUTPUT_FILE",        "TEST_PREMATURE_EXIT_FILE", "TEST_SHARD_STATUS_FILE",
    "TEST_TOTAL_SHARDS",      "TEST_SHARD_INDEX",         "GTEST_SHARD_STATUS_FILE",
    "GTEST_TOTAL_SHARDS",     "GTEST_SHARD_INDEX",        "TESTBRIDGE_TEST_ONLY",
    "RUST_TEST_THREADS",      "RUST_TEST_NOCAPTURE",      "RUST_TEST_SHUFFLE",
    "RUST_TEST_SHUFFLE_SEED",
};

/// One share of a selection split round robin: case i is kept when i mod total == index.
struct Share {
  std::size_t index = 0;  // 0-based, below total
  std::size_t total = 1;
};

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  RunIgnored run_ignored = RunIgnored::kNo;
  bool list = false;
  bool help = false;
  bool version = false;
  std::optional<std::size_t> test_threads;  // from --test-threads only
  bool nocapture = false;                   // the options or RUST_TEST_NOCAPTURE
  bool show_output = false;
  OutputFormat format = OutputFormat::kPretty;
  ColorChoice color = ColorChoice::kAuto;
  bool deterministic = false;
  bool report_time = false;
  bool bench = false;                     // --bench without --test: every case reported ignored
  std::optional<std::string> junit_path;  // --junit, else XML_OUTPUT_FILE
  std::optional<Share> partition;         // --partition count:K/N
  KeepSandboxes keep_sandboxes = KeepSandboxes::kNone;  // --keep-sandboxes failed|all
  // --shuffle or RUST_TEST_SHUFFLE (not "0"); a seed alone shuffles too.
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;  // --shuffle-seed, else RUST_TEST_SHUFFLE_SEED
  // No test starts once this many failed (--max-fail N; --fail-fast is 1); nullopt: no bound.
  std::optional<std::size_t> max_fail;
  std::size_t retries = 0;
  bool flaky_fails = false;  // --flaky-result fail
  // --stress-count N; infinite leaves it unset with `stress_forever`.
  std::optional<std::size_t> stress_count;
  bool stress_forever = false;
  std::optional<std::chrono::milliseconds> stress_duration;  // --stress-duration
  std::optional<std::string> trace_path;                     // --trace

  /// A stress run: copies or a duration asked for.
  bool stress() const { return stress_count || stress_forever || stress_duration; }
};

/// A command line (or environment) the harness refuses; what() is the text after "error: ".
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

/// Parses the arguments after argv[0]. With --help or --version set, the other values are not
/// checked (libtest prints the help even then); throws UsageError otherwise.
/// TESTBRIDGE_TEST_ONLY is the filter when the command line gives none.
Options parse_options(std::span<const std::string> args, const Environment& environment);

/// The number of cases run at once: --test-threads, else RUST_TEST_THREADS, else the
/// hardware's count (at least 1). Throws UsageError for a RUST_TEST_THREADS that is not a
/// positive integer.
std::size_t resolve_thread_count(const Options& options, const Environment& environment,
                                 unsigned hardware_threads);

/// The share of the shard variables (TEST_* before GTEST_*), or none when neither pair is set.
/// Throws UsageError for a half-set pair or values that are not a valid share.
std::optional<Share> resolve_shard(const Environment& environment);

/// Whether the report is coloured. always: yes; auto: stdout is a terminal, NO_COLOR is unset or
/// empty, and TERM is set and not "dumb" where `needs_term`.
bool use_color(ColorChoice choice, bool stdout_is_terminal, const Environment& environment,
               bool needs_term);

/// The --help text for the program named `program`.
std::string help_text(std::string_view program);

}  // namespace harness
