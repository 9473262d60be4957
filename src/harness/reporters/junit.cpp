#include "harness/reporters/junit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/utc_time.h"
#include "common/utf8.h"
#include "harness/reporters/report_text.h"

namespace harness {
namespace {

// XML 1.0's Char production.
bool xml_allows(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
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
  for (const CaseRecord& attempt : record.failed_tries) entry.time += attempt.duration;
  const bool failed = record.fails_run;
  if (failed) ++entry.failures;
  if (record.verdict == Verdict::kFlaky) {
    ++entry.flaky;
    if (!entry.flaky_run) entry.flaky_run = record;
  }
  if (record.verdict == Verdict::kInterrupted) ++entry.interrupted;
  // The first failure is the one shown; until there is one, the first run.
  if (!entry.shown || (failed && entry.failures == 1)) entry.shown = record;
}

namespace {

// Milliseconds, rounded down: the older Surefire schema takes at most three decimals, and
// rounding down keeps parts from adding up to more than their whole.
std::string junit_seconds(std::chrono::nanoseconds duration) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  std::string text = std::to_string(millis / 1000);
  if (millis % 1000 != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis % 1000));
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text;
}

std::string time_attribute(std::chrono::nanoseconds duration) {
  return " time=\"" + junit_seconds(duration) + "\"";
}

// A try that failed, as Surefire's reruns show it: `element` is flakyFailure or rerunFailure.
// The schema gives these no time: the try's time leads its text.
std::string try_element(std::string_view element, const CaseRecord& attempt, std::size_t tries) {
  const std::string text = "try " + std::to_string(attempt.attempt) + " of " +
                           std::to_string(tries) + " failed after " +
                           junit_seconds(attempt.duration) + " s:\n" + failure_text(attempt);
  return "      <" + std::string(element) + quoted_attribute("message", failure_title(attempt)) +
         " type=\"assertion\"><stackTrace>" + xml_text(text, false) + "</stackTrace></" +
         std::string(element) + ">\n";
}

std::string flaky_title(const CaseRecord& run) {
  return "flaky: passed on try " + std::to_string(run.attempt) +
         " after failing: " + std::string(failure_title(run.failed_tries.front()));
}

}  // namespace

void JunitReporter::write_case(std::string& body, const Entry& entry,
                               const RunSummary& summary) const {
  const CaseRecord& record = *entry.shown;
  const CaseDescriptor& descriptor = *record.descriptor;
  const bool stressed = entry.runs > 1;
  std::string system_out;
  if (stressed) {
    system_out += std::to_string(entry.runs) + " runs, " + std::to_string(entry.failures) +
                  " failed, " + std::to_string(entry.flaky) + " flaky; " +
                  junit_seconds(entry.time) + " s in all, the case's time is the mean of a run\n";
  }
  if (record.verdict == Verdict::kIgnored) {
    body += "      <skipped";
    if (descriptor.ignore_reason) {
      // The reason as text as well: GitLab shows the text and not the attribute.
      body += quoted_attribute("message", *descriptor.ignore_reason) + ">" +
              xml_text(*descriptor.ignore_reason, false) + "</skipped>\n";
    } else {
      body += "/>\n";
    }
    return;
  }
  if (entry.failures > 0) {
    // The first failed run; each of its tries in the text, which every reader shows.
    std::string message = record.verdict == Verdict::kFlaky ? flaky_title(record)
                                                            : std::string(failure_title(record));
    if (stressed) {
      message = "failed " + std::to_string(entry.failures) + " of " + std::to_string(entry.runs) +
                " runs: " + message;
    }
    const char* type = record.verdict == Verdict::kFlaky ? "flaky failure" : "assertion";
    // Which run that was, numbered as the report, JSON and the trace number runs.
    const std::string which = stressed ? "note: the first failed run was run " +
                                             std::to_string(record.key.copy + 1) + "\n"
                                       : std::string();
    body += "      <failure" + quoted_attribute("message", message) + " type=\"" + type + "\">" +
            xml_text(tries_text(record) + which, false) + "</failure>\n";
    if (record.verdict == Verdict::kFailed && !record.failed_tries.empty()) {
      // Surefire's reruns: the tries after the first.
      const std::size_t tries = record.attempt;
      for (std::size_t i = 1; i < record.failed_tries.size(); ++i) {
        body += try_element("rerunFailure", record.failed_tries[i], tries);
      }
      body += try_element("rerunFailure", record, tries);
    }
  }
  if (entry.flaky_run) {
    // Surefire's flaky tries, of the first flaky run; Jenkins and GitLab show only the output
    // of a passed case, so there as well.
    const CaseRecord& flaky = *entry.flaky_run;
    const std::size_t tries = flaky.attempt;
    for (const CaseRecord& attempt : flaky.failed_tries) {
      body += try_element("flakyFailure", attempt, tries);
    }
    if (entry.failures == 0) {
      system_out += (stressed ? "the first flaky run, " : "") + flaky_title(flaky) + "\n\n" +
                    tries_text(flaky);
    }
  }
  if (entry.failures == 0 && entry.interrupted > 0) {
    const std::string message = "interrupted by " + std::string(summary.stop.name);
    body += "      <error" + quoted_attribute("message", message) + " type=\"interrupted\">" +
            xml_text(message, false) + "</error>\n";
  }
  if (record.verdict == Verdict::kOk && has_warning(record)) system_out += notes_text(record);
  if (!system_out.empty()) {
    body += "      <system-out>" + xml_text(system_out, false) + "</system-out>\n";
  }
}

void JunitReporter::run_finished(const RunSummary& summary) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  std::size_t flakes = 0;
  for (const auto& [index, entry] : entries_) {
    if (entry.failures > 0) {
      ++failures;
    } else if (entry.interrupted > 0) {
      ++errors;
    }
    if (entry.flaky > 0) ++flakes;
  }
  const std::string counts = " tests=\"" + std::to_string(entries_.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" skipped=\"" + std::to_string(summary.ignored) + "\"";
  std::string when = time_attribute(summary.elapsed);
  if (timestamp_) when += " timestamp=\"" + common::utc_seconds_text(*timestamp_) + "\"";
  const std::string name = quoted_attribute("name", suite_name_);

  std::string properties;
  if (subject_) {
    properties += "      <property" + quoted_attribute("name", subject_->name) +
                  quoted_attribute("value", subject_->value) + "/>\n      <property" +
                  quoted_attribute("name", subject_->name + "_origin") +
                  quoted_attribute("value", subject_->origin) + "/>\n";
    for (const RunSubject::Fact& fact : subject_->facts) {
      properties += "      <property" + quoted_attribute("name", fact.name) +
                    quoted_attribute("value", fact.value) + "/>\n";
    }
  }
  for (const auto& [index, entry] : entries_) {
    const CaseDescriptor& descriptor = *entry.shown->descriptor;
    if (descriptor.source_file.empty()) continue;
    // The suite's own source, not a file of the repository the report is read in: a property,
    // which no reader turns into a link.
    properties += "      <property" +
                  quoted_attribute("name", "source:" + std::string(descriptor.name)) +
                  quoted_attribute("value", std::string(descriptor.source_file) + ":" +
                                                std::to_string(descriptor.span.start_line)) +
                  "/>\n";
  }

  out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out_ << "<testsuites" << name << counts << when << ">\n";
  out_ << "  <testsuite" << name << counts << " flakes=\"" << flakes << "\"" << when << ">\n";
  if (!properties.empty()) out_ << "    <properties>\n" << properties << "    </properties>\n";
  for (const auto& [index, entry] : entries_) {
    const CaseDescriptor& descriptor = *entry.shown->descriptor;
    // A stressed case's time is the mean of its runs: one run's time, as for any other case,
    // and the cases never add up to more than the run did.
    const auto time = entry.time / static_cast<std::chrono::nanoseconds::rep>(entry.runs);
    out_ << "    <testcase" << quoted_attribute("classname", suite_name_)
         << quoted_attribute("name", descriptor.name) << time_attribute(time);
    std::string body;
    write_case(body, entry, summary);
    if (body.empty()) {
      out_ << "/>\n";
    } else {
      out_ << ">\n" << body << "    </testcase>\n";
    }
  }
  out_ << "  </testsuite>\n</testsuites>\n";
  out_.flush();
}

}  // namespace harness
