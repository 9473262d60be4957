/*
 * Checks the text helpers that render values the way Rust's Debug output does: quoting strings,
 * list and optional forms, and plain scalars. It also checks that the assertion helpers build
 * failure messages from those forms. assert_eq, assert_that and fail throw an AssertionFailure
 * holding the message and the source location of the failing call, which later tests catch to
 * inspect.
 */
#include "harness/debug_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/assertion.h"

namespace harness {
namespace {

struct QuotedCase {
  std::string input;
  std::string expected;
};

TEST(Quoted, EscapesAsRustDebugDoes) {
  const std::vector<QuotedCase> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"back\\slash", R"("back\\slash")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"tab\tline\ncr\r", R"("tab\tline\ncr\r")"},
      {"\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"next line \xc2\x85", R"("next line \u{85}")"},
      {"c1 \xc2\x9f", R"("c1 \u{9f}")"},
      {"nbsp\xc2\xa0", R"("nbsp\u{a0}")"},
      {"soft\xc2\xadhyphen", R"("soft\u{ad}hyphen")"},
      {"zwj\xe2\x80\x8d", R"("zwj\u{200d}")"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u{2028}para\u{2029}")"},
      {"bom\xef\xbb\xbf", R"("bom\u{feff}")"},
      {"e\xcc\x81", R"("e\u{301}")"},
      {"private\xee\x80\x80", R"("private\u{e000}")"},
      {"nonchar\xef\xbf\xbf", R"("nonchar\u{ffff}")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"replacement \xef\xbf\xbd", "\"replacement \xef\xbf\xbd\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xe6\x97", "\"cut \xef\xbf\xbd\""},
  };
  for (const QuotedCase& row : cases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(harness::quoted(row.input), row.expected);
  }
}

// Items are joined with ", " and each is quoted, so an empty item shows as "" and an empty list as
// [].
TEST(ListForm, QuotesEachItem) {
  EXPECT_EQ(list_form({}), "[]");
  EXPECT_EQ(list_form({"a"}), R"(["a"])");
  EXPECT_EQ(list_form({"a b", "", "x\ny", "q\""}), R"(["a b", "", "x\ny", "q\""])");
}

// Optionals print as Some(value) or None, and bools as true or false. Every string-like type,
// including a string literal, goes through the same quoting.
TEST(DebugForm, ValuesAsEqualityReportsShowThem) {
  EXPECT_EQ(optional_form(3), "Some(3)");
  EXPECT_EQ(optional_form(-1), "Some(-1)");
  EXPECT_EQ(optional_form(std::nullopt), "None");
  EXPECT_EQ(debug_form(std::optional<int>()), "None");
  EXPECT_EQ(debug_form(true), "true");
  EXPECT_EQ(debug_form(false), "false");
  EXPECT_EQ(debug_form(42), "42");
  EXPECT_EQ(debug_form(std::string("a\"b")), R"("a\"b")");
  EXPECT_EQ(debug_form(std::string_view("tab\t")), R"("tab\t")");
  EXPECT_EQ(debug_form("c\\"), R"("c\\")");
}

// The assertion texts the report prints, with the place of the failing call.
TEST(Assertions, FailureTextAndPlace) {
  // Runs the check and returns the AssertionFailure it throws. If nothing is thrown it records a
  // test failure and returns a default object, so the checks after it still run.
  const auto failure_of = [](auto&& check) -> AssertionFailure {
    try {
      check();
    } catch (const AssertionFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "no assertion failure";
    return {};
  };
  // The assert_eq call sits two lines below, and the failure must carry that call's line. Moving
  // these lines apart breaks the expectation.
  const auto expected_line = std::source_location::current().line() + 2;
  const AssertionFailure equal = failure_of(
      [] { assert_eq(std::optional<int>(1), std::optional<int>(0), "msg got code=Some(1)"); });
  // The message is the header, ": " and the caller's message, then the left and right debug forms
  // on their own lines. "right" gets one space less so both values line up.
  EXPECT_EQ(equal.message,
            "assertion `left == right` failed: msg got code=Some(1)\n  left: Some(1)\n right: "
            "Some(0)");
  EXPECT_EQ(equal.location.line(), expected_line);
  EXPECT_STREQ(equal.location.file_name(), "tests/unit/harness/debug_format_test.cpp");

  // With an empty message the header ends at "failed", with no colon.
  EXPECT_EQ(failure_of([] { assert_eq(std::string("a"), std::string("b"), ""); }).message,
            "assertion `left == right` failed\n  left: \"a\"\n right: \"b\"");
  EXPECT_EQ(failure_of([] { assert_that(false, "s.contains(\"x\")"); }).message,
            "assertion failed: s.contains(\"x\")");
  // fail keeps the message as given, without any assertion header.
  EXPECT_EQ(failure_of([] { fail("plain message"); }).message, "plain message");
  EXPECT_NO_THROW(assert_eq(2, 2, "equal"));
  EXPECT_NO_THROW(assert_that(true, "true"));
}

}  // namespace
}  // namespace harness
