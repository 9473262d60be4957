// A JUnit XML document of a run, in the shape GitLab, Jenkins and GitHub's reporters read.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/executor.h"

namespace harness {

/// Collects the records and writes the whole document when the run finishes: one <testsuite>
/// named after the suite, a <testcase> per selected case in selection order (time, file and
/// line), <skipped> for ignored cases, <failure> with the whole text for failed ones.
class JunitReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime. `timestamp` (UTC) is left out when absent.
  JunitReporter(std::ostream& out, std::string suite_name,
                std::optional<std::chrono::system_clock::time_point> timestamp);

  void case_started(const SelectedCase& selected) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  std::ostream& out_;
  std::string suite_name_;
  std::optional<std::chrono::system_clock::time_point> timestamp_;
  std::vector<CaseRecord> records_;
};

/// The text as XML character data (or, with `attribute`, an attribute value): markup characters
/// escaped, bytes that are not UTF-8 as U+FFFD, characters XML cannot carry as "\u{hex}".
std::string xml_text(std::string_view text, bool attribute);

}  // namespace harness
