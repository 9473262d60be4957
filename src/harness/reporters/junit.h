// A JUnit XML document of a run, in the shape GitLab, Jenkins and GitHub's reporters read.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/run_events.h"

namespace harness {

/// Collects the records and writes the whole document when the run finishes, within Surefire's
/// published schema: one <testsuite> named after the suite (with a `flakes` count), its
/// <properties> naming what the run tests (RunSubject) when the program says and each case's
/// source place, a <testcase> per selected case in selection order, <skipped> for ignored cases,
/// <failure> with the whole text of every failed try for failed ones. Retried cases follow
/// Surefire: <flakyFailure> for each failed try of a flaky case (whose tries show in its
/// <system-out> as well), <rerunFailure> for the tries after the first of a failed one. Times
/// are in milliseconds rounded down; a case's time is its tries added up, a stressed case's the
/// mean of its runs. A stressed case's failure counts its failed runs and shows the first.
class JunitReporter final : public RunObserver {
 public:
  /// Keeps a reference to the stream for its lifetime. `timestamp` (UTC) is left out when absent.
  JunitReporter(std::ostream& out, std::string suite_name,
                std::optional<std::chrono::system_clock::time_point> timestamp);

  void run_started(const RunInfo& info) override;
  void case_started(const CaseStart& start) override;
  void case_finished(const CaseRecord& record) override;
  void run_finished(const RunSummary& summary) override;

 private:
  std::ostream& out_;
  std::string suite_name_;
  std::optional<std::chrono::system_clock::time_point> timestamp_;
  std::optional<RunSubject> subject_;
  // What a case's runs came to: one run, or a stressed case's many, added up as they come.
  struct Entry {
    std::optional<CaseRecord> shown;      // the first failed run, else the first run
    std::optional<CaseRecord> flaky_run;  // the first flaky run
    std::size_t runs = 0;
    std::size_t failures = 0;
    std::size_t flaky = 0;
    std::size_t interrupted = 0;
    std::chrono::nanoseconds time{};  // every try of every run
  };
  // The testcase's children for an entry.
  void write_case(std::string& body, const Entry& entry, const RunSummary& summary) const;
  std::map<std::size_t, Entry> entries_;  // by position in the selection
};

/// The text as XML character data (or, with `attribute`, an attribute value): markup characters
/// escaped, bytes that are not UTF-8 as U+FFFD, characters XML cannot carry as "\u{hex}".
std::string xml_text(std::string_view text, bool attribute);

}  // namespace harness
