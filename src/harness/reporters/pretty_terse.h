// libtest's pretty and terse reports. Formats records only; it never runs anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/options.h"
#include "harness/reporters/fault_groups.h"
#include "harness/reporters/run_stats.h"
#include "harness/run_events.h"
#include "harness/selection.h"

namespace harness {

struct ReportStyle {
  OutputFormat format = OutputFormat::kPretty;
  bool color = false;
  bool nocapture = false;      // failure texts go to the error stream as they happen
  bool show_output = false;    // the "successes:" section
  bool multithreaded = false;  // pretty: whole result lines at completion
  bool report_time = false;    // pretty: "<0.123s>" after a case's result
  // The streams are terminals: what the cases wrote (and the tools they ran) is shown with its
  // control characters escaped; our own colours stay.
  bool out_is_terminal = false;
  bool err_is_terminal = false;
};

class PrettyTerseReporter final : public RunObserver {
 public:
  /// Keeps references to both streams for its lifetime.
  PrettyTerseReporter(std::ostream& out, std::ostream& err, ReportStyle style);

  void run_started(const RunInfo& info) override;
  void case_started(const CaseStart& start) override;
  void case_finished(const CaseRecord& record) override;
  /// Writes the closing sections and the result line; after an interrupt also the cases it
  /// interrupted, and the count of those it never started.
  void run_finished(const RunSummary& summary) override;

 private:
  struct Stress;
  void stress_finished(const CaseRecord& record);
  void write_progress(bool final);
  void write_stress_report();
  void write_stress_failures(const Stress& stress);
  void write_stress_flaky(const Stress& stress);
  void write_result(const RunSummary& summary);
  std::string flaky_text(const CaseRecord& record) const;
  std::string failed_text(const CaseRecord& record) const;
  void write_colored(std::string_view text, std::string_view color_code);
  void write_case_name(const CaseDescriptor& descriptor);
  void write_terse_result(std::string_view mark, std::string_view color_code);
  void write_terse_line(const CaseDescriptor& descriptor, std::string_view verdict,
                        std::string_view color_code);
  // `tries`: each failed try's text too, under a header numbering the tries.
  void write_section(std::string_view title, const std::vector<CaseRecord>& records,
                     bool tries = true);
  void write_warnings(const CaseRecord& record);
  void write_names(const std::vector<CaseRecord>& records);

  std::ostream& out_;
  std::ostream& err_;
  ReportStyle style_;
  std::size_t total_ = 0;
  std::size_t terse_count_ = 0;
  std::size_t terse_column_ = 0;
  std::vector<CaseRecord> failures_;   // in report order
  std::vector<CaseRecord> successes_;  // in report order
  std::vector<CaseRecord> interrupted_;
  std::vector<CaseRecord> flaky_;  // passed on a later try, when that passes
  RunInfo info_;
  // A stressed case's runs, added up as they come.
  struct Stress {
    const CaseDescriptor* descriptor = nullptr;
    RunStats stats;
    FaultGroups failures;
    std::size_t flaky = 0;  // runs that passed on a later try
    // The first flaky run that passes, as its first failed try with the run's own fields.
    std::optional<CaseRecord> first_flaky;
    std::size_t first_flaky_attempt = 0;  // the try it passed on
  };
  std::map<std::size_t, Stress> stress_;  // by position in the selection
  std::size_t stress_runs_ = 0;
  std::size_t stress_failures_ = 0;
  std::chrono::steady_clock::time_point started_{};
  std::chrono::steady_clock::time_point drawn_{};
  bool progress_shown_ = false;
};

}  // namespace harness
