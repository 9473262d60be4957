#include "harness/reporters/junit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/utf8.h"
#include "harness/reporters/report_text.h"

namespace harness {
namespace {

// XML 1.0's Char production.
bool xml_allows(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string utc_text(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return buffer;
}

std::string quoted_attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_text(value, true) + "\"";
}

}  // namespace

std::string xml_text(std::string_view text, bool attribute) {
  const std::string valid = common::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    const std::size_t begin = at;
    const char32_t c = common::next_code_point(valid, at);
    const std::string_view encoded(valid.data() + begin, at - begin);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += attribute ? "&quot;" : "\"";
        continue;
      case '\r':
        // Parsers turn a literal CR into LF; the reference keeps it.
        out += "&#xD;";
        continue;
      case '\n':
      case '\t':
        // Attribute values have their white space normalised to spaces unless referenced.
        if (attribute) {
          out += c == '\n' ? "&#xA;" : "&#x9;";
        } else {
          out += static_cast<char>(c);
        }
        continue;
      default:
        break;
    }
    if (c >= 0x7F && c <= 0x9F) {
      // Valid XML, but DEL and the C1 controls would reach a terminal showing the document raw;
      // a reference is the same data to a parser.
      char reference[8];
      std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(c));
      out += reference;
    } else if (xml_allows(c)) {
      out += encoded;
    } else {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out;
}

JunitReporter::JunitReporter(std::ostream& out, std::string suite_name,
                             std::optional<std::chrono::system_clock::time_point> timestamp)
    : out_(out), suite_name_(std::move(suite_name)), timestamp_(timestamp) {}

void JunitReporter::run_started(const RunInfo& info) { subject_ = info.subject; }

void JunitReporter::case_started(const CaseStart& /*start*/) {}

void JunitReporter::case_finished(const CaseRecord& record) {
  Entry& entry = entries_[record.key.index];
  ++entry.runs;
  entry.time += record.duration;
  const bool failed = record.fails_run;
  if (failed) ++entry.failures;
  if (record.verdict == Verdict::kInterrupted) ++entry.interrupted;
  // The first failure is the one shown; until there is one, the first run.
  if (!entry.shown || (failed && entry.failures == 1)) entry.shown = record;
}

namespace {

// A try that failed, as Surefire's reruns show it: `element` is flakyFailure or rerunFailure.
std::string try_element(std::string_view element, const CaseRecord& attempt) {
  return "      <" + std::string(element) + quoted_attribute("message", failure_title(attempt)) +
         " type=\"assertion\" time=\"" + decimal_seconds(attempt.duration) + "\"><stackTrace>" +
         xml_text(failure_text(attempt), false) + "</stackTrace></" + std::string(element) + ">\n";
}

}  // namespace

void JunitReporter::run_finished(const RunSummary& summary) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  for (const auto& [index, entry] : entries_) {
    if (entry.failures > 0) {
      ++failures;
    } else if (entry.interrupted > 0) {
      ++errors;
    }
  }
  std::string counts = " tests=\"" + std::to_string(entries_.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                       "\" skipped=\"" + std::to_string(summary.ignored) + "\" time=\"" +
                       decimal_seconds(summary.elapsed) + "\"";
  if (timestamp_) counts += " timestamp=\"" + utc_text(*timestamp_) + "\"";
  const std::string name = quoted_attribute("name", suite_name_);

  out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ << "<testsuites" << name << counts << ">\n";
  out_ << "  <testsuite" << name << counts << ">\n";
  if (subject_) {
    out_ << "    <properties>\n      <property" << quoted_attribute("name", subject_->name)
         << quoted_attribute("value", subject_->value) << "/>\n      <property"
         << quoted_attribute("name", subject_->name + "_origin")
         << quoted_attribute("value", subject_->origin) << "/>\n    </properties>\n";
  }
  for (const auto& [index, entry] : entries_) {
    const CaseRecord& record = *entry.shown;
    const CaseDescriptor& descriptor = *record.descriptor;
    out_ << "    <testcase" << quoted_attribute("classname", suite_name_)
         << quoted_attribute("name", descriptor.name) << " time=\"" << decimal_seconds(entry.time)
         << "\"";
    if (!descriptor.source_file.empty()) {
      out_ << quoted_attribute("file", descriptor.source_file) << " line=\""
           << descriptor.span.start_line << "\"";
    }
    if (entry.runs > 1 && entry.failures > 0) {
      // A stressed case: the count of failed runs, then the first failure in full.
      const std::string message = "failed " + std::to_string(entry.failures) + " of " +
                                  std::to_string(entry.runs) +
                                  " runs: " + std::string(failure_title(record));
      out_ << ">\n      <failure" << quoted_attribute("message", message) << " type=\"assertion\">"
           << xml_text(failure_text(record), false) << "</failure>\n    </testcase>\n";
      continue;
    }
    switch (record.verdict) {
      case Verdict::kOk:
        if (has_warning(record)) {
          out_ << ">\n      <system-out>" << xml_text(notes_text(record), false)
               << "</system-out>\n    </testcase>\n";
        } else {
          out_ << "/>\n";
        }
        break;
      case Verdict::kFlaky:
        // Surefire's convention: a pass with the failed tries beside it, or with
        // --flaky-result fail a failure of its own before them.
        out_ << ">\n";
        if (record.fails_run) {
          const std::string message =
              "flaky: passed on try " + std::to_string(record.attempt) + " after failing";
          out_ << "      <failure" << quoted_attribute("message", message)
               << " type=\"flaky failure\">" << xml_text(message, false) << "</failure>\n";
        }
        for (const CaseRecord& attempt : record.failed_tries) {
          out_ << try_element("flakyFailure", attempt);
        }
        out_ << "    </testcase>\n";
        break;
      case Verdict::kIgnored:
        out_ << ">\n      <skipped";
        if (descriptor.ignore_reason) {
          // The reason as text as well: GitLab shows the text and not the attribute.
          out_ << quoted_attribute("message", *descriptor.ignore_reason) << ">"
               << xml_text(*descriptor.ignore_reason, false) << "</skipped>\n";
        } else {
          out_ << "/>\n";
        }
        out_ << "    </testcase>\n";
        break;
      case Verdict::kFailed: {
        // The first try is the failure; later ones are reruns.
        const CaseRecord& first =
            record.failed_tries.empty() ? record : record.failed_tries.front();
        out_ << ">\n      <failure" << quoted_attribute("message", failure_title(first))
             << " type=\"assertion\">" << xml_text(failure_text(first), false) << "</failure>\n";
        for (std::size_t i = 1; i < record.failed_tries.size(); ++i) {
          out_ << try_element("rerunFailure", record.failed_tries[i]);
        }
        if (!record.failed_tries.empty()) out_ << try_element("rerunFailure", record);
        out_ << "    </testcase>\n";
        break;
      }
      case Verdict::kInterrupted: {
        const std::string message = "interrupted by " + std::string(summary.stop.name);
        out_ << ">\n      <error" << quoted_attribute("message", message)
             << " type=\"interrupted\">" << xml_text(message, false)
             << "</error>\n    </testcase>\n";
        break;
      }
    }
  }
  out_ << "  </testsuite>\n</testsuites>\n";
  out_.flush();
}

}  // namespace harness
