// The report: libtest's pretty and terse formats, the listing and the help. Formats records
// only; it never runs anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/executor.h"
#include "harness/options.h"
#include "harness/selection.h"

namespace harness {

struct ReportStyle {
  OutputFormat format = OutputFormat::kPretty;
  bool color = false;
  bool nocapture = false;      // failure texts go to the error stream as they happen
  bool show_output = false;    // the "successes:" section
  bool multithreaded = false;  // pretty: whole result lines at completion
};

class Reporter final : public RunObserver {
 public:
  /// Keeps references to both streams for its lifetime.
  Reporter(std::ostream& out, std::ostream& err, ReportStyle style);

  void run_started(std::size_t case_count);
  void case_started(const SelectedCase& selected) override;
  void case_finished(const CaseRecord& record) override;
  /// Writes the closing sections and the result line; true when no case failed.
  bool run_finished(std::size_t filtered_out, std::chrono::duration<double> elapsed);

 private:
  void write_colored(std::string_view text, std::string_view color_code);
  void write_case_name(const CaseDescriptor& descriptor);
  void write_terse_result(std::string_view mark, std::string_view color_code);
  void write_terse_failure(const CaseDescriptor& descriptor);
  void write_section(std::string_view title, const std::vector<CaseRecord>& records);

  std::ostream& out_;
  std::ostream& err_;
  ReportStyle style_;
  std::size_t total_ = 0;
  std::size_t passed_ = 0;
  std::size_t ignored_ = 0;
  std::size_t terse_count_ = 0;
  std::size_t terse_column_ = 0;
  std::vector<CaseRecord> failures_;   // in report order
  std::vector<CaseRecord> successes_;  // in report order
};

/// `--list`: "NAME: test" lines, then (pretty only) the count line.
void write_list(std::ostream& out, const Selection& selection, OutputFormat format);

/// --list --format json: a discovery event, one "discovered" event per case with its source
/// position, a "completed" event; the shape libtest gives.
void write_json_list(std::ostream& out, const Selection& selection);

/// A JSON string literal for the text.
std::string json_string(std::string_view text);

}  // namespace harness
