// The harness's command line, read as libtest reads its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

enum class OutputFormat { kPretty, kTerse, kJson };  // JSON for --list only
enum class ColorChoice { kAuto, kAlways, kNever };
enum class RunIgnored { kNo, kOnly, kAll };

/// The environment variables the harness reads, taken once so that everything after is pure.
struct Environment {
  std::optional<std::string> test_threads;  // RUST_TEST_THREADS
  std::optional<std::string> nocapture;     // RUST_TEST_NOCAPTURE
  std::optional<std::string> term;          // TERM
  std::optional<std::string> no_color;      // NO_COLOR
};

struct Options {
  std::vector<std::string> filters;
  std::vector<std::string> skips;
  bool exact = false;
  RunIgnored run_ignored = RunIgnored::kNo;
  bool list = false;
  bool help = false;
  std::optional<std::size_t> test_threads;  // from --test-threads only
  bool nocapture = false;                   // the options or RUST_TEST_NOCAPTURE
  bool show_output = false;
  OutputFormat format = OutputFormat::kPretty;
  ColorChoice color = ColorChoice::kAuto;
  bool deterministic = false;
};

/// A command line (or environment) the harness refuses; what() is the text after "error: ".
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

/// Parses the arguments after argv[0]. With --help set, the other values are not checked
/// (libtest prints the help even then); throws UsageError otherwise.
Options parse_options(std::span<const std::string> args, const Environment& environment);

/// The number of cases run at once: --test-threads, else RUST_TEST_THREADS, else the
/// hardware's count (at least 1). Throws UsageError for a RUST_TEST_THREADS that is not a
/// positive integer.
std::size_t resolve_thread_count(const Options& options, const Environment& environment,
                                 unsigned hardware_threads);

/// Whether the report is coloured. always: yes; auto: stdout is a terminal, NO_COLOR is unset or
/// empty, and TERM is set and not "dumb" where `needs_term`.
bool use_color(ColorChoice choice, bool stdout_is_terminal, const Environment& environment,
               bool needs_term);

/// The --help text for the program named `program`.
std::string help_text(std::string_view program);

}  // namespace harness
