// The run in the Chrome trace-event format that Perfetto and chrome://tracing open.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "harness/run_events.h"

namespace harness {

/// One process named by the suite and what it tests, one lane per worker thread in worker order,
/// a span per case run (each try) named by its case and, inside it, a span per program run named
/// by the program and how it ended; what varies from run to run (run number, try, verdict, agent
/// id, sandbox, message) is in the spans' args. Events are written as runs finish; the document
/// is closed when the run finishes.
class TraceReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime; times count from `origin`. `origin_wall`,
  /// the wall clock read at `origin`, anchors the document's zero ("otherData"); `suite` names
  /// the process.
  TraceReporter(std::ostream& out, std::chrono::steady_clock::time_point origin,
                std::optional<std::chrono::system_clock::time_point> origin_wall = std::nullopt,
                std::string suite = "tests");

  void run_started(const RunInfo& info) override;
  void case_started(const CaseStart& start) override;
  void attempt_finished(const CaseRecord& attempt) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  void write_span(const CaseRecord& record);
  void write_event(const std::string& fields);

  std::ostream& out_;
  std::chrono::steady_clock::time_point origin_;
  std::string suite_;
  std::set<std::size_t> lanes_;  // workers named so far
  bool first_ = true;
};

}  // namespace harness
