/*
 * Runs one invocation of a test program: run_all parses the arguments and answers --help and
 * --version. Otherwise it selects the cases, narrows them to a partition or shard, plans the run,
 * builds the reporters and executes it, returning 0 on success and 101 otherwise. A UsageError or
 * RunError becomes one "error:" line on the error stream. The argc/argv overloads first read the
 * process's environment variables and start the watchdog and interrupt watcher; after run_all they
 * flush both streams and end the process if an interrupt came. A premature-exit marker file, when
 * asked for, exists for the whole of run_all.
 */
#include "harness/run_all.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/debug_format.h"
#include "harness/executor.h"
#include "harness/reporters/listing.h"
#include "harness/reporters/reporter_set.h"
#include "harness/run_error.h"
#include "harness/run_plan.h"
#include "harness/selection.h"
#include "harness/terminal.h"
#include "harness/terminal_text.h"
#include "platform/os.h"
#include "process/interrupt.h"
#include "process/watchdog.h"
#include "version/version.h"

namespace harness {
namespace {

constexpr int kExitSuccess = 0;
// Every failure path, whether a failed run, a usage error or a run error, exits with this status.
constexpr int kExitFailure = 101;

// A refusal is one line even when it echoes an argument holding line breaks or other controls:
// those are shown escaped, as a case's text is on a terminal.
std::string one_line(std::string_view text) {
  // Only line feeds are spelled out here, each becoming the two characters backslash and n;
  // terminal_safe then escapes the other controls.
  std::string joined;
  for (const char c : text) {
    if (c == '\n') {
      joined += "\\n";
    } else {
      joined += c;
    }
  }
  return terminal_safe(joined);
}

// Unset gives nullopt, which callers keep apart from a variable set to an empty string.
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The stem drops directories and extension, so "/out/unit_tests.exe" gives "unit_tests"; an empty
// program name gives "tests".
std::string suite_name(std::string_view program) {
  const std::string name = platform::path_text(platform::path_from_utf8(program).stem());
  return name.empty() ? "tests" : name;
}

// The engine's shard protocol wants the file to exist; its content does not matter.
void touch(const std::optional<std::string>& path, std::string_view variable) {
  // An unset or empty variable asks for no file; a failure to create one refuses the run.
  if (!path || path->empty()) return;
  const auto touched = platform::touch_file(platform::path_from_utf8(*path));
  if (!touched.ok()) {
    throw RunError("cannot create " + std::string(variable) + " " + *path + ": " +
                   platform::debug_string(touched.error()));
  }
}

// TEST_PREMATURE_EXIT_FILE: present while the harness runs; a file left behind tells the
// engine the process ended before its report did.
class PrematureExitMarker {
 public:
  explicit PrematureExitMarker(const std::optional<std::string>& path) {
    if (!path || path->empty()) return;
    path_ = platform::path_from_utf8(*path);
    // Only a file of our own is removed at the end: never a device or a link named by mistake.
    if (platform::create_new_file(*path_).ok()) return;
    std::error_code error;
    if (std::filesystem::symlink_status(*path_, error).type() !=
        std::filesystem::file_type::regular) {
      path_.reset();
    }
  }
  // marker is a local of run_all, so this runs on every return from it, error paths included; a
  // removal error is ignored.
  ~PrematureExitMarker() {
    if (!path_) return;
    std::error_code ignored;
    std::filesystem::remove(*path_, ignored);
  }
  PrematureExitMarker(const PrematureExitMarker&) = delete;
  PrematureExitMarker& operator=(const PrematureExitMarker&) = delete;

 private:
  std::optional<std::filesystem::path> path_;
};

// One line for filters that select nothing, so that a mistyped name does not pass unseen.
std::string nothing_selected_warning(const Options& options) {
  std::string text = "warning: ";
  if (options.filters.empty()) {
    // Reached only when --skip alone emptied the selection, since the caller warns only when
    // filters or skips were given.
    text += "--skip left out every test";
  } else {
    text += options.exact ? "no test is named " : "no test name contains ";
    for (std::size_t i = 0; i < options.filters.size(); ++i) {
      // Filters a, b, c are joined as a, b or c.
      if (i > 0) text += i + 1 == options.filters.size() ? " or " : ", ";
      text += harness::quoted(options.filters[i]);
    }
    if (!options.skips.empty()) text += " but for those --skip left out";
  }
  if (options.run_ignored == RunIgnored::kOnly) text += " (only ignored tests were asked for)";
  return text;
}

int run_selected(Catalogue catalogue, std::string_view program, const Options& options,
                 const RunContext& context) {
  Selection selection = select_cases(catalogue, options);
  // Computed before partition and shard narrowing, so a share that happens to be empty draws no
  // warning; a listing never warns.
  const bool nothing_selected = !options.list && selection.cases.empty() &&
                                (!options.filters.empty() || !options.skips.empty());
  // A listing shows the selection before any partition, shard, thread count, status files or
  // reporters are applied.
  if (options.list) {
    write_list(context.out, selection, options.format);
    context.out.flush();
    return kExitSuccess;
  }
  if (options.partition) keep_share(selection, *options.partition);
  // A shard from the environment further narrows whatever the partition left.
  if (const auto shard = resolve_shard(context.environment)) keep_share(selection, *shard);
  if (options.bench) ignore_all(selection);
  const std::size_t threads =
      resolve_thread_count(options, context.environment, context.hardware_threads);
  // Both status files are created before the run; an error there throws RunError before any
  // reporter exists.
  touch(context.environment.shard_status_file, "TEST_SHARD_STATUS_FILE");
  touch(context.environment.gtest_shard_status_file, "GTEST_SHARD_STATUS_FILE");

  // The steady clock times the run and is the trace's zero; the wall-clock reading taken next
  // anchors that zero.
  const auto start = std::chrono::steady_clock::now();
  const auto start_wall = std::chrono::system_clock::now();
  const RunPlan plan = plan_run(options, selection, threads, start);
  RunInfo info = run_info(plan);
  // Progress is shown only for stress runs whose stdout is a terminal.
  info.progress = info.stress && context.stdout_is_terminal;
  info.subject = context.subject;
  // Building the reporters may throw RunError for a report file that cannot be written; with
  // --deterministic no wall-clock start or timestamp is passed, so the trace gets no clock anchor
  // and JUnit no timestamp.
  ReporterSet reporters(
      options, ReportTarget{.out = context.out,
                            .err = context.err,
                            .suite_name = suite_name(program),
                            .stdout_is_terminal = context.stdout_is_terminal,
                            .stderr_is_terminal = context.stderr_is_terminal,
                            .color =
                                [&] {
                                  // Captures options and context by reference, both outliving the
                                  // reporters; prepare_color runs only when use_color has already
                                  // said yes.
                                  return use_color(options.color, context.stdout_is_terminal,
                                                   context.environment, context.color_needs_term) &&
                                         (!context.prepare_color || context.prepare_color());
                                },
                            .threads = threads,
                            .start = start,
                            .start_wall = options.deterministic ? std::nullopt
                                                                : std::optional(start_wall),
                            .timestamp = options.deterministic
                                             ? std::nullopt
                                             : std::optional(std::chrono::system_clock::now())});
  // Only once nothing can refuse the run: a refusal stays one line.
  if (nothing_selected) {
    context.err << nothing_selected_warning(options) << '\n';
    context.err.flush();
  }
  if (const std::optional<RunSubject>& subject = context.subject) {
    // One line, before any case: which program this run tests, and why that one.
    const std::string line =
        subject->name + " under test: " + subject->value + " (" + subject->origin + ")";
    // Subject text is escaped only for a terminal; redirected output gets it unchanged.
    context.err << (context.stderr_is_terminal ? terminal_safe(line) : line) << '\n';
    for (const RunSubject::Fact& fact : subject->facts) {
      if (fact.line.empty()) continue;
      context.err << (context.stderr_is_terminal ? terminal_safe(fact.line) : fact.line) << '\n';
    }
    context.err.flush();
  }
  // run_finished must come before publish(): the trace closes its JSON document in run_finished.
  RunObserver& observer = reporters.observer();
  observer.run_started(info);
  const RunSummary summary = execute(plan, observer, context.interrupted_by);
  observer.run_finished(summary);
  reporters.publish();
  return summary.succeeded() ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_all(Catalogue catalogue, std::span<const std::string> args, const RunContext& context) {
  // Declared before the try, so the marker spans option parsing and the whole run.
  const PrematureExitMarker marker(context.environment.premature_exit_file);
  // args[0] is the program; the options start after it, and no arguments at all give an empty
  // program name.
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  try {
    const Options options =
        parse_options(args.empty() ? args : args.subspan(1), context.environment);
    if (options.help) {
      // The caller's help notes follow the generated help text.
      context.out << help_text(program) << context.help_notes;
      context.out.flush();
      return kExitSuccess;
    }
    if (options.version) {
      context.out << version::version_text(suite_name(program));
      context.out.flush();
      return kExitSuccess;
    }
    return run_selected(catalogue, program, options, context);
  } catch (const UsageError& error) {
    // A usage error and a run error are reported alike, as one escaped line.
    context.err << "error: " << one_line(error.what()) << '\n';
    context.err.flush();
    return kExitFailure;
  } catch (const RunError& error) {
    context.err << "error: " << one_line(error.what()) << '\n';
    context.err.flush();
    return kExitFailure;
  }
}

namespace {

// run_all with this process's streams, environment and interrupts.
int run_all_in_process(Catalogue catalogue, int argc, const char* const* argv,
                       std::string_view help_notes, std::optional<RunSubject> subject) {
  const std::vector<std::string> args(argv, argv + argc);
  Environment environment;
  // Each variable is read once here; unset ones stay nullopt in Environment.
  environment.test_threads = environment_variable("RUST_TEST_THREADS");
  environment.nocapture = environment_variable("RUST_TEST_NOCAPTURE");
  environment.term = environment_variable("TERM");
  environment.no_color = environment_variable("NO_COLOR");
  environment.total_shards = environment_variable("TEST_TOTAL_SHARDS");
  environment.shard_index = environment_variable("TEST_SHARD_INDEX");
  environment.shard_status_file = environment_variable("TEST_SHARD_STATUS_FILE");
  environment.gtest_total_shards = environment_variable("GTEST_TOTAL_SHARDS");
  environment.gtest_shard_index = environment_variable("GTEST_SHARD_INDEX");
  environment.gtest_shard_status_file = environment_variable("GTEST_SHARD_STATUS_FILE");
  environment.test_only = environment_variable("TESTBRIDGE_TEST_ONLY");
  environment.premature_exit_file = environment_variable("TEST_PREMATURE_EXIT_FILE");
  environment.xml_output_file = environment_variable("XML_OUTPUT_FILE");
  environment.shuffle = environment_variable("RUST_TEST_SHUFFLE");
  environment.shuffle_seed = environment_variable("RUST_TEST_SHUFFLE_SEED");
  // Before any other thread starts: the watchdog forks, and every thread leaves interrupts to
  // the watcher.
  const process::Watchdog watchdog(process::run_ledger(), [](std::string_view line) {
    // Each watchdog line goes to stderr and is flushed at once.
    std::cerr << line << '\n' << std::flush;
  });
  process::InterruptWatcher watcher(process::run_ledger());
  // A report nobody reads any more ends the run as an interrupt would.
  const process::ReportLossWatch report_watch(std::cout, watcher);
  const RunContext context{.out = std::cout,
                           .err = std::cerr,
                           .environment = std::move(environment),
                           .stdout_is_terminal = stdout_is_terminal(),
                           .color_needs_term = color_needs_term(),
                           .hardware_threads = std::thread::hardware_concurrency(),
                           .prepare_color = enable_color_on_stdout,
                           .help_notes = std::string(help_notes),
                           .interrupted_by = [&watcher]() -> std::optional<std::string_view> {
                             // Gives the name of the interruption the watcher has seen, or nothing
                             // when there is none.
                             const auto interruption = watcher.interruption();
                             if (!interruption) return std::nullopt;
                             return interruption->name;
                           },
                           .stderr_is_terminal = stderr_is_terminal(),
                           .subject = std::move(subject)};
  const int status = run_all(catalogue, args, context);
  // Both streams are flushed before an interrupted process is ended, so the report's last lines
  // are not lost.
  std::cout.flush();
  std::cerr.flush();
  watcher.end_process_if_interrupted();
  return status;
}

}  // namespace

int run_all(Catalogue catalogue, int argc, const char* const* argv) {
  // Without help notes or a subject under test.
  return run_all_in_process(catalogue, argc, argv, {}, std::nullopt);
}

int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes) {
  return run_all_in_process(catalogue, argc, argv, help_notes, std::nullopt);
}

int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes,
            const RunSubject& subject) {
  // The subject is copied into the optional parameter, so the caller's object need not outlive the
  // call.
  return run_all_in_process(catalogue, argc, argv, help_notes, subject);
}

}  // namespace harness
