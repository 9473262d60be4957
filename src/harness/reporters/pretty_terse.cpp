#include "harness/reporters/pretty_terse.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "harness/reporters/report_text.h"
#include "harness/terminal_text.h"

namespace harness {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
// What terminfo's sgr0 gives for xterm, which is what libtest writes.
constexpr std::string_view kReset = "\x1b(B\x1b[m";

// libtest ends a row of terse marks after this many columns, less one.
constexpr std::size_t kTerseMaxColumn = 88;

std::string seconds_text(std::chrono::nanoseconds elapsed, const char* format) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, std::chrono::duration<double>(elapsed).count());
  return buffer;
}

}  // namespace

PrettyTerseReporter::PrettyTerseReporter(std::ostream& out, std::ostream& err, ReportStyle style)
    : out_(out), err_(err), style_(style) {}

void PrettyTerseReporter::run_started(const RunInfo& info) {
  info_ = info;
  total_ = info.case_count;
  out_ << "\nrunning " << total_ << (total_ == 1 ? " test" : " tests");
  if (info.shuffle_seed) out_ << " (shuffle seed: " << *info.shuffle_seed << ")";
  out_ << '\n';
  out_.flush();
}

void PrettyTerseReporter::case_started(const CaseStart& start) {
  if (style_.format == OutputFormat::kPretty && !style_.multithreaded) {
    write_case_name(*start.selected.descriptor);
    out_.flush();
  }
}

void PrettyTerseReporter::case_finished(const CaseRecord& record) {
  if (style_.nocapture && !record.output.empty()) {
    err_ << (style_.err_is_terminal ? terminal_safe(record.output) : record.output);
    err_.flush();
  }
  const CaseDescriptor& descriptor = *record.descriptor;
  const bool flaky_fails = record.verdict == Verdict::kFlaky && info_.flaky_fails;
  if (record.verdict == Verdict::kOk || (record.verdict == Verdict::kFlaky && !flaky_fails)) {
    successes_.push_back(record);
  }
  if (record.verdict == Verdict::kFailed || flaky_fails) failures_.push_back(record);
  if (record.verdict == Verdict::kFlaky && !flaky_fails) flaky_.push_back(record);
  if (record.verdict == Verdict::kInterrupted) interrupted_.push_back(record);
  if (style_.format == OutputFormat::kTerse) {
    switch (record.verdict) {
      case Verdict::kOk:
        write_terse_result(".", kGreen);
        break;
      case Verdict::kIgnored:
        write_terse_result("i", kYellow);
        break;
      case Verdict::kFlaky:
        write_terse_line(descriptor, flaky_text(record), kYellow);
        break;
      case Verdict::kFailed:
        write_terse_line(descriptor, failed_text(record), kRed);
        break;
      case Verdict::kInterrupted:
        write_terse_line(descriptor, "interrupted", kYellow);
        break;
    }
    out_.flush();
    return;
  }
  if (style_.multithreaded) write_case_name(descriptor);
  switch (record.verdict) {
    case Verdict::kOk:
      write_colored("ok", kGreen);
      break;
    case Verdict::kFlaky:
      write_colored(flaky_text(record), flaky_fails ? kRed : kYellow);
      break;
    case Verdict::kFailed:
      write_colored(failed_text(record), kRed);
      break;
    case Verdict::kIgnored:
      if (descriptor.ignore_reason) {
        write_colored("ignored, " + std::string(*descriptor.ignore_reason), kYellow);
      } else {
        write_colored("ignored", kYellow);
      }
      break;
    case Verdict::kInterrupted:
      write_colored("interrupted", kYellow);
      break;
  }
  if (style_.report_time && record.verdict != Verdict::kIgnored) {
    out_ << seconds_text(record.duration, " <%.3fs>");
  }
  out_ << '\n';
  out_.flush();
}

std::string PrettyTerseReporter::flaky_text(const CaseRecord& record) const {
  return std::string(info_.flaky_fails ? "FAILED" : "ok") + " (flaky: passed on try " +
         std::to_string(record.attempt) + ")";
}

std::string PrettyTerseReporter::failed_text(const CaseRecord& record) const {
  if (record.attempt == 1) return "FAILED";
  return "FAILED (every one of " + std::to_string(record.attempt) + " tries)";
}

void PrettyTerseReporter::run_finished(const RunSummary& summary) {
  if (style_.show_output) write_section("successes", successes_, false);
  if (!flaky_.empty()) write_section("flaky", flaky_);
  const bool interrupted = !summary.interrupted_by.empty();
  if (summary.failed != 0) write_section("failures", failures_);
  if (interrupted) {
    out_ << "\ninterrupted by " << summary.interrupted_by << ":\n";
    write_names(interrupted_);
  }
  out_ << "\ntest result: ";
  if (interrupted) {
    write_colored("interrupted", kYellow);
  } else if (summary.failed == 0) {
    write_colored("ok", kGreen);
  } else {
    write_colored("FAILED", kRed);
  }
  out_ << ". " << summary.passed << " passed; " << summary.failed << " failed; " << summary.ignored
       << " ignored; 0 measured; " << summary.filtered_out << " filtered out; ";
  if (summary.flaky != 0) out_ << summary.flaky << " flaky; ";
  if (interrupted) {
    out_ << summary.interrupted << " interrupted; " << summary.not_started << " not started; ";
  } else if (summary.stop == StopReason::kFailFast) {
    out_ << summary.not_started << " not started; ";
  }
  out_ << "finished in " << seconds_text(summary.elapsed, "%.2fs") << "\n\n";
  out_.flush();
}

void PrettyTerseReporter::write_colored(std::string_view text, std::string_view color_code) {
  if (style_.color) {
    out_ << color_code << text << kReset;
  } else {
    out_ << text;
  }
}

void PrettyTerseReporter::write_case_name(const CaseDescriptor& descriptor) {
  out_ << "test " << descriptor.name << " ... ";
}

void PrettyTerseReporter::write_terse_result(std::string_view mark, std::string_view color_code) {
  write_colored(mark, color_code);
  ++terse_count_;
  ++terse_column_;
  if (terse_column_ % kTerseMaxColumn == kTerseMaxColumn - 1) {
    out_ << ' ' << terse_count_ << '/' << total_ << '\n';
    terse_column_ = 0;
  }
}

void PrettyTerseReporter::write_terse_line(const CaseDescriptor& descriptor,
                                           std::string_view verdict, std::string_view color_code) {
  // A failed or interrupted case gets a line of its own; the row of marks before it ends with
  // the progress.
  if (terse_column_ != 0) {
    out_ << ' ' << terse_count_ << '/' << total_ << '\n';
    terse_column_ = 0;
  }
  ++terse_count_;
  out_ << descriptor.name << " --- ";
  write_colored(verdict, color_code);
  out_ << '\n';
}

void PrettyTerseReporter::write_section(std::string_view title,
                                        const std::vector<CaseRecord>& records, bool tries) {
  out_ << '\n' << title << ":\n";
  std::string bodies;
  const auto add_body = [&](const CaseRecord& record, bool numbered) {
    std::string body = failure_text(record);
    if (style_.nocapture) body.erase(0, record.output.size());
    if (body.empty()) return;
    bodies += "---- ";
    bodies += record.descriptor->name;
    bodies += " stdout ";
    if (numbered) bodies += "(try " + std::to_string(record.attempt) + ") ";
    bodies += "----\n" + (style_.out_is_terminal ? terminal_safe(body) : body) + "\n";
  };
  for (const CaseRecord& record : records) {
    const bool numbered = tries && !record.failed_tries.empty();
    if (tries) {
      for (const CaseRecord& attempt : record.failed_tries) add_body(attempt, true);
    }
    add_body(record, numbered);
  }
  if (!bodies.empty()) out_ << '\n' << bodies;
  out_ << '\n' << title << ":\n";
  write_names(records);
}

void PrettyTerseReporter::write_names(const std::vector<CaseRecord>& records) {
  std::vector<std::string_view> names;
  for (const CaseRecord& record : records) names.push_back(record.descriptor->name);
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out_ << "    " << name << '\n';
}

}  // namespace harness
