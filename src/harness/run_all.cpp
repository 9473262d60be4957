#include "harness/run_all.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "harness/debug_format.h"
#include "harness/executor.h"
#include "harness/reporters/json.h"
#include "harness/reporters/junit.h"
#include "harness/reporters/listing.h"
#include "harness/reporters/pretty_terse.h"
#include "harness/reporters/trace.h"
#include "harness/selection.h"
#include "harness/terminal.h"
#include "harness/terminal_text.h"
#include "platform/os.h"
#include "process/interrupt.h"
#include "process/run_description.h"
#include "process/watchdog.h"
#include "version/version.h"

namespace harness {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

// A run that cannot go on for a reason outside the command line; reported like a usage error.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

// A refusal is one line even when it echoes an argument holding line breaks or other controls:
// those are shown escaped, as a case's text is on a terminal.
std::string one_line(std::string_view text) {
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

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Gathers the sandboxes the cases kept and names them all on one line of stderr after the report,
// each quoted for the platform's shell, so that none is missed among the notes.
class KeptSandboxLine final : public RunObserver {
 public:
  explicit KeptSandboxLine(std::ostream& err) : err_(err) {}

  void case_started(const CaseStart&) override {}
  void attempt_finished(const CaseRecord& attempt) override { gather(attempt); }
  void case_finished(const CaseRecord& record) override { gather(record); }
  void run_finished(const RunSummary&) override {
    if (kept_.empty()) return;
    std::sort(kept_.begin(), kept_.end());
    std::string line = "sandboxes kept:";
    for (const std::string& path : kept_) {
#ifdef _WIN32
      line += " " + process::powershell_argument(path);
#else
      line += " " + process::posix_shell_argument(path);
#endif
    }
    err_ << line << '\n';
    err_.flush();
  }

 private:
  void gather(const CaseRecord& record) {
    for (const CaseNote& note : record.notes) {
      if (!note.kept_sandbox.empty()) kept_.push_back(note.kept_sandbox);
    }
  }

  std::ostream& err_;
  std::vector<std::string> kept_;
};

// Hands every event to each observer, in order; nothing else.
class Fanout final : public RunObserver {
 public:
  explicit Fanout(std::vector<RunObserver*> observers) : observers_(std::move(observers)) {}

  void run_started(const RunInfo& info) override {
    for (RunObserver* observer : observers_) observer->run_started(info);
  }
  void case_started(const CaseStart& start) override {
    for (RunObserver* observer : observers_) observer->case_started(start);
  }
  void attempt_finished(const CaseRecord& attempt) override {
    for (RunObserver* observer : observers_) observer->attempt_finished(attempt);
  }
  void case_finished(const CaseRecord& record) override {
    for (RunObserver* observer : observers_) observer->case_finished(record);
  }
  void run_finished(const RunSummary& summary) override {
    for (RunObserver* observer : observers_) observer->run_finished(summary);
  }

 private:
  std::vector<RunObserver*> observers_;
};

// Counts the verdicts of finished runs.
class Tally final : public RunObserver {
 public:
  explicit Tally(bool flaky_fails) : flaky_fails_(flaky_fails) {}

  void case_started(const CaseStart& /*start*/) override {}
  void case_finished(const CaseRecord& record) override {
    switch (record.verdict) {
      case Verdict::kOk:
        ++summary_.passed;
        break;
      case Verdict::kFlaky:
        ++summary_.flaky;
        ++(flaky_fails_ ? summary_.failed : summary_.passed);
        break;
      case Verdict::kFailed:
        ++summary_.failed;
        break;
      case Verdict::kIgnored:
        ++summary_.ignored;
        break;
      case Verdict::kInterrupted:
        ++summary_.interrupted;
        break;
    }
  }

  /// The verdicts counted so far.
  const RunSummary& counts() const { return summary_; }

 private:
  bool flaky_fails_;
  RunSummary summary_;
};

// --deterministic: each time is reported as zero and each run's start just before its first
// result, so that every format's text depends on the results alone.
class DeterministicView final : public RunObserver {
 public:
  explicit DeterministicView(RunObserver& next) : next_(next) {}

  void run_started(const RunInfo& info) override { next_.run_started(info); }
  void case_started(const CaseStart& start) override { waiting_.emplace(start.run, start); }
  void attempt_finished(const CaseRecord& attempt) override {
    announce(attempt.run);
    next_.attempt_finished(timeless(attempt));
  }
  void case_finished(const CaseRecord& record) override {
    announce(record.run);
    next_.case_finished(timeless(record));
  }
  void run_finished(const RunSummary& summary) override { next_.run_finished(summary); }

 private:
  void announce(std::size_t run) {
    const auto found = waiting_.find(run);
    if (found == waiting_.end()) return;
    next_.case_started(found->second);
    waiting_.erase(found);
  }
  static CaseRecord timeless(const CaseRecord& record) {
    CaseRecord copy = record;
    copy.duration = {};
    for (CaseNote& note : copy.notes) {
      if (note.took) note.took = std::chrono::nanoseconds::zero();
    }
    for (CaseRecord& attempt : copy.failed_tries) attempt = timeless(attempt);
    return copy;
  }

  RunObserver& next_;
  std::map<std::size_t, CaseStart> waiting_;  // dispatched runs not yet reported
};

// A document written to a file once the run is over (JUnit, trace).
struct FileSink {
  std::string path;
  std::string_view what;  // for a failure to write it: "the JUnit report"
  std::ostringstream bytes;
  std::unique_ptr<RunObserver> observer;
};

std::string suite_name(std::string_view program) {
  const std::string name = platform::path_text(platform::path_from_utf8(program).stem());
  return name.empty() ? "tests" : name;
}

// The engine's shard protocol wants the file to exist; its content does not matter.
void touch(const std::optional<std::string>& path, std::string_view variable) {
  if (!path || path->empty()) return;
  const auto touched = platform::touch_file(platform::path_from_utf8(*path));
  if (!touched.ok()) {
    throw RunError("cannot create " + std::string(variable) + " " + *path + ": " +
                   platform::debug_string(touched.error()));
  }
}

RunError write_error(std::string_view what, const std::string& path,
                     const platform::OsError& error) {
  return RunError("cannot write " + std::string(what) + " to " + path + ": " +
                  platform::debug_string(error));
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
    text += "--skip left out every test";
  } else {
    text += options.exact ? "no test is named " : "no test name contains ";
    for (std::size_t i = 0; i < options.filters.size(); ++i) {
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
  const bool nothing_selected = !options.list && selection.cases.empty() &&
                                (!options.filters.empty() || !options.skips.empty());
  if (options.list) {
    write_list(context.out, selection, options.format);
    context.out.flush();
    return kExitSuccess;
  }
  if (options.partition) keep_share(selection, *options.partition);
  if (const auto shard = resolve_shard(context.environment)) keep_share(selection, *shard);
  if (options.bench) ignore_all(selection);
  const std::size_t threads =
      resolve_thread_count(options, context.environment, context.hardware_threads);
  touch(context.environment.shard_status_file, "TEST_SHARD_STATUS_FILE");
  touch(context.environment.gtest_shard_status_file, "GTEST_SHARD_STATUS_FILE");
  // Before any case runs: a report that cannot be written is not worth a whole run.
  for (const auto& [path, what] : {std::pair{options.junit_path, "the JUnit report"},
                                   std::pair{options.trace_path, "the trace"}}) {
    if (!path) continue;
    const auto checked = platform::check_publishable(platform::path_from_utf8(*path));
    if (!checked.ok()) throw write_error(what, *path, checked.error());
  }
  // Only once nothing can refuse the run: a refusal stays one line.
  if (nothing_selected) {
    context.err << nothing_selected_warning(options) << '\n';
    context.err.flush();
  }

  const auto timestamp =
      options.deterministic ? std::nullopt : std::optional(std::chrono::system_clock::now());
  RunInfo info;
  info.case_count = selection.cases.size();
  info.retries = options.retries;
  info.flaky_fails = options.flaky_fails;
  info.stress = options.stress();
  info.stress_for = options.stress_duration;
  info.copies = options.stress_forever || options.stress_duration
                    ? std::nullopt
                    : std::optional(options.stress_count.value_or(1));
  info.progress = info.stress && context.stdout_is_terminal;
  RunPlan plan = RunPlan::once(selection, threads, options.deterministic);
  if (options.shuffle) {
    // libtest's seed when none is given: the clock's nanoseconds.
    info.shuffle_seed = options.shuffle_seed.value_or(static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::nanoseconds(1)));
    plan.order = shuffled_order(selection, *info.shuffle_seed);
  }
  plan.copies = info.copies;
  plan.attempt_limit = options.retries + 1;
  plan.keep = options.keep_sandboxes;
  plan.fail_fast = options.fail_fast;

  std::vector<std::unique_ptr<RunObserver>> owned;
  switch (options.format) {
    case OutputFormat::kPretty:
    case OutputFormat::kTerse: {
      ReportStyle style;
      style.format = options.format;
      style.color = use_color(options.color, context.stdout_is_terminal, context.environment,
                              context.color_needs_term) &&
                    (!context.prepare_color || context.prepare_color());
      style.nocapture = options.nocapture;
      style.show_output = options.show_output;
      style.multithreaded = threads > 1;
      style.report_time = options.report_time;
      style.out_is_terminal = context.stdout_is_terminal;
      style.err_is_terminal = context.stderr_is_terminal;
      owned.push_back(std::make_unique<PrettyTerseReporter>(context.out, context.err, style));
      break;
    }
    case OutputFormat::kJson:
      owned.push_back(
          std::make_unique<JsonReporter>(context.out, options.report_time, options.show_output));
      break;
    case OutputFormat::kJunit:
      owned.push_back(std::make_unique<JunitReporter>(context.out, suite_name(program), timestamp));
      break;
  }
  std::vector<std::unique_ptr<FileSink>> files;
  if (options.junit_path) {
    auto& sink = files.emplace_back(std::make_unique<FileSink>());
    sink->path = *options.junit_path;
    sink->what = "the JUnit report";
    sink->observer = std::make_unique<JunitReporter>(sink->bytes, suite_name(program), timestamp);
  }
  if (options.keep_sandboxes != KeepSandboxes::kNone) {
    owned.push_back(std::make_unique<KeptSandboxLine>(context.err));
  }
  const auto start = std::chrono::steady_clock::now();
  if (options.trace_path) {
    auto& sink = files.emplace_back(std::make_unique<FileSink>());
    sink->path = *options.trace_path;
    sink->what = "the trace";
    sink->observer = std::make_unique<TraceReporter>(sink->bytes, start);
  }
  Tally tally(options.flaky_fails);
  std::vector<RunObserver*> observers{&tally};
  for (const auto& observer : owned) observers.push_back(observer.get());
  for (const auto& sink : files) observers.push_back(sink->observer.get());
  Fanout fanout(std::move(observers));
  std::optional<DeterministicView> deterministic;
  RunObserver& first =
      options.deterministic ? deterministic.emplace(fanout) : static_cast<RunObserver&>(fanout);

  const auto interrupted_by = [&context]() -> std::optional<std::string_view> {
    return context.interrupted_by ? context.interrupted_by() : std::nullopt;
  };
  if (options.stress_duration) plan.deadline = start + *options.stress_duration;
  info.subject = context.subject;
  if (const std::optional<RunSubject>& subject = context.subject) {
    // One line, before any case: which program this run tests, and why that one.
    const std::string line =
        subject->name + " under test: " + subject->value + " (" + subject->origin + ")";
    context.err << (context.stderr_is_terminal ? terminal_safe(line) : line) << '\n';
    context.err.flush();
  }
  first.run_started(info);
  const Execution execution =
      execute(plan, first, [&interrupted_by] { return interrupted_by().has_value(); });
  RunSummary summary = tally.counts();
  summary.filtered_out = selection.filtered_out;
  summary.stop = execution.stop;
  summary.not_started = execution.never_started;
  if (!options.deterministic) summary.elapsed = std::chrono::steady_clock::now() - start;
  if (const auto cause = interrupted_by()) {
    summary.stop = StopReason::kInterrupt;
    summary.interrupted_by = *cause;
  }
  first.run_finished(summary);
  for (const auto& sink : files) {
    const auto written =
        platform::publish_file(platform::path_from_utf8(sink->path), sink->bytes.str());
    if (!written.ok()) throw write_error(sink->what, sink->path, written.error());
  }
  return summary.failed == 0 && summary.interrupted_by.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_all(Catalogue catalogue, std::span<const std::string> args, const RunContext& context) {
  const PrematureExitMarker marker(context.environment.premature_exit_file);
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  try {
    const Options options =
        parse_options(args.empty() ? args : args.subspan(1), context.environment);
    if (options.help) {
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
  const process::Watchdog watchdog(process::live_children());
  process::InterruptWatcher watcher(process::live_children());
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
                             const auto interruption = watcher.interruption();
                             if (!interruption) return std::nullopt;
                             return interruption->name;
                           },
                           .stderr_is_terminal = stderr_is_terminal(),
                           .subject = std::move(subject)};
  const int status = run_all(catalogue, args, context);
  std::cout.flush();
  std::cerr.flush();
  watcher.end_process_if_interrupted();
  return status;
}

}  // namespace

int run_all(Catalogue catalogue, int argc, const char* const* argv) {
  return run_all_in_process(catalogue, argc, argv, {}, std::nullopt);
}

int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes) {
  return run_all_in_process(catalogue, argc, argv, help_notes, std::nullopt);
}

int run_all(Catalogue catalogue, int argc, const char* const* argv, std::string_view help_notes,
            const RunSubject& subject) {
  return run_all_in_process(catalogue, argc, argv, help_notes, subject);
}

}  // namespace harness
