/*
 * Throws AssertionFailure carrying the message and the caller's location; assert_that throws only
 * when its condition is false.
 */
#include "harness/assertion.h"

namespace harness {

void fail(std::string message, std::source_location location) {
  throw AssertionFailure{std::move(message), location};
}

void assert_that(bool condition, std::string_view condition_text, std::source_location location) {
  if (condition) return;
  fail("assertion failed: " + std::string(condition_text), location);
}

}  // namespace harness
