#include "harness/reporters/report_text.h"

#include <charconv>

namespace harness {

std::string failure_text(const CaseRecord& record) {
  std::string text = record.output;
  if (!record.note.empty()) text += "note: " + record.note;
  return text;
}

std::string_view failure_title(const CaseRecord& record) {
  const std::string_view text = record.note.empty() ? record.message : record.note;
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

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
