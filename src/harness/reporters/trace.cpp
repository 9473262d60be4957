#include "harness/reporters/trace.h"

#include <string>
#include <utility>

#include "common/utc_time.h"
#include "harness/reporters/json.h"
#include "harness/reporters/report_text.h"

namespace harness {
namespace {

constexpr int kProcessId = 1;

// Microseconds, the format's unit, with the nanoseconds kept as a fraction.
std::string microseconds(std::chrono::nanoseconds time) {
  const auto count = time.count();
  std::string text = std::to_string(count / 1000);
  const auto rest = count % 1000;
  if (rest != 0) {
    std::string fraction = std::to_string(rest < 0 ? -rest : rest);
    text += "." + std::string(3 - fraction.size(), '0') + fraction;
  }
  return text;
}

// A program run's span name: its headline without the cause a failed start adds (a path, an
// error text), so that the same ending always has the same name.
std::string_view short_headline(std::string_view headline) {
  return headline.substr(0, headline.find(": "));
}

}  // namespace

TraceReporter::TraceReporter(std::ostream& out, std::chrono::steady_clock::time_point origin,
                             std::optional<std::chrono::system_clock::time_point> origin_wall,
                             std::string suite)
    : out_(out), origin_(origin), suite_(std::move(suite)) {
  out_ << "{\"displayTimeUnit\":\"ms\",";
  if (origin_wall) {
    // What ts 0 was by the wall clock, to line the trace up with kiv's own logs and file times.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::microseconds>(origin_wall->time_since_epoch());
    out_ << "\"otherData\":{\"clock_zero_utc\":\"" << common::utc_millis_text(*origin_wall)
         << "\",\"clock_zero_unix_us\":" << since_epoch.count() << "},";
  }
  out_ << "\"traceEvents\":[";
}

void TraceReporter::run_started(const RunInfo& info) {
  std::string name = suite_;
  if (info.subject) name += " (" + info.subject->name + " " + info.subject->value + ")";
  write_event("\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(kProcessId) +
              ",\"args\":{\"name\":" + json_string(name) + "}");
}

void TraceReporter::case_started(const CaseStart& /*start*/) {}

void TraceReporter::attempt_finished(const CaseRecord& attempt) { write_span(attempt); }

// The failed tries before it came as attempt events.
void TraceReporter::case_finished(const CaseRecord& record) { write_span(record); }

void TraceReporter::write_event(const std::string& fields) {
  out_ << (first_ ? "\n" : ",\n") << "{" << fields << "}";
  first_ = false;
}

void TraceReporter::write_span(const CaseRecord& record) {
  if (record.verdict == Verdict::kIgnored) return;
  const std::string tid = std::to_string(record.worker + 1);
  const std::string lane = ",\"pid\":" + std::to_string(kProcessId) + ",\"tid\":" + tid;
  if (lanes_.insert(record.worker).second) {
    // Lanes appear as their workers first finish a run; viewers sort them by this index.
    write_event("\"name\":\"thread_name\",\"ph\":\"M\"" + lane + ",\"args\":{\"name\":\"worker " +
                tid + "\"}");
    write_event("\"name\":\"thread_sort_index\",\"ph\":\"M\"" + lane +
                ",\"args\":{\"sort_index\":" + tid + "}");
  }
  // The report's numbering: "run 24" is run 24 here too.
  const std::string run = "\"run\":" + std::to_string(record.key.copy + 1) +
                          ",\"try\":" + std::to_string(record.attempt);
  std::string args = run + ",\"verdict\":\"" + std::string(verdict_word(record.verdict)) + "\"";
  for (const auto& [key, value] : record.labels) {
    args += "," + json_string(key) + ":" + json_string(value);
  }
  if (const std::string_view title = failure_title(record);
      record.verdict == Verdict::kFailed && !title.empty()) {
    args += ",\"message\":" + json_string(title);
  }
  write_event("\"name\":" + json_string(record.descriptor->name) +
              ",\"cat\":\"case\",\"ph\":\"X\",\"ts\":" + microseconds(record.began - origin_) +
              ",\"dur\":" + microseconds(record.duration) + lane + ",\"args\":{" + args + "}");
  for (const ToolRun& tool : record.tool_runs) {
    const std::string_view name = short_headline(tool.headline);
    std::string tool_args = "\"case\":" + json_string(record.descriptor->name) + "," + run;
    if (name.size() != tool.headline.size()) {
      tool_args += ",\"ending\":" + json_string(tool.headline);
    }
    write_event("\"name\":" + json_string(name) +
                ",\"cat\":\"tool\",\"ph\":\"X\",\"ts\":" + microseconds(tool.began - origin_) +
                ",\"dur\":" + microseconds(tool.took) + lane + ",\"args\":{" + tool_args + "}");
  }
}

void TraceReporter::run_finished(const RunSummary& /*summary*/) {
  out_ << "\n]}\n";
  out_.flush();
}

}  // namespace harness
