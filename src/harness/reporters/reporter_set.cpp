/*
 * Builds a run's observers from its options and passes each event to them. The constructor makes
 * the file sinks first, so a path that cannot be written throws RunError before any case runs. It
 * then adds the format's reporter and the kept-sandbox line. A Fanout hands each event to those
 * stream reporters and then to the file ones, and with --deterministic a DeterministicView sits in
 * front of it. observer() gives that front, and publish() must follow run_finished to put the
 * JUnit and trace documents in place.
 */
#include "harness/reporters/reporter_set.h"

#include <map>
#include <sstream>
#include <string_view>
#include <utility>

#include "harness/reporters/json.h"
#include "harness/reporters/junit.h"
#include "harness/reporters/kept_sandboxes.h"
#include "harness/reporters/pretty_terse.h"
#include "harness/reporters/staged_stream.h"
#include "harness/reporters/trace.h"
#include "harness/run_error.h"
#include "platform/os.h"

namespace harness {
namespace {

// Hands every event to each observer, in order; nothing else.
class Fanout final : public RunObserver {
 public:
  // The pointers are not owned: they point into owned_ and files_, which ReporterSet destroys
  // after this Fanout.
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

// --deterministic: each time is reported as zero and each run's start just before its first
// result, so that every format's text depends on the results alone.
class DeterministicView final : public RunObserver {
 public:
  explicit DeterministicView(RunObserver& next) : next_(next) {}

  void run_started(const RunInfo& info) override { next_.run_started(info); }
  // A start is held rather than passed on, so it reaches the reporters just before its run's first
  // result, in result order instead of dispatch order; emplace keeps the first start if the same
  // run comes twice.
  void case_started(const CaseStart& start) override { waiting_.emplace(start.key.run, start); }
  void attempt_finished(const CaseRecord& attempt) override {
    // Announcing erases the held start, so the case_finished that follows one or more attempts
    // does not announce it a second time.
    announce(attempt.key.run);
    next_.attempt_finished(timeless(attempt));
  }
  void case_finished(const CaseRecord& record) override {
    announce(record.key.run);
    next_.case_finished(timeless(record));
  }
  void run_finished(const RunSummary& summary) override {
    RunSummary copy = summary;
    copy.elapsed = {};
    next_.run_finished(copy);
  }

 private:
  void announce(std::size_t run) {
    const auto found = waiting_.find(run);
    if (found == waiting_.end()) return;
    next_.case_started(found->second);
    waiting_.erase(found);
  }
  // Notes that had a time keep one, set to zero, and notes without one stay without; failed tries
  // are zeroed the same way, recursively.
  static CaseRecord timeless(const CaseRecord& record) {
    CaseRecord copy = record;
    copy.duration = {};
    for (CaseNote& note : copy.notes) {
      if (note.took) note.took = std::chrono::nanoseconds::zero();
      note.clock_details.clear();
    }
    for (CaseRecord& attempt : copy.failed_tries) attempt = timeless(attempt);
    return copy;
  }

  RunObserver& next_;
  std::map<std::size_t, CaseStart> waiting_;  // dispatched runs not yet reported
};

// For example "cannot write the trace to out.json: " followed by the OS error's debug text.
RunError write_error(std::string_view what, const std::string& path,
                     const platform::OsError& error) {
  return RunError("cannot write " + std::string(what) + " to " + path + ": " +
                  platform::debug_string(error));
}

}  // namespace

// A document written to a file once the run is over (JUnit), or streamed to a temporary file as
// the run goes and put in place once it is over (the trace, which grows with the run).
struct ReporterSet::FileSink {
  std::string path;
  std::string_view what;  // for a failure to write it: "the JUnit report"
  // Holds the whole JUnit document until publish(); unused when the sink is streamed.
  std::ostringstream bytes;
  std::unique_ptr<StagedStream> staged;
  // Declared last, so it is destroyed before the streams it writes into.
  std::unique_ptr<RunObserver> observer;

  // A streamed sink creates its staged file now and an unstreamed one only checks its destination,
  // so either kind of unwritable path throws here, before the run.
  FileSink(std::string path_, std::string_view what_, bool streamed)
      : path(std::move(path_)), what(what_) {
    if (streamed) {
      auto file = platform::StagedFile::create(platform::path_from_utf8(path));
      if (!file.ok()) throw write_error(what, path, file.error());
      staged = std::make_unique<StagedStream>(std::move(file).value());
      return;
    }
    const auto checked = platform::check_publishable(platform::path_from_utf8(path));
    if (!checked.ok()) throw write_error(what, path, checked.error());
  }

  std::ostream& stream() { return staged ? static_cast<std::ostream&>(*staged) : bytes; }

  platform::OsResult<platform::Unit> publish() {
    if (staged) return staged->publish();
    return platform::publish_file(platform::path_from_utf8(path), bytes.str());
  }
};

ReporterSet::ReporterSet(const Options& options, const ReportTarget& target) {
  if (options.junit_path) {
    auto& sink = files_.emplace_back(
        std::make_unique<FileSink>(*options.junit_path, "the JUnit report", false));
    sink->observer =
        std::make_unique<JunitReporter>(sink->stream(), target.suite_name, target.timestamp);
  }
  if (options.trace_path) {
    // Two documents written to one file would leave only the second.
    for (const auto& other : files_) {
      // Only the sinks made so far are compared, which is at most the JUnit file.
      if (platform::same_file(platform::path_from_utf8(other->path),
                              platform::path_from_utf8(*options.trace_path))) {
        throw RunError("cannot write " + std::string(other->what) +
                       " and the trace to one file: " + *options.trace_path);
      }
    }
    auto& sink =
        files_.emplace_back(std::make_unique<FileSink>(*options.trace_path, "the trace", true));
    sink->observer = std::make_unique<TraceReporter>(sink->stream(), target.start,
                                                     target.start_wall, target.suite_name);
  }
  switch (options.format) {
    case OutputFormat::kPretty:
    case OutputFormat::kTerse: {
      ReportStyle style;
      style.format = options.format;
      // The color function may be empty, and it is called only for the pretty and terse formats.
      style.color = target.color && target.color();
      style.nocapture = options.nocapture;
      style.show_output = options.show_output;
      style.multithreaded = target.threads > 1;
      style.report_time = options.report_time;
      style.out_is_terminal = target.stdout_is_terminal;
      style.err_is_terminal = target.stderr_is_terminal;
      owned_.push_back(std::make_unique<PrettyTerseReporter>(target.out, target.err, style));
      break;
    }
    case OutputFormat::kJson:
      owned_.push_back(
          std::make_unique<JsonReporter>(target.out, options.report_time, options.show_output));
      break;
    // This JUnit reporter on out is separate from the junit_path file sink; one run can have both.
    case OutputFormat::kJunit:
      owned_.push_back(
          std::make_unique<JunitReporter>(target.out, target.suite_name, target.timestamp));
      break;
  }
  if (options.keep_sandboxes != KeepSandboxes::kNone) {
    owned_.push_back(std::make_unique<KeptSandboxLine>(target.err));
  }
  // Stream reporters come before file sinks, so every event reaches out and err before the files.
  std::vector<RunObserver*> observers;
  for (const auto& observer : owned_) observers.push_back(observer.get());
  for (const auto& sink : files_) observers.push_back(sink->observer.get());
  fanout_ = std::make_unique<Fanout>(std::move(observers));
  if (options.deterministic) front_ = std::make_unique<DeterministicView>(*fanout_);
}

ReporterSet::~ReporterSet() = default;

RunObserver& ReporterSet::observer() { return front_ ? *front_ : *fanout_; }

// Publishes in files_ order, JUnit before the trace; the first failure throws and leaves later
// files unpublished.
void ReporterSet::publish() {
  for (const auto& sink : files_) {
    const auto written = sink->publish();
    if (!written.ok()) throw write_error(sink->what, sink->path, written.error());
  }
}

}  // namespace harness
