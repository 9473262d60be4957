// The run in the Chrome trace-event format that Perfetto and chrome://tracing open.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <set>

#include "harness/run_events.h"

namespace harness {

/// One lane per worker thread, a span per case run (each try) and, inside it, a span per program
/// run named by how it ended. Spans are written as runs finish; the document is closed when the
/// run finishes.
class TraceReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime; times count from `origin`.
  TraceReporter(std::ostream& out, std::chrono::steady_clock::time_point origin);

  void case_started(const CaseStart& start) override;
  void attempt_finished(const CaseRecord& attempt) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  void write_span(const CaseRecord& record);
  void write_event(const std::string& fields);

  std::ostream& out_;
  std::chrono::steady_clock::time_point origin_;
  std::set<std::size_t> lanes_;  // workers named so far
  bool first_ = true;
};

}  // namespace harness
