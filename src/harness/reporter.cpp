/*
 * Writes a run's progress and summary in libtest's text style, and lists selected cases for
 * --list. run_started() comes first and stores the case count that terse progress prints. Each
 * case then gets case_started() and case_finished(), which tally counts and keep whole records of
 * passes and failures. run_finished() comes last: it prints those sections and the totals. Colour
 * goes only through write_colored(), so style_.color switches it in one place.
 */
#include "harness/reporter.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace harness {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
// What terminfo's sgr0 gives for xterm, which is what libtest writes.
constexpr std::string_view kReset = "\x1b(B\x1b[m";

// libtest ends a row of terse marks after this many columns, less one.
constexpr std::size_t kTerseMaxColumn = 88;

std::string seconds_text(std::chrono::duration<double> elapsed) {
  char buffer[32];
  // Two decimals are kept, so 1.234 seconds gives "1.23s".
  std::snprintf(buffer, sizeof buffer, "%.2fs", elapsed.count());
  return buffer;
}

}  // namespace

Reporter::Reporter(std::ostream& out, std::ostream& err, ReportStyle style)
    : out_(out), err_(err), style_(style) {}

void Reporter::run_started(std::size_t case_count) {
  total_ = case_count;
  out_ << "\nrunning " << case_count << (case_count == 1 ? " test\n" : " tests\n");
  out_.flush();
}

void Reporter::case_started(const SelectedCase& selected) {
  // With one worker the name is printed before the case runs, so the verdict later lands on the
  // same line. With several workers the name waits until case_finished(), so each case's name and
  // verdict are written together.
  if (style_.format == OutputFormat::kPretty && !style_.multithreaded) {
    write_case_name(*selected.descriptor);
    out_.flush();
  }
}

void Reporter::case_finished(const CaseRecord& record) {
  // Under nocapture the captured output goes to err_ as each case finishes, and write_section()
  // leaves it out of the report.
  if (style_.nocapture && !record.output.empty()) {
    err_ << record.output;
    err_.flush();
  }
  const CaseDescriptor& descriptor = *record.descriptor;
  switch (record.verdict) {
    case Verdict::kOk:
      ++passed_;
      // Successes are kept even without show_output; run_finished() prints them only when that is
      // set.
      successes_.push_back(record);
      break;
    case Verdict::kFailed:
      failures_.push_back(record);
      break;
    case Verdict::kIgnored:
      ++ignored_;
      break;
  }
  if (style_.format == OutputFormat::kTerse) {
    switch (record.verdict) {
      case Verdict::kOk:
        write_terse_result(".", kGreen);
        break;
      case Verdict::kIgnored:
        write_terse_result("i", kYellow);
        break;
      case Verdict::kFailed:
        write_terse_failure(descriptor);
        break;
    }
    out_.flush();
    return;
  }
  // case_started() wrote nothing with several workers, so the name is written here, just before
  // the verdict.
  if (style_.multithreaded) write_case_name(descriptor);
  switch (record.verdict) {
    case Verdict::kOk:
      write_colored("ok", kGreen);
      break;
    case Verdict::kFailed:
      write_colored("FAILED", kRed);
      break;
    case Verdict::kIgnored:
      if (descriptor.ignore_reason) {
        write_colored("ignored, " + std::string(*descriptor.ignore_reason), kYellow);
      } else {
        write_colored("ignored", kYellow);
      }
      break;
  }
  out_ << '\n';
  out_.flush();
}

bool Reporter::run_finished(std::size_t filtered_out, std::chrono::duration<double> elapsed) {
  if (style_.show_output) write_section("successes", successes_);
  // Only failures decide the result, so ignored cases never fail the run. The same value is
  // returned to the caller.
  const bool success = failures_.empty();
  if (!success) write_section("failures", failures_);
  out_ << "\ntest result: ";
  if (success) {
    write_colored("ok", kGreen);
  } else {
    write_colored("FAILED", kRed);
  }
  out_ << ". " << passed_ << " passed; " << failures_.size() << " failed; " << ignored_
       << " ignored; 0 measured; " << filtered_out << " filtered out; finished in "
       << seconds_text(elapsed) << "\n\n";
  out_.flush();
  return success;
}

void Reporter::write_colored(std::string_view text, std::string_view color_code) {
  if (style_.color) {
    out_ << color_code << text << kReset;
  } else {
    out_ << text;
  }
}

void Reporter::write_case_name(const CaseDescriptor& descriptor) {
  out_ << "test " << descriptor.name << " ... ";
}

void Reporter::write_terse_result(std::string_view mark, std::string_view color_code) {
  write_colored(mark, color_code);
  ++terse_count_;
  ++terse_column_;
  // terse_column_ resets to 0 after each row, so the test fires on the 87th mark: with 200 cases
  // the first row ends " 87/200".
  if (terse_column_ % kTerseMaxColumn == kTerseMaxColumn - 1) {
    out_ << ' ' << terse_count_ << '/' << total_ << '\n';
    terse_column_ = 0;
  }
}

void Reporter::write_terse_failure(const CaseDescriptor& descriptor) {
  // A failure gets a line of its own; the row of marks before it ends with the progress.
  if (terse_column_ != 0) {
    out_ << ' ' << terse_count_ << '/' << total_ << '\n';
    terse_column_ = 0;
  }
  ++terse_count_;
  out_ << descriptor.name << " --- ";
  write_colored("FAILED", kRed);
  out_ << '\n';
}

void Reporter::write_section(std::string_view title, const std::vector<CaseRecord>& records) {
  out_ << '\n' << title << ":\n";
  std::string bodies;
  std::vector<std::string_view> names;
  for (const CaseRecord& record : records) {
    names.push_back(record.descriptor->name);
    // Output already printed live under nocapture is not repeated, and a note follows the output.
    // A case with neither output nor note adds no block but is still named in the list below.
    std::string body = style_.nocapture ? std::string() : record.output;
    if (!record.note.empty()) body += "note: " + record.note;
    if (body.empty()) continue;
    bodies += "---- ";
    bodies += record.descriptor->name;
    bodies += " stdout ----\n" + body + "\n";
  }
  if (!bodies.empty()) out_ << '\n' << bodies;
  out_ << '\n' << title << ":\n";
  // Names are sorted byte-wise, whatever order the cases finished in.
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out_ << "    " << name << '\n';
}

void write_list(std::ostream& out, const Selection& selection, OutputFormat format) {
  if (format == OutputFormat::kJson) {
    write_json_list(out, selection);
    return;
  }
  for (const SelectedCase& selected : selection.cases) {
    out << selected.descriptor->name << ": test\n";
  }
  // A terse listing stops at the names. Pretty adds a blank line only when there are names, then
  // the count, as in "1 test, 0 benchmarks" or "0 tests, 0 benchmarks".
  if (format == OutputFormat::kTerse) return;
  const std::size_t count = selection.cases.size();
  if (count != 0) out << '\n';
  out << count << (count == 1 ? " test" : " tests") << ", 0 benchmarks\n";
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        if (static_cast<unsigned char>(c) < 0x20) {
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
    // The ignored flag comes from the selection, not the descriptor. A case without ignore_reason
    // can still count here, and its missing reason is written as an empty JSON string.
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
  // tests and total are both the selection size, with benchmarks fixed at 0.
  out << "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": " << count
      << ", \"benchmarks\": 0, \"total\": " << count << ", \"ignored\": " << ignored << " }\n";
}

}  // namespace harness
