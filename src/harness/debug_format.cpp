/*
 * Renders values the way failure messages show them. Text of every kind goes through
 * common::quoted. A list becomes its quoted items between brackets, separated by ", ", so {"a",
 * "b"} gives ["a", "b"]. An optional int becomes Some(3) or None, and a bool becomes true or
 * false.
 */
#include "harness/debug_format.h"

#include "common/quoted.h"

namespace harness {

std::string quoted(std::string_view text) { return common::quoted(text); }

std::string list_form(const std::vector<std::string>& items) {
  std::string result = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) result += ", ";
    result += harness::quoted(items[i]);
  }
  result += ']';
  return result;
}

std::string optional_form(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

std::string debug_form(const std::optional<int>& value) { return optional_form(value); }

std::string debug_form(bool value) { return value ? "true" : "false"; }

std::string debug_form(std::string_view text) { return harness::quoted(text); }

std::string debug_form(const std::string& text) { return harness::quoted(text); }

std::string debug_form(const char* text) { return harness::quoted(text); }

}  // namespace harness
