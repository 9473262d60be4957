/*
 * Builds the text pieces that reporters place under a case: its output and notes, the list of what
 * ran beside it, a one-line title, the history of its tries, and decimal seconds. failure_text is
 * the base piece and notes_text feeds it. tries_text wraps failure_text once for each kept try.
 */
#include "harness/reporters/report_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace harness {

std::string notes_text(const CaseRecord& record) {
  std::string text;
  // For example, label "tree" with detail "\na\nb" gives "      tree:" and then "a" and "b", each
  // on its own line indented eight spaces. A single-line detail follows its label after a space.
  const auto write_detail = [&text](const std::string& label, const std::string& detail) {
    // A detail of several lines (a tree, a stream's tail) continues indented under its label.
    // Without a label, a detail of several lines stands alone under the headline.
    if (label.empty() && detail.starts_with('\n')) {
      // Removes the newline that ends the previous line, so the detail's own leading newline takes
      // its place. The headline is always written first, so text is never empty here.
      text.pop_back();
    } else {
      text += "      " + label + ":" + (detail.starts_with('\n') ? "" : " ");
    }
    for (std::size_t at = 0; at < detail.size(); ++at) {
      text += detail[at];
      // Indented, but an empty line stays empty.
      if (detail[at] == '\n' && at + 1 < detail.size() && detail[at + 1] != '\n') {
        text += "        ";
      }
    }
    text += "\n";
  };
  for (const CaseNote& note : record.notes) {
    text += "note: " + note.headline + "\n";
    for (const auto& [label, detail] : note.details) write_detail(label, detail);
    for (const auto& [label, detail] : note.clock_details) write_detail(label, detail);
    // took is shown with three decimals, for example "duration: 1.250s".
    if (note.took) {
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, "%.3fs",
                    std::chrono::duration<double>(*note.took).count());
      text += std::string("      duration: ") + seconds + "\n";
    }
  }
  return text;
}

bool has_warning(const CaseRecord& record) {
  return std::any_of(record.notes.begin(), record.notes.end(),
                     [](const CaseNote& note) { return note.warning; });
}

std::string failure_text(const CaseRecord& record) {
  std::string text = record.output + notes_text(record);
  // record.note is appended as it stands, so its trailing newline, if any, comes from the note.
  if (!record.note.empty()) text += "note: " + record.note;
  return text;
}

// Returns nothing when no other case overlapped. Otherwise it gives a line like "note: ran beside
// it: NAME (WORD), NAME (WORD) and 2 more". With stress, each name also gets its one-based run
// number.
std::string beside_text(const CaseRecord& record, bool stress) {
  if (record.overlapped.empty()) return {};
  std::string text = "note: ran beside it:";
  for (std::size_t i = 0; i < record.overlapped.size(); ++i) {
    const CaseRecord::Beside& beside = record.overlapped[i];
    text += i == 0 ? " " : ", ";
    text += beside.descriptor->name;
    if (stress) text += " run " + std::to_string(beside.key.copy + 1);
    text += " (" + std::string(verdict_word(beside.verdict)) + ")";
  }
  if (record.overlapped_dropped > 0) {
    text += " and " + std::to_string(record.overlapped_dropped) + " more";
  }
  return text + "\n";
}

std::string_view failure_title(const CaseRecord& record) {
  // A non-empty note is preferred over the message. Only its first line is used, with a trailing
  // carriage return dropped for CRLF text.
  const std::string_view text = record.note.empty() ? record.message : record.note;
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

namespace {

std::string try_header(const CaseRecord& attempt, std::size_t tries, std::string_view ended) {
  char seconds[48];
  std::snprintf(seconds, sizeof seconds, "%.3f s",
                std::chrono::duration<double>(attempt.duration).count());
  return "try " + std::to_string(attempt.attempt) + " of " + std::to_string(tries) + " " +
         std::string(ended) + " after " + seconds;
}

}  // namespace

// A run with no kept failed tries is just its failure text. Otherwise each kept try gets a header
// such as "try 1 of 3 failed after 0.120 s:" followed by its text. The run's own try closes the
// history, with its failure text if it failed.
std::string tries_text(const CaseRecord& run) {
  if (run.failed_tries.empty()) return failure_text(run);
  // The last try's number: failed tries past the kept ones are only counted.
  const std::size_t tries = run.attempt;
  std::string text;
  for (const CaseRecord& attempt : run.failed_tries) {
    text += try_header(attempt, tries, "failed") + ":\n" + failure_text(attempt);
    if (!text.ends_with('\n')) text += '\n';
    text += '\n';
  }
  if (run.tries_dropped > 0) {
    text += std::to_string(run.tries_dropped) + " more failed tries, not kept\n\n";
  }
  if (run.verdict == Verdict::kFailed)
    return text + try_header(run, tries, "failed") + ":\n" + failure_text(run);
  // A flaky run's final try "passed"; any other verdict that is not a failure is marked "ended".
  return text + try_header(run, tries, run.verdict == Verdict::kFlaky ? "passed" : "ended") + "\n";
}

// Splits the count into whole seconds and a remainder before converting to double. It then writes
// the shortest fixed-notation form; for example, 1'500'000'000 ns gives "1.5".
std::string decimal_seconds(std::chrono::nanoseconds duration) {
  const auto count = duration.count();
  const double seconds =
      static_cast<double>(count / 1'000'000'000) + static_cast<double>(count % 1'000'000'000) / 1e9;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace harness
