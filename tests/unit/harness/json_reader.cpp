/*
 * Reads exactly one JSON value from a text by recursive descent. One Reader holds a view of the
 * text and a byte offset, and every helper advances that offset. next_value chooses object, array,
 * string, literal or number from the first non-space byte. Every error throws std::runtime_error
 * naming the offset, and read_json turns it into nullopt with the message placed in `error`.
 */
#include "json_reader.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace harness_test {
namespace {

class Reader {
 public:
  // Only a view is kept, so the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue document() {
    JsonValue value = next_value();
    skip_space();
    // Trailing content is rejected: "1 2" reads 1, skips the space and then fails at byte 2.
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + " at byte " + std::to_string(at_));
  }
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  // Skips whitespace first and fails at the end of the text. Callers can then read text_[at_]
  // without their own bounds or space checks.
  char peek() {
    skip_space();
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++at_;
  }
  // Matches a prefix only and skips no space; next_value calls it right after peek has done so.
  // "truex" takes "true", and the leftover "x" fails later as text after the value or a missing
  // ',' or '}'.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  JsonValue next_value() {
    const char c = peek();
    if (c == '{') return JsonValue{object()};
    if (c == '[') return JsonValue{array()};
    if (c == '"') return JsonValue{string()};
    if (take_word("true")) return JsonValue{true};
    if (take_word("false")) return JsonValue{false};
    if (take_word("null")) return JsonValue{nullptr};
    // Anything else must be a number. A byte that cannot start one fails inside number() as
    // "expected a value".
    return JsonValue{number()};
  }

  JsonValue::Object object() {
    JsonValue::Object members;
    expect('{');
    if (peek() == '}') {
      ++at_;
      return members;
    }
    for (;;) {
      // After a comma another member must follow, so {"a":1,} fails here.
      if (peek() != '"') fail("expected a member name");
      std::string key = string();
      expect(':');
      // emplace reports false on a duplicate name, so {"a":1,"a":2} fails instead of keeping
      // either value.
      if (!members.emplace(std::move(key), next_value()).second) fail("repeated member");
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect('}');
      return members;
    }
  }

  JsonValue::Array array() {
    JsonValue::Array items;
    expect('[');
    if (peek() == ']') {
      ++at_;
      return items;
    }
    for (;;) {
      // [1,] fails inside next_value, because ']' is not a value.
      items.push_back(next_value());
      if (peek() == ',') {
        ++at_;
        continue;
      }
      expect(']');
      return items;
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return out;
      // Raw bytes below 0x20 must arrive escaped, so a literal newline inside a string fails here.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and fails as an unterminated string.
      if (at_ >= text_.size()) break;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out += escaped;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          const auto hex = text_.substr(at_, 4);
          const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
          if (error != std::errc() || end != hex.data() + 4) fail("bad \\u escape");
          at_ += 4;
          // Enough for the tests' texts: code points below U+0800.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            fail("\\u escape above U+07FF");
          }
          break;
        }
        default:
          fail("bad escape");
      }
    }
    fail("unterminated string");
  }

  double number() {
    const std::size_t start = at_;
    // The scan takes digits, '.', 'e', 'E', '+' and '-' in any order and leaves the number grammar
    // to std::stod.
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.' ||
            text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' || text_[at_] == '-')) {
      ++at_;
    }
    if (at_ == start) fail("expected a value");
    try {
      std::size_t used = 0;
      const std::string digits(text_.substr(start, at_ - start));
      const double value = std::stod(digits, &used);
      // A partial parse is refused: "1-2" is scanned whole, but stod uses only "1", so used is 1
      // of 3. fail throws runtime_error, which the logic_error handler below does not catch, so it
      // propagates.
      if (used != digits.size()) fail("bad number");
      return value;
    } catch (const std::logic_error&) {
      fail("bad number");
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

// `error` is written only on failure and is left untouched on success.
std::optional<JsonValue> read_json(std::string_view text, std::string& error) {
  try {
    return Reader(text).document();
  } catch (const std::runtime_error& failure) {
    error = failure.what();
    return std::nullopt;
  }
}

}  // namespace harness_test
