/*
 * Masks the parts of a failure message that change from run to run, so that repeated failures
 * compare equal. fault_text scans the message once, left to right. At each number start it tries a
 * sandbox name, a time, an agent id, a duration, a number after a pid word and a long number, in
 * that order. The first one that matches is replaced by its placeholder, and every other character
 * is copied. The helpers each return an end position, or 0 for no match; 0 is never a real end,
 * because every match is non-empty.
 */
#include "harness/fault_text.h"

#include <array>
#include <cstddef>

namespace harness {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Counts the decimal digits that start at `at`. The result is 0 when there are none or when `at`
// is the end of the text.
std::size_t digits_from(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - at;
}

// The end of "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" starting at `at`, or 0.
std::size_t time_end(std::string_view text, std::size_t at) {
  // Digits (d) and separators, in order.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (text.size() - at < kShape.size()) return 0;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[at + i];
    if (kShape[i] == 'd' ? !is_digit(c) : c != kShape[i]) return 0;
  }
  std::size_t end = at + kShape.size();
  // A fraction needs at least one digit after the '.', so a trailing '.' is left outside the time.
  if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
    end += 1 + digits_from(text, end + 1);
  }
  if (end < text.size() && text[end] == 'Z') ++end;
  return end;
}

// The end of a time unit right after a number at `at` (a space allowed before it), or 0.
std::size_t unit_end(std::string_view text, std::size_t at) {
  std::size_t start = at;
  // At most one space may stand between the number and its unit, so both "5 ms" and "5ms" match.
  if (start < text.size() && text[start] == ' ') ++start;
  static constexpr std::array<std::string_view, 7> kUnits{"ns", "us", "\xC2\xB5s", "ms",
                                                          "s",  "m",  "h"};
  for (const std::string_view unit : kUnits) {
    if (text.substr(start, unit.size()) != unit) continue;
    const std::size_t end = start + unit.size();
    // "3 mice" or "2s2" is no duration.
    if (end < text.size() && is_alnum(text[end])) continue;
    return end;
  }
  return 0;
}

// Whether "pid", "PID" or "process" comes right before, with a space, '=' or ':' between.
bool after_pid_word(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end > 0 && (text[end - 1] == ':' || text[end - 1] == '=')) {
    --end;
    while (end > 0 && text[end - 1] == ' ') --end;
  }
  // Without a space, '=' or ':' before the number there is no pid word. A digit right after a
  // letter never reaches this point anyway.
  if (end == at) return false;
  const std::string_view before = text.substr(0, end);
  for (const std::string_view word : {"pid", "PID", "process"}) {
    if (before.size() >= word.size() && before.substr(before.size() - word.size()) == word &&
        (before.size() == word.size() || !is_alnum(before[before.size() - word.size() - 1]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string fault_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  std::size_t at = 0;
  while (at < message.size()) {
    const char c = message[at];
    // ".tmp" followed by exactly six letters or digits, with no seventh: ".tmpAb3xY9" becomes
    // ".tmp<sandbox>".
    if (c == '.' && message.substr(at, 4) == ".tmp" && message.size() - at >= 10) {
      bool name = true;
      for (std::size_t i = at + 4; i < at + 10; ++i) name = name && is_alnum(message[i]);
      if (name && (at + 10 == message.size() || !is_alnum(message[at + 10]))) {
        out += ".tmp<sandbox>";
        at += 10;
        continue;
      }
    }
    // A number starts only where no word or number runs on into it.
    if (!is_digit(c) || (at > 0 && (is_alnum(message[at - 1]) || message[at - 1] == '.'))) {
      out += c;
      ++at;
      continue;
    }
    if (const std::size_t end = time_end(message, at)) {
      out += "<time>";
      at = end;
      continue;
    }
    const std::size_t digits = digits_from(message, at);
    std::size_t end = at + digits;
    // An agent id's "<pid>-<nanoseconds>".
    if (end + 1 < message.size() && message[end] == '-' && digits_from(message, end + 1) >= 10) {
      const std::size_t id_end = end + 1 + digits_from(message, end + 1);
      if (id_end == message.size() || !is_alnum(message[id_end])) {
        out += "<id>";
        at = id_end;
        continue;
      }
    }
    std::size_t number_end = end;
    // The fraction is taken so that "12.5 ms" is seen as a duration. If no unit follows, the
    // fraction is copied along with the number.
    if (number_end + 1 < message.size() && message[number_end] == '.' &&
        is_digit(message[number_end + 1])) {
      number_end += 1 + digits_from(message, number_end + 1);
    }
    if (const std::size_t unit = unit_end(message, number_end)) {
      out += "<duration>";
      at = unit;
      continue;
    }
    // The pid check starts from `at` and replaces only the integer digits: "pid=42" becomes
    // "pid=<pid>".
    if (after_pid_word(message, at)) {
      out += "<pid>";
      at = end;
      continue;
    }
    // Ten or more digits become "<n>" when no letter or digit follows them. Shorter numbers, such
    // as the 2 in "got 2", are copied as they are.
    if (digits >= 10 && (end == message.size() || !is_alnum(message[end]))) {
      out += "<n>";
      at = end;
      continue;
    }
    out.append(message.substr(at, number_end - at));
    at = number_end;
  }
  return out;
}

}  // namespace harness
