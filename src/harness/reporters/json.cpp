/*
 * Turns run events into libtest-style JSON lines, one per event, each flushed as soon as it is
 * written. run_started records whether retries and stress are on, and those flags then shape every
 * result line and the suite's closing event. case_started and case_finished pair a "started" line
 * with its result through the Copies kept per selection index, holding back later copies of a case
 * until the earlier one has its result. result_line picks the event from the verdict, and
 * json_string escapes every string the stream carries, including those of the listing.
 */
#include "harness/reporters/json.h"

#include <cstdio>

#include "common/utf8.h"
#include "harness/reporters/report_text.h"

namespace harness {

JsonReporter::JsonReporter(std::ostream& out, bool report_time, bool show_output)
    : out_(out), report_time_(report_time), show_output_(show_output) {}

void JsonReporter::run_started(const RunInfo& info) {
  // Any retry count above zero turns on the "attempt" and "flaky" fields.
  retries_ = info.retries > 0;
  stress_ = info.stress;
  out_ << "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": " << info.case_count;
  if (info.shuffle_seed) out_ << ", \"shuffle_seed\": " << *info.shuffle_seed;
  // The subject's name is the key of its value, and the same name with "_origin" appended is the
  // key of its origin.
  if (info.subject) {
    out_ << ", " << json_string(info.subject->name) << ": " << json_string(info.subject->value)
         << ", " << json_string(info.subject->name + "_origin") << ": "
         << json_string(info.subject->origin);
    for (const RunSubject::Fact& fact : info.subject->facts) {
      out_ << ", " << json_string(fact.name) << ": " << json_string(fact.value);
    }
  }
  out_ << " }\n";
  out_.flush();
}

// Flushing each line lets a reader of the stream act on an event before the next case ends.
void JsonReporter::write(const std::string& line) {
  out_ << line;
  out_.flush();
}

std::string JsonReporter::started_line(const CaseDescriptor& descriptor, std::size_t copy) const {
  std::string line =
      "{ \"type\": \"test\", \"event\": \"started\", \"name\": " + json_string(descriptor.name);
  // Copies count from zero, so copy 0 reports "run": 1.
  if (stress_) line += ", \"run\": " + std::to_string(copy + 1);
  return line + " }\n";
}

void JsonReporter::case_started(const CaseStart& start) {
  // operator[] creates the entry the first time an index is seen, so a case needs no registration.
  Copies& copies = copies_[start.key.index];
  copies.descriptor = start.selected.descriptor;
  // Another copy of this case is still open, so this copy's "started" waits in the queue until
  // case_finished writes the open copy's result.
  if (copies.open) {
    copies.waiting.push_back(start.key.copy);
    return;
  }
  copies.open = start.key.copy;
  write(started_line(*copies.descriptor, start.key.copy));
}

// The text goes in "stdout": the output and notes for a run tried once, otherwise every try's
// text. The harness's note always goes separately in "message".
void JsonReporter::write_failure(std::string& line, const CaseRecord& record) const {
  if (report_time_) line += ", \"exec_time\": " + decimal_seconds(record.duration);
  // A run tried once keeps libtest's split: its output in "stdout", the harness's note apart.
  const std::string text =
      record.failed_tries.empty() ? record.output + notes_text(record) : tries_text(record);
  if (!text.empty()) line += ", \"stdout\": " + json_string(text);
  if (!record.note.empty()) line += ", \"message\": " + json_string(record.note);
}

std::string JsonReporter::result_line(const CaseRecord& record) const {
  const CaseDescriptor& descriptor = *record.descriptor;
  std::string line =
      "{ \"type\": \"test\", \"name\": " + json_string(descriptor.name) + ", \"event\": ";
  switch (record.verdict) {
    case Verdict::kOk:
    case Verdict::kFlaky:
      // A flaky case whose flakiness fails the run is reported as failed, with its failure text.
      if (record.verdict == Verdict::kFlaky && record.fails_run) {
        line += "\"failed\", \"reason\": \"flaky test treated as failure\"";
        write_failure(line, record);
        break;
      }
      line += "\"ok\"";
      if (report_time_) line += ", \"exec_time\": " + decimal_seconds(record.duration);
      // A passed case's output appears only with show_output, but a warning always brings its
      // text.
      if ((show_output_ && (!record.output.empty() || !record.notes.empty())) ||
          has_warning(record)) {
        line += ", \"stdout\": " + json_string(record.output + notes_text(record));
      }
      break;
    case Verdict::kFailed:
      line += "\"failed\"";
      write_failure(line, record);
      break;
    case Verdict::kIgnored:
      line += "\"ignored\"";
      if (descriptor.ignore_reason) {
        line += ", \"message\": " + json_string(*descriptor.ignore_reason);
      }
      break;
    case Verdict::kInterrupted:
      // libtest has no such result: a failure that says why.
      line += "\"failed\", \"reason\": \"interrupted\"";
      if (report_time_) line += ", \"exec_time\": " + decimal_seconds(record.duration);
      break;
  }
  // Ignored cases never carry try fields, even when retries are on.
  if (retries_ && record.verdict != Verdict::kIgnored) {
    line += ", \"attempt\": " + std::to_string(record.attempt);
    if (record.verdict == Verdict::kFlaky) line += ", \"flaky\": true";
    if (!record.failed_tries.empty()) {
      // nextest's way: the earlier tries as a field of the final event.
      line += ", \"failed_tries\": [";
      for (const CaseRecord& attempt : record.failed_tries) {
        // The address comparison puts a comma before every element except the first.
        if (&attempt != &record.failed_tries.front()) line += ", ";
        line += "{ \"attempt\": " + std::to_string(attempt.attempt);
        if (report_time_) line += ", \"exec_time\": " + decimal_seconds(attempt.duration);
        line += ", \"stdout\": " + json_string(failure_text(attempt)) + " }";
      }
      line += "]";
    }
  }
  if (stress_) line += ", \"run\": " + std::to_string(record.key.copy + 1);
  return line + " }\n";
}

void JsonReporter::case_finished(const CaseRecord& record) {
  Copies& copies = copies_[record.key.index];
  std::string line = result_line(record);
  // Results of copies whose "started" has not been written yet are stored by copy number until
  // their turn.
  if (copies.open != record.key.copy) {
    copies.results.emplace(record.key.copy, std::move(line));
    return;
  }
  write(line);
  copies.open.reset();
  // The copies dispatched meanwhile, in order: those already over whole, then the next one open.
  while (!copies.waiting.empty()) {
    const std::size_t next = copies.waiting.front();
    copies.waiting.pop_front();
    write(started_line(*copies.descriptor, next));
    const auto done = copies.results.find(next);
    if (done == copies.results.end()) {
      copies.open = next;
      break;
    }
    write(done->second);
    copies.results.erase(done);
  }
}

void JsonReporter::run_finished(const RunSummary& summary) {
  // The suite is ok only when nothing failed and the run was not interrupted.
  const bool interrupted = summary.interrupted_run();
  // libtest's suite ends ok or failed; an interrupted run failed, and says why.
  out_ << "{ \"type\": \"suite\", \"event\": "
       << (summary.failed == 0 && !interrupted ? "\"ok\"" : "\"failed\"")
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
  // Decoding first leaves only valid UTF-8, so each C2 lead byte below is followed by a
  // continuation byte.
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
    // The ignored count follows the selection's flag, not whether the case gives a reason.
    if (selected.ignored) ++ignored;
    out << "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": " << json_string(d.name)
        << ", \"ignore\": " << (selected.ignored ? "true" : "false")
        << ", \"ignore_message\": " << json_string(d.ignore_reason.value_or(""))
        << ", \"source_path\": " << json_string(d.source_file)
        << ", \"start_line\": " << d.span.start_line << ", \"start_col\": " << d.span.start_column
        << ", \"end_line\": " << d.span.end_line << ", \"end_col\": " << d.span.end_column
        << " }\n";
  }
  // Both "tests" and "total" are the number of selected cases, because a listing has no
  // benchmarks.
  const std::size_t count = selection.cases.size();
  out << "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " << count
      << ", \"benchmarks\": 0, \"total\": " << count << ", \"ignored\": " << ignored << " }\n";
}

}  // namespace harness
