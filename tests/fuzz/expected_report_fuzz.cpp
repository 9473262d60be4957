// The fault matrix's expected-report matcher. Raw input: a template either is refused with
// std::invalid_argument or gives a pattern std::regex accepts. Built input: literal text and
// placeholders; the text made by filling the placeholders in as a report would is matched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fault_matrix/expected_report.h"
#include "platform/os.h"

namespace {

using fault_matrix::TemplateContext;

struct Placeholder {
  std::string_view name;
  std::string_view value;  // one text it stands for in the context below
};

const TemplateContext kContext{"commune", "/tmp", "/opt/kiv (1)/bin/kiv+"};

// {{ID}} and {{SANDBOX}} must repeat the same text wherever they stand.
constexpr Placeholder kPlaceholders[] = {
    {"ID", "commune-41-1700000000123"},
    {"SANDBOX", "/tmp/.tmpAb9xZ0"},
    {"VRK_HOME", "/tmp/.tmpAb9xZ0/.vrk"},
    {"COMMUNE_DROP", "/tmp/.tmpAb9xZ0/work/.claude/commune-41-1700000000123-commune.md"},
    {"SIGNOFF_DROP", "/tmp/.tmpAb9xZ0/work/.claude/commune-41-1700000000123-signoff.md"},
    {"CONTEXT",
     "/tmp/.tmpAb9xZ0/.vrk/psyches/tracked/agents/commune-41-1700000000123/live_context.md"},
    {"/", "/"},
    {"TIME", "2026-01-02T03:04:05.123456789Z"},
    {"N", "1234"},
    {"TOOL", "/opt/kiv (1)/bin/kiv+"},
    {"Q:SANDBOX", "/tmp/.tmpAb9xZ0"},
    {"Q:CONTEXT",
     "/tmp/.tmpAb9xZ0/.vrk/psyches/tracked/agents/commune-41-1700000000123/live_context.md"},
};
constexpr std::size_t kPlaceholderCount = sizeof kPlaceholders / sizeof kPlaceholders[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    std::string pattern;
    try {
      pattern = fault_matrix::template_pattern(input, kContext);
    } catch (const std::invalid_argument&) {
      return 0;
    }
    try {
      fault_matrix::matches_whole(std::string(input), pattern);
    } catch (const std::regex_error&) {
      std::abort();  // a template the builder accepted must give a valid pattern
    }
    return 0;
  }
  // Bytes 0x80 + 0 ... kPlaceholderCount - 1 pick placeholders; braces are literal text only
  // when they cannot form a placeholder's delimiters. {{N}} and {{ID}} end in a whole number, so
  // a text where a digit follows one describes another template.
  std::string message_template;
  std::string text;
  bool number_ended = false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte < 0x80 + kPlaceholderCount) {
      const Placeholder& placeholder = kPlaceholders[byte - 0x80];
      if (number_ended && is_digit(placeholder.value.front())) return 0;
      message_template += "{{" + std::string(placeholder.name) + "}}";
      text += placeholder.value;
      number_ended = placeholder.name == "N" || placeholder.name == "ID";
      continue;
    }
    // Dropped braces add nothing to the text, so a number before one still ends at what follows.
    if (c == '{' || c == '}') {
      if (!message_template.empty() && message_template.back() == c) continue;
    }
    if (number_ended && is_digit(c)) return 0;
    number_ended = false;
    message_template += c;
    text += c;
  }
  // A lone brace next to a placeholder's own braces would form a longer delimiter run.
  if (message_template.find("{{{") != std::string::npos ||
      message_template.find("}}}") != std::string::npos) {
    return 0;
  }
  std::string pattern;
  try {
    pattern = fault_matrix::template_pattern(message_template, kContext);
  } catch (const std::invalid_argument&) {
    std::abort();
  }
  if (!fault_matrix::matches_whole(text, pattern)) std::abort();
  return 0;
}
