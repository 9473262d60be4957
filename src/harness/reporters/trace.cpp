#include "harness/reporters/trace.h"

#include <string>

#include "harness/reporters/json.h"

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

std::string_view verdict_text(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kFlaky:
      return "flaky";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kIgnored:
      return "ignored";
    case Verdict::kInterrupted:
      return "interrupted";
  }
  return "";
}

}  // namespace

TraceReporter::TraceReporter(std::ostream& out, std::chrono::steady_clock::time_point origin)
    : out_(out), origin_(origin) {
  out_ << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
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
  const std::string lane =
      ",\"pid\":" + std::to_string(kProcessId) + ",\"tid\":" + std::to_string(record.worker + 1);
  if (lanes_.insert(record.worker).second) {
    write_event("\"name\":\"thread_name\",\"ph\":\"M\"" + lane + ",\"args\":{\"name\":\"worker " +
                std::to_string(record.worker + 1) + "\"}");
  }
  write_event("\"name\":" + json_string(record.descriptor->name) +
              ",\"cat\":\"case\",\"ph\":\"X\",\"ts\":" + microseconds(record.began - origin_) +
              ",\"dur\":" + microseconds(record.duration) + lane + ",\"args\":{\"verdict\":\"" +
              std::string(verdict_text(record.verdict)) +
              "\",\"iteration\":" + std::to_string(record.key.copy) +
              ",\"attempt\":" + std::to_string(record.attempt) + "}");
  for (const ToolRun& run : record.tool_runs) {
    write_event("\"name\":" + json_string(run.headline) + ",\"cat\":\"tool\",\"ph\":\"X\",\"ts\":" +
                microseconds(run.began - origin_) + ",\"dur\":" + microseconds(run.took) + lane +
                ",\"args\":{\"case\":" + json_string(record.descriptor->name) + "}");
  }
}

void TraceReporter::run_finished(const RunSummary& /*summary*/) {
  out_ << "\n]}\n";
  out_.flush();
}

}  // namespace harness
