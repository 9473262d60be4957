// libtest's JSON lines: the event stream of a run and the discovery events of a listing.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "harness/run_events.h"
#include "harness/selection.h"

namespace harness {

/// One event per line, within libtest's event types and pairing: suite started (naming what the
/// run tests, when the program says), each case started and then its one result (ok, failed
/// with its text as "stdout", ignored with the reason as "message"), suite ok or failed with the
/// counts. What libtest has no event for travels as fields of those: a retried case's final
/// event names its "attempt" and carries its earlier tries in "failed_tries" (and, failed, every
/// try's text in "stdout"); an interrupted case is "failed" with "reason": "interrupted"; an
/// interrupted run's suite event is "failed" with "interrupted_by". A stressed case's copies
/// each carry their "run" (from 1, as the report numbers runs); a copy's "started" waits until
/// the copy before it has its result, so that one name is never open twice.
class JsonReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime. `report_time` adds each case's
  /// "exec_time"; `show_output` adds a passed case's output, if any, as "stdout".
  JsonReporter(std::ostream& out, bool report_time, bool show_output);

  void run_started(const RunInfo& info) override;
  void case_started(const CaseStart& start) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  std::string started_line(const CaseDescriptor& descriptor, std::size_t copy) const;
  std::string result_line(const CaseRecord& record) const;
  void write_failure(std::string& line, const CaseRecord& record) const;
  void write(const std::string& line);

  // One case's copies on their way through the stream: the one whose "started" is out, the
  // dispatched ones after it, and results that came before their turn.
  struct Copies {
    const CaseDescriptor* descriptor = nullptr;
    std::optional<std::size_t> open;
    std::deque<std::size_t> waiting;
    std::map<std::size_t, std::string> results;
  };
  std::map<std::size_t, Copies> copies_;  // by position in the selection

  std::ostream& out_;
  bool report_time_;
  bool show_output_;
  bool retries_ = false;  // results name their try, and the suite's end counts flaky cases
  bool stress_ = false;   // events name their run, from 1 as the report does
};

/// --list --format json: a discovery event, one "discovered" event per case with its source
/// position, a "completed" event.
void write_json_list(std::ostream& out, const Selection& selection);

/// A JSON string literal for the text, escaped as libtest escapes; bytes that are not UTF-8
/// become U+FFFD.
std::string json_string(std::string_view text);

}  // namespace harness
