// libtest's JSON lines: the event stream of a run and the discovery events of a listing.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "harness/run_events.h"
#include "harness/selection.h"

namespace harness {

/// One event per line: suite started (naming what the run tests, when the program says), each
/// case started, its result (ok, failed with its text
/// as "stdout", ignored with the reason as "message"), suite ok or failed with the counts.
class JsonReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime. `report_time` adds each case's
  /// "exec_time"; `show_output` adds a passed case's output, if any, as "stdout".
  JsonReporter(std::ostream& out, bool report_time, bool show_output);

  void run_started(const RunInfo& info) override;
  void case_started(const CaseStart& start) override;
  /// A failed try that is tried again: a "try_failed" event with its text and number.
  void attempt_finished(const CaseRecord& attempt) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  void write_failure(const CaseRecord& record);

  std::ostream& out_;
  bool report_time_;
  bool show_output_;
  bool retries_ = false;  // results name their try, and the suite's end counts flaky cases
  bool stress_ = false;   // events name their iteration
};

/// --list --format json: a discovery event, one "discovered" event per case with its source
/// position, a "completed" event.
void write_json_list(std::ostream& out, const Selection& selection);

/// A JSON string literal for the text, escaped as libtest escapes; bytes that are not UTF-8
/// become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace harness
