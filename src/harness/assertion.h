// Assertions for case functions: a failed one throws AssertionFailure, which the harness turns
// into a failed case with the message and the place of the assertion.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "harness/debug_format.h"
#include "platform/os.h"

namespace harness {

/// Thrown by a failed assertion; caught by the harness on the case's thread.
struct AssertionFailure {
  std::string message;
  std::source_location location;
};

/// Ends the case with the message alone.
[[noreturn]] void fail(std::string message,
                       std::source_location location = std::source_location::current());

/// Equality: "assertion `left == right` failed: MESSAGE\n  left: L\n right: R", the values in
/// their debug form.
template <class Left, class Right>
void assert_eq(const Left& left, const Right& right, std::string_view message,
               std::source_location location = std::source_location::current()) {
  if (left == right) return;
  std::string text = "assertion `left == right` failed";
  if (!message.empty()) {
    text += ": ";
    text += message;
  }
  text += "\n  left: " + debug_form(left) + "\n right: " + debug_form(right);
  fail(std::move(text), location);
}

/// Plain condition: "assertion failed: CONDITION_TEXT".
void assert_that(bool condition, std::string_view condition_text,
                 std::source_location location = std::source_location::current());

/// A set-up operation that must succeed: on error the case ends with
/// "called `Result::unwrap()` on an `Err` value: " and the error's debug rendering.
template <class T>
T require(platform::OsResult<T> result,
          std::source_location location = std::source_location::current()) {
  if (!result.ok()) {
    fail("called `Result::unwrap()` on an `Err` value: " + platform::debug_string(result.error()),
         location);
  }
  return std::move(result).value();
}

/// Like require, with the caller's own text: "WHAT: " and the error's debug rendering.
template <class T>
T expect_ok(platform::OsResult<T> result, std::string_view what,
            std::source_location location = std::source_location::current()) {
  if (!result.ok()) {
    fail(std::string(what) + ": " + platform::debug_string(result.error()), location);
  }
  return std::move(result).value();
}

}  // namespace harness
