/*
 * Turns run events into libtest-style pretty and terse reports. run_started writes the header and
 * keeps the RunInfo that later calls consult. In an ordinary run, case_finished sorts each record
 * into success, failure, flaky and interrupted lists and prints its mark or line. In a stressed
 * run it passes each run to stress_finished, which folds it into a per-case Stress entry and
 * redraws a progress line. run_finished then writes the closing sections, or the stress summary,
 * and the result line. Text produced by cases is escaped with terminal_safe when the target stream
 * is a terminal; the reporter's own colours are not.
 */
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

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Picks the largest unit that divides the value evenly. For example, 7'200'000 ms gives "2h",
// 90'000 ms gives "90s" because it is not whole minutes, and 1'500 gives "1500ms". Zero passes the
// first test and gives "0h".
std::string duration_text(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  if (count % 3'600'000 == 0) return std::to_string(count / 3'600'000) + "h";
  if (count % 60'000 == 0) return std::to_string(count / 60'000) + "m";
  if (count % 1000 == 0) return std::to_string(count / 1000) + "s";
  return std::to_string(count) + "ms";
}

// The format must take exactly one double. snprintf truncates anything longer than the 48-byte
// buffer.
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
  // stress_for wins over copies; with stress but neither set, the header says the run goes until
  // interrupted.
  if (info.stress_for) {
    out_ << " (each again and again for " << duration_text(*info.stress_for) << ")";
  } else if (info.stress && info.copies) {
    out_ << " (each " << *info.copies << " times)";
  } else if (info.stress) {
    out_ << " (each again and again until interrupted)";
  }
  out_ << '\n';
  // started_ is the origin of the elapsed seconds shown in the stress progress line.
  started_ = std::chrono::steady_clock::now();
  out_.flush();
}

void PrettyTerseReporter::case_started(const CaseStart& start) {
  // Stressed runs write nothing when they start; a run is reported only when it fails or is
  // interrupted.
  if (info_.stress) return;
  // Only the single-threaded pretty report writes the name up front, so the verdict lands on the
  // same line. The multithreaded report writes the name and verdict together in case_finished.
  if (style_.format == OutputFormat::kPretty && !style_.multithreaded) {
    write_case_name(*start.selected.descriptor);
    out_.flush();
  }
}

void PrettyTerseReporter::case_finished(const CaseRecord& record) {
  // Under nocapture the case's output reaches the error stream first, ahead of any verdict text.
  if (style_.nocapture && !record.output.empty()) {
    err_ << (style_.err_is_terminal ? terminal_safe(record.output) : record.output);
    err_.flush();
  }
  if (info_.stress) {
    stress_finished(record);
    return;
  }
  const CaseDescriptor& descriptor = *record.descriptor;
  // Flaky counts as passed. fails_run still moves a record to failures_ and keeps it out of
  // successes_ and flaky_. A flaky record that does not fail the run goes into both successes_ and
  // flaky_.
  const bool passed = record.verdict == Verdict::kOk || record.verdict == Verdict::kFlaky;
  if (passed && !record.fails_run) successes_.push_back(record);
  if (record.fails_run) failures_.push_back(record);
  if (record.verdict == Verdict::kFlaky && !record.fails_run) flaky_.push_back(record);
  if (record.verdict == Verdict::kInterrupted) interrupted_.push_back(record);
  // In terse mode, ok and ignored are single marks in a row. Flaky, failed and interrupted cases
  // each break the row and get a line of their own.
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
    // Warnings go to the error stream only after the verdict has been flushed to the output
    // stream.
    write_warnings(record);
    return;
  }
  if (style_.multithreaded) write_case_name(descriptor);
  switch (record.verdict) {
    case Verdict::kOk:
      write_colored("ok", kGreen);
      break;
    case Verdict::kFlaky:
      // A flaky case that still fails the run is coloured red; otherwise it is yellow.
      write_colored(flaky_text(record), record.fails_run ? kRed : kYellow);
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
  // Ignored cases never ran, so they get no time.
  if (style_.report_time && record.verdict != Verdict::kIgnored) {
    out_ << seconds_text(record.duration, " <%.3fs>");
  }
  out_ << '\n';
  out_.flush();
  write_warnings(record);
}

// With attempt 3, this gives "ok (flaky: passed on try 3)", or "FAILED (flaky: passed on try 3)"
// when the record fails the run.
std::string PrettyTerseReporter::flaky_text(const CaseRecord& record) const {
  return std::string(record.fails_run ? "FAILED" : "ok") + " (flaky: passed on try " +
         std::to_string(record.attempt) + ")";
}

// attempt is the number of tries: 4 gives "FAILED (every one of 4 tries)", while a single try
// gives plain "FAILED".
std::string PrettyTerseReporter::failed_text(const CaseRecord& record) const {
  if (record.attempt == 1) return "FAILED";
  return "FAILED (every one of " + std::to_string(record.attempt) + " tries)";
}

namespace {

// The record whose text a failed run shows: its first failed try when it failed as flaky.
const CaseRecord& shown_failure(const CaseRecord& record) {
  // A flaky record's own try passed, so the failure text is in its first failed try. A flaky
  // record with no kept tries falls back to itself.
  if (record.verdict == Verdict::kFlaky && !record.failed_tries.empty()) {
    return record.failed_tries.front();
  }
  return record;
}

}  // namespace

// Ignored and interrupted runs add nothing to the statistics. Every other run adds its duration
// and failure flag to the Stress entry for its selection index; operator[] creates the entry on
// the first such run.
void PrettyTerseReporter::stress_finished(const CaseRecord& record) {
  const bool failed = record.fails_run;
  if (record.verdict == Verdict::kInterrupted) interrupted_.push_back(record);
  if (record.verdict != Verdict::kIgnored && record.verdict != Verdict::kInterrupted) {
    Stress& stress = stress_[record.key.index];
    stress.descriptor = record.descriptor;
    stress.stats.add(record.duration, failed);
    ++stress_runs_;
    if (failed) {
      ++stress_failures_;
      // The try's copy is given the run's key and overlap fields, so the run number and "ran
      // beside it" note printed later describe the run.
      CaseRecord shown = shown_failure(record);
      shown.key = record.key;
      shown.overlapped = record.overlapped;
      shown.overlapped_dropped = record.overlapped_dropped;
      stress.failures.add(shown);
    }
    if (record.verdict == Verdict::kFlaky) {
      ++stress.flaky;
      // Only the first flaky run that did not fail the run is kept, together with the try it
      // passed on; later ones only add to the count.
      if (!failed && !stress.first_flaky && !record.failed_tries.empty()) {
        CaseRecord shown = record.failed_tries.front();
        shown.key = record.key;
        shown.overlapped = record.overlapped;
        shown.overlapped_dropped = record.overlapped_dropped;
        stress.first_flaky = std::move(shown);
        stress.first_flaky_attempt = record.attempt;
      }
    }
  }
  // A failed run gets a line as it happens; the others only count.
  if (failed || record.verdict == Verdict::kInterrupted) {
    // Erases a drawn progress line, with the same sequence write_progress uses, so the failure
    // line starts clean. Progress is redrawn right after.
    if (progress_shown_) out_ << "\r\x1b[K";
    progress_shown_ = false;
    write_case_name(*record.descriptor);
    if (failed) {
      write_colored("FAILED", kRed);
    } else {
      write_colored("interrupted", kYellow);
    }
    // key.copy is zero-based, so copy 0 prints "run 1".
    out_ << " (run " << record.key.copy + 1 << ")\n";
  }
  write_progress(false);
  out_.flush();
}

// Does nothing unless info_.progress is set. When nothing is shown yet, it draws at once; after
// that it redraws at most every 100 ms. For example, after a draw at 0 ms, a run at 40 ms is
// skipped and one at 120 ms redraws. final only erases the line.
void PrettyTerseReporter::write_progress(bool final) {
  if (!info_.progress) return;
  const auto now = std::chrono::steady_clock::now();
  if (!final && progress_shown_ && now - drawn_ < kProgressInterval) return;
  drawn_ = now;
  out_ << "\r\x1b[K";
  if (final) {
    progress_shown_ = false;
    return;
  }
  // Gives a line such as "stress: 12s, 340 runs, 2 failed", and deliberately ends without a
  // newline so the next draw can overwrite it.
  out_ << "stress: " << seconds_text(now - started_, "%.0fs") << ", " << stress_runs_
       << (stress_runs_ == 1 ? " run, " : " runs, ") << stress_failures_ << " failed";
  progress_shown_ = true;
}

// The std::map gives one summary line per case in selection order. The flaky and failures sections
// print their bodies in that order too, then repeat the names sorted.
void PrettyTerseReporter::write_stress_report() {
  out_ << "\nstress:\n";
  bool any_flaky = false;
  for (const auto& [index, stress] : stress_) {
    const RunStats& stats = stress.stats;
    char rate[32];
    // Each entry exists only because a run was added, so runs() is at least one and the division
    // is defined. For example, 200 runs with 3 failed gives "98.50%".
    std::snprintf(rate, sizeof rate, "%.2f%%",
                  100.0 * static_cast<double>(stats.runs() - stats.failures()) /
                      static_cast<double>(stats.runs()));
    const std::string_view name = stress.descriptor->name;
    out_ << "    " << name << ": " << stats.runs() << (stats.runs() == 1 ? " run, " : " runs, ")
         << stats.failures() << " failed";
    if (stress.flaky > 0) out_ << ", " << stress.flaky << " flaky";
    out_ << " (" << rate << " passed); time min " << seconds_text(stats.shortest(), "%.3fs")
         << ", median " << seconds_text(stats.median(), "%.3fs") << ", max "
         << seconds_text(stats.longest(), "%.3fs") << '\n';
    // Only a kept first_flaky opens the flaky section. A case whose flaky runs all failed the run
    // shows a flaky count but no flaky body.
    any_flaky = any_flaky || stress.first_flaky;
  }
  if (any_flaky) {
    out_ << "\nflaky:\n\n";
    std::vector<std::string_view> names;
    for (const auto& [index, stress] : stress_) {
      if (!stress.first_flaky) continue;
      names.push_back(stress.descriptor->name);
      write_stress_flaky(stress);
    }
    out_ << "\nflaky:\n";
    std::sort(names.begin(), names.end());
    for (const std::string_view name : names) out_ << "    " << name << '\n';
  }
  // stress_failures_ counts failed runs over all cases, so the failures section appears only if
  // some run failed.
  if (stress_failures_ == 0) return;
  out_ << "\nfailures:\n\n";
  std::vector<std::string_view> names;
  for (const auto& [index, stress] : stress_) {
    if (stress.failures.groups().empty()) continue;
    names.push_back(stress.descriptor->name);
    write_stress_failures(stress);
  }
  out_ << "\nfailures:\n";
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out_ << "    " << name << '\n';
}

// Each fault of the case: the first failure of the first in full with the count of the others,
// then the first failure of every other fault in full.
void PrettyTerseReporter::write_stress_failures(const Stress& stress) {
  // groups is non-empty here because the caller skips cases without groups, so front() is valid.
  const std::vector<FaultGroups::Group>& groups = stress.failures.groups();
  const std::size_t total = stress.failures.total();
  const auto first_line = [](const CaseRecord& record) {
    const std::string_view title = failure_title(record);
    return std::string(title.substr(0, title.find('\n')));
  };
  const auto run_text = [](const CaseRecord& record) {
    return "run " + std::to_string(record.key.copy + 1);
  };
  const FaultGroups::Group& first = groups.front();
  std::string body = failure_text(first.first);
  // later counts the failures after the first. With total 10 and a first-group count of 7, this
  // reads "of the 9 later, 6 had the same message and 3 a different one".
  const std::size_t later = total - 1;
  body +=
      "note: first of " + std::to_string(total) + " failed runs (" + run_text(first.first) + ")";
  if (later > 0) {
    body += "; of the " + std::to_string(later) + " later, " + std::to_string(first.count - 1) +
            " had the same message and " + std::to_string(later - (first.count - 1)) +
            " a different one";
  }
  body += "\n";
  // The per-message tally appears only when there is more than one message or some messages went
  // unlisted. A single listed message needs no tally.
  if (groups.size() > 1 || stress.failures.unlisted() > 0) {
    for (const FaultGroups::Group& group : groups) {
      body += "      " + std::to_string(group.count) + " x " + first_line(group.first) +
              " (first: " + run_text(group.first) + ")\n";
    }
    if (stress.failures.unlisted() > 0) {
      body += "      " + std::to_string(stress.failures.unlisted()) + " x other messages\n";
    }
  }
  body += beside_text(first.first, true);
  out_ << "---- " << stress.descriptor->name << " stdout ----\n"
       << (style_.out_is_terminal ? terminal_safe(body) : body) << "\n";
  // Groups after the first each get their own block, headed with the run number of their first
  // failure.
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const FaultGroups::Group& group = groups[i];
    std::string other = failure_text(group.first);
    other += "note: " + std::to_string(group.count) + " of " + std::to_string(total) +
             " failed runs had this message (first: " + run_text(group.first) + ")\n";
    other += beside_text(group.first, true);
    out_ << "---- " << stress.descriptor->name << " stdout (" << run_text(group.first) << ") ----\n"
         << (style_.out_is_terminal ? terminal_safe(other) : other) << "\n";
  }
}

// The first flaky run's first failed try, as a first failure is shown.
void PrettyTerseReporter::write_stress_flaky(const Stress& stress) {
  // The caller calls this only when first_flaky is set.
  const CaseRecord& flaky = *stress.first_flaky;
  std::string body = failure_text(flaky);
  // For example, "note: first of 4 flaky runs (run 7), passed on try 2". The header below shows
  // the number of the failed try itself.
  body += "note: first of " + std::to_string(stress.flaky) + " flaky runs (run " +
          std::to_string(flaky.key.copy + 1) + "), passed on try " +
          std::to_string(stress.first_flaky_attempt) + "\n";
  body += beside_text(flaky, true);
  out_ << "---- " << stress.descriptor->name << " stdout (run " << flaky.key.copy + 1 << ", try "
       << flaky.attempt << ") ----\n"
       << (style_.out_is_terminal ? terminal_safe(body) : body) << "\n";
}

// The progress line is erased before anything else is written. A stressed run replaces the
// ordinary sections with the stress report.
void PrettyTerseReporter::run_finished(const RunSummary& summary) {
  write_progress(true);
  if (info_.stress) {
    write_stress_report();
    write_result(summary);
    return;
  }
  // The successes section passes false, so it shows no per-try texts.
  if (style_.show_output) write_section("successes", successes_, false);
  if (!flaky_.empty()) write_section("flaky", flaky_);
  // The section depends on the summary's failure count, not on failures_, and flaky_ holds only
  // cases that did not fail the run.
  if (summary.failed != 0) write_section("failures", failures_);
  write_result(summary);
}

// For example: "test result: ok. 3 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out;
// finished in 0.41s". The interrupted wording takes precedence over ok and FAILED.
void PrettyTerseReporter::write_result(const RunSummary& summary) {
  const bool interrupted = summary.interrupted_run();
  if (interrupted) {
    out_ << "\ninterrupted by " << summary.stop.name << ":\n";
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
  } else if (summary.stop.reason == StopReason::kFailFast) {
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

// terse_column_ counts the marks in the current row. When it reaches 87 (kTerseMaxColumn less
// one), the row ends with "count/total"; for example, the 87th mark of 200 writes " 87/200".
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
  // A line of its own advances the count but not the column, because the row was just reset.
  ++terse_count_;
  out_ << descriptor.name << " --- ";
  write_colored(verdict, color_code);
  out_ << '\n';
}

// Each record's text is preceded, when tries is set, by the text of each kept failed try. Records
// with nothing to show are skipped. The names follow, sorted under a repeated title.
void PrettyTerseReporter::write_section(std::string_view title,
                                        const std::vector<CaseRecord>& records, bool tries) {
  out_ << '\n' << title << ":\n";
  std::string bodies;
  const auto add_body = [&](const CaseRecord& record, bool numbered, const std::string& after) {
    std::string body = failure_text(record);
    // Under nocapture the output already went to the error stream, so its length is cut from the
    // front. failure_text starts with record.output, so that prefix is exactly the output.
    if (style_.nocapture) body.erase(0, record.output.size());
    body += after;
    if (body.empty()) return;
    bodies += "---- ";
    bodies += record.descriptor->name;
    bodies += " stdout ";
    if (numbered) bodies += "(try " + std::to_string(record.attempt) + ") ";
    bodies += "----\n" + (style_.out_is_terminal ? terminal_safe(body) : body) + "\n";
  };
  for (const CaseRecord& record : records) {
    // The try-number header is used only when there are failed tries to tell apart.
    const bool numbered = tries && !record.failed_tries.empty();
    if (tries) {
      for (const CaseRecord& attempt : record.failed_tries) add_body(attempt, true, {});
    }
    std::string after;
    // Dropped tries were only counted, so the note gives their number in place of their texts.
    if (tries && record.tries_dropped > 0) {
      after = "note: " + std::to_string(record.tries_dropped) + " more failed tries before try " +
              std::to_string(record.attempt) + "; their texts were not kept\n";
    }
    after += beside_text(record, false);
    add_body(record, numbered, after);
  }
  if (!bodies.empty()) out_ << '\n' << bodies;
  out_ << '\n' << title << ":\n";
  write_names(records);
}

// A failed case shows its notes in its section; a passed one warns of them.
void PrettyTerseReporter::write_warnings(const CaseRecord& record) {
  // Only kOk records warn here; flaky, failed, ignored and interrupted ones write nothing.
  if (record.verdict != Verdict::kOk) return;
  bool wrote = false;
  for (const CaseNote& note : record.notes) {
    if (!note.warning) continue;
    const std::string line =
        "warning: " + std::string(record.descriptor->name) + ": " + note.headline + "\n";
    err_ << (style_.err_is_terminal ? terminal_safe(line) : line);
    wrote = true;
  }
  if (wrote) err_.flush();
}

// Names are sorted, so this list's order can differ from the report order of the bodies.
void PrettyTerseReporter::write_names(const std::vector<CaseRecord>& records) {
  std::vector<std::string_view> names;
  for (const CaseRecord& record : records) names.push_back(record.descriptor->name);
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) out_ << "    " << name << '\n';
}

}  // namespace harness
