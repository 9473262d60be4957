// A small JSON reader for tests that read our documents back: objects, arrays, strings (with
// escapes), numbers, true, false and null. Strict: anything else is an error.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace harness_test {

struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue>;
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;

  bool is_object() const { return std::holds_alternative<Object>(value); }
  const Object& object() const { return std::get<Object>(value); }
  const Array& array() const { return std::get<Array>(value); }
  const std::string& string() const { return std::get<std::string>(value); }
  double number() const { return std::get<double>(value); }
  /// The member of an object; throws when absent.
  const JsonValue& at(const std::string& key) const { return object().at(key); }
};

/// The document, or nullopt with `error` set when the text is not exactly one JSON value.
std::optional<JsonValue> read_json(std::string_view text, std::string& error);

}  // namespace harness_test
