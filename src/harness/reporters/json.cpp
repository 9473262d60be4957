#include "harness/reporters/json.h"

#include <cstdio>

#include "common/utf8.h"
#include "harness/reporters/report_text.h"

namespace harness {

JsonReporter::JsonReporter(std::ostream& out, bool report_time, bool show_output)
    : out_(out), report_time_(report_time), show_output_(show_output) {}

void JsonReporter::run_started(const RunInfo& info) {
  retries_ = info.retries > 0;
  stress_ = info.stress;
  out_ << "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " << info.case_count;
  if (info.shuffle_seed) out_ << ", \"shuffle_seed\": " << *info.shuffle_seed;
  if (info.subject) {
    out_ << ", " << json_string(info.subject->name) << ": " << json_string(info.subject->value)
         << ", " << json_string(info.subject->name + "_origin") << ": "
         << json_string(info.subject->origin);
  }
  out_ << " }\n";
  out_.flush();
}

void JsonReporter::case_started(const CaseStart& start) {
  out_ << "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
       << json_string(start.selected.descriptor->name);
  if (stress_) out_ << ", \"iteration\": " << start.key.copy;
  out_ << " }\n";
  out_.flush();
}

void JsonReporter::attempt_finished(const CaseRecord& attempt) {
  out_ << "{ \"type\": \"test\", \"name\": " << json_string(attempt.descriptor->name)
       << ", \"event\": \"try_failed\", \"attempt\": " << attempt.attempt;
  if (stress_) out_ << ", \"iteration\": " << attempt.key.copy;
  write_failure(attempt);
  out_ << " }\n";
  out_.flush();
}

void JsonReporter::write_failure(const CaseRecord& record) {
  if (report_time_) out_ << ", \"exec_time\": " << decimal_seconds(record.duration);
  if (!record.output.empty() || !record.notes.empty()) {
    out_ << ", \"stdout\": " << json_string(record.output + notes_text(record));
  }
  if (!record.note.empty()) out_ << ", \"message\": " << json_string(record.note);
}

void JsonReporter::case_finished(const CaseRecord& record) {
  const CaseDescriptor& descriptor = *record.descriptor;
  out_ << "{ \"type\": \"test\", \"name\": " << json_string(descriptor.name) << ", \"event\": ";
  switch (record.verdict) {
    case Verdict::kOk:
    case Verdict::kFlaky:
      if (record.fails_run) {
        out_ << "\"failed\", \"reason\": \"flaky test treated as failure\"";
      } else {
        out_ << "\"ok\"";
      }
      if (report_time_) out_ << ", \"exec_time\": " << decimal_seconds(record.duration);
      if ((show_output_ && (!record.output.empty() || !record.notes.empty())) ||
          has_warning(record)) {
        out_ << ", \"stdout\": " << json_string(record.output + notes_text(record));
      }
      break;
    case Verdict::kFailed:
      out_ << "\"failed\"";
      write_failure(record);
      break;
    case Verdict::kIgnored:
      out_ << "\"ignored\"";
      if (descriptor.ignore_reason) {
        out_ << ", \"message\": " << json_string(*descriptor.ignore_reason);
      }
      break;
    case Verdict::kInterrupted:
      out_ << "\"interrupted\"";
      break;
  }
  if (retries_ && record.verdict != Verdict::kIgnored) {
    out_ << ", \"attempt\": " << record.attempt;
    if (record.verdict == Verdict::kFlaky) out_ << ", \"flaky\": true";
  }
  if (stress_) out_ << ", \"iteration\": " << record.key.copy;
  out_ << " }\n";
  out_.flush();
}

void JsonReporter::run_finished(const RunSummary& summary) {
  const bool interrupted = summary.interrupted_run();
  out_ << "{ \"type\": \"suite\", \"event\": "
       << (interrupted           ? "\"interrupted\""
           : summary.failed == 0 ? "\"ok\""
                                 : "\"failed\"")
       << ", \"passed\": " << summary.passed << ", \"failed\": " << summary.failed
       << ", \"ignored\": " << summary.ignored
       << ", \"measured\": 0, \"filtered_out\": " << summary.filtered_out;
  if (retries_) out_ << ", \"flaky\": " << summary.flaky;
  if (interrupted) {
    out_ << ", \"interrupted\": " << summary.interrupted
         << ", \"not_started\": " << summary.not_started
         << ", \"interrupted_by\": " << json_string(summary.stop.name);
  } else if (summary.stop.reason == StopReason::kFailFast) {
    out_ << ", \"not_started\": " << summary.not_started;
  }
  out_ << ", \"exec_time\": " << decimal_seconds(summary.elapsed) << " }\n";
  out_.flush();
}

std::string json_string(std::string_view text) {
  const std::string valid = common::decode_utf8_lossy(text);
  std::string out = "\"";
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const char c = valid[at];
    // C1 controls (C2 80 to C2 9F) are escaped too: the same value to a parser, and a terminal
    // showing the stream is not driven by them.
    if (c == '\xC2' && at + 1 < valid.size() && static_cast<unsigned char>(valid[at + 1]) <= 0x9F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(valid[++at])));
      out += escaped;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void write_json_list(std::ostream& out, const Selection& selection) {
  out << "{ \"type\": \"suite\", \"event\": \"discovery\" }\n";
  std::size_t ignored = 0;
  for (const SelectedCase& selected : selection.cases) {
    const CaseDescriptor& d = *selected.descriptor;
    if (selected.ignored) ++ignored;
    out << "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": " << json_string(d.name)
        << ", \"ignore\": " << (selected.ignored ? "true" : "false")
        << ", \"ignore_message\": " << json_string(d.ignore_reason.value_or(""))
        << ", \"source_path\": " << json_string(d.source_file)
        << ", \"start_line\": " << d.span.start_line << ", \"start_col\": " << d.span.start_column
        << ", \"end_line\": " << d.span.end_line << ", \"end_col\": " << d.span.end_column
        << " }\n";
  }
  const std::size_t count = selection.cases.size();
  out << "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " << count
      << ", \"benchmarks\": 0, \"total\": " << count << ", \"ignored\": " << ignored << " }\n";
}

}  // namespace harness
