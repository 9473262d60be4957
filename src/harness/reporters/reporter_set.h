// The observers of a run, built in one place from its options.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness/options.h"
#include "harness/run_events.h"

namespace harness {

/// Where and how a run reports, beyond its options.
struct ReportTarget {
  std::ostream& out;
  std::ostream& err;
  std::string suite_name;  // the program's name: JUnit's suite
  bool stdout_is_terminal = false;
  bool stderr_is_terminal = false;
  // Asked once, only by a report that can be coloured: whether it is.
  std::function<bool()> color{};
  std::size_t threads = 1;                                         // the run's worker threads
  std::chrono::steady_clock::time_point start{};                   // the trace's zero
  std::optional<std::chrono::system_clock::time_point> start_wall;  // the same by the wall clock
  std::optional<std::chrono::system_clock::time_point> timestamp;  // JUnit's; none: left out
};

/// The format's reporter on the streams, the kept-sandbox line, the documents written to files
/// (JUnit once the run is over; the trace streamed to its temporary file as the run goes), and, with --deterministic, the view that makes every
/// time zero, in front of them all.
class ReporterSet {
 public:
  /// Checks first that each file can be published, so that a report that cannot be written does
  /// not cost a whole run; throws RunError naming the first that cannot.
  ReporterSet(const Options& options, const ReportTarget& target);
  ~ReporterSet();
  ReporterSet(const ReporterSet&) = delete;
  ReporterSet& operator=(const ReporterSet&) = delete;

  /// Where the run's events go.
  RunObserver& observer();
  /// Writes each file's document in place; after run_finished. Throws RunError.
  void publish();

 private:
  struct FileSink;
  std::vector<std::unique_ptr<RunObserver>> owned_;
  std::vector<std::unique_ptr<FileSink>> files_;
  std::unique_ptr<RunObserver> fanout_;
  std::unique_ptr<RunObserver> front_;  // --deterministic's view, when asked for
};

}  // namespace harness
