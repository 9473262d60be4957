/*
 * Checks the expected-report helpers on fixed inputs. A table of rows asserts that
 * template_pattern's expression matches exactly the texts its placeholders describe: literal text
 * stays literal, repeated {{ID}} and {{SANDBOX}} stand for one text, and numbers stay whole. The
 * failure section of each case is cut from a fixed report holding two failures. The section
 * pattern must pin the case name and the whole message. The pattern rows use '/' paths, so they
 * are built only off Windows.
 */
#include "fault_matrix/expected_report.h"

#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>
#include <string>

namespace fault_matrix {
namespace {

// One template, one text, and whether the template's pattern must match that text whole.
struct PatternRow {
  std::string_view message_template;
  std::string_view text;
  bool matches;
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const PatternRow& row, std::ostream* os) {
  *os << (row.matches ? "matching row" : "non-matching row");
}

class TemplatePatternTest : public ::testing::TestWithParam<PatternRow> {};

// Label scan1 makes ids start with 'scan1-', and /tmp makes sandboxes '/tmp/.tmp' plus six letters
// or digits. The tool path holds a space and parentheses, so {{TOOL}} must be escaped: 'path:
// /opt/kiv 1/kiv' must not match it.
const TemplateContext kContext{"scan1", "/tmp", "/opt/kiv (1)/kiv"};

TEST_P(TemplatePatternTest, MatchesExactlyWhatTheTemplateDescribes) {
  const PatternRow& row = GetParam();
  // The pattern is built from the template for each row, so both a missed match and a spurious one
  // fail the row.
  EXPECT_EQ(matches_whole(std::string(row.text), template_pattern(row.message_template, kContext)),
            row.matches)
      << "template: " << row.message_template << "\ntext: " << row.text;
}

// Rows on POSIX paths; the separator place-holder is the platform's own, so Windows has none
// (the matrix itself runs every template there).
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TemplatePatternTest);
#ifndef _WIN32
// The first row puts regex metacharacters into literal text. '{{ID}} and {{ID}}' rejects 345
// against 346 because both must be the same text. '{{N}}2' rejects '12' because {{N}} takes every
// digit. 'sgnf-12-345' fails because ids must start with kContext's label.
INSTANTIATE_TEST_SUITE_P(
    Rows, TemplatePatternTest,
    ::testing::Values(
        PatternRow{R"(a.b (c) [d] {e} $f ^g |h *i +j ?k \l /m)",
                   R"(a.b (c) [d] {e} $f ^g |h *i +j ?k \l /m)", true},
        PatternRow{"a.b", "aXb", false}, PatternRow{"left\n right", "left\n right", true},
        PatternRow{"code=Some(2)", "code=Some(2) ", false},
        PatternRow{"code=Some(2)", " code=Some(2)", false},
        PatternRow{"{{ID}} and {{ID}}", "scan1-12-345 and scan1-12-345", true},
        PatternRow{"{{ID}} and {{ID}}", "scan1-12-345 and scan1-12-346", false},
        PatternRow{"{{ID}}", "sgnf-12-345", false}, PatternRow{"{{ID}}", "scan1-12-", false},
        PatternRow{"{{ID}}0", "scan1-12-3450", false},  // ids end in a whole number
        PatternRow{"{{SANDBOX}}", "/tmp/.tmpAb3dE9", true},
        PatternRow{"{{SANDBOX}}", "/tmp/.tmpAb3dE", false},
        PatternRow{"{{SANDBOX}}", "/var/.tmpAb3dE9", false},
        PatternRow{"{{SANDBOX}} {{VRK_HOME}}", "/tmp/.tmpAb3dE9 /tmp/.tmpAb3dE9/.vrk", true},
        PatternRow{"{{SANDBOX}} {{VRK_HOME}}", "/tmp/.tmpAb3dE9 /tmp/.tmpXb3dE9/.vrk", false},
        PatternRow{"{{COMMUNE_DROP}}", "/tmp/.tmpAb3dE9/work/.claude/scan1-1-2-commune.md", true},
        PatternRow{"{{SIGNOFF_DROP}}", "/tmp/.tmpAb3dE9/work/.claude/scan1-1-2-commune.md", false},
        PatternRow{"{{CONTEXT}} {{ID}}",
                   "/tmp/.tmpAb3dE9/.vrk/psyches/tracked/agents/scan1-1-2/live_context.md "
                   "scan1-1-2",
                   true},
        PatternRow{"{{CONTEXT}} {{ID}}",
                   "/tmp/.tmpAb3dE9/.vrk/psyches/tracked/agents/scan1-1-2/live_context.md "
                   "scan1-1-3",
                   false},
        PatternRow{"written {{TIME}})", "written 2026-12-15T04:19:17.803300156Z)", true},
        PatternRow{"written {{TIME}})", "written 2026-12-15T04:19:17Z)", false},
        PatternRow{"commune@{{N}} signoff@{{N}}", "commune@63 signoff@9", true},
        PatternRow{"commune@{{N}}", "commune@", false},
        // A number is whole: "12" is one number, not {{N}} twice or {{N}} and a digit.
        PatternRow{"{{N}}{{N}}", "12", false},
        PatternRow{"{{N}}2", "12", false},
        PatternRow{"{{N}}.{{N}}s", "0.25s", true},
        PatternRow{"path: {{TOOL}}", "path: /opt/kiv (1)/kiv", true},
        PatternRow{"path: {{TOOL}}", "path: /opt/kiv 1/kiv", false},
        PatternRow{"[\"{{Q:VRK_HOME}}{{Q:/}}psyches\"]", "[\"/tmp/.tmpAb3dE9/.vrk/psyches\"]",
                   true}));
#endif

// '{{PATH}}' names no placeholder and '{{ID' has no closing braces; both must throw rather than be
// read as literal text.
TEST(TemplatePattern, RefusesUnknownAndUnterminatedPlaceholders) {
  EXPECT_THROW(template_pattern("{{PATH}}", kContext), std::invalid_argument);
  EXPECT_THROW(template_pattern("{{ID", kContext), std::invalid_argument);
}

// Two failed cases in the suite's report format. b_case's message ends in a line break, so its
// section runs into the extra blank lines before the closing failures list.
constexpr std::string_view kTwoFailures =
    "\nrunning 2 tests\ntest a_case ... FAILED\ntest b_case ... FAILED\n\nfailures:\n\n"
    "---- a_case stdout ----\n\nthread 'a_case' panicked at tests/x.cpp:1:2:\nfirst\n\n"
    "---- b_case stdout ----\n\nthread 'b_case' panicked at tests/x.cpp:3:4:\nsecond\nends\n\n"
    "\n\nfailures:\n    a_case\n    b_case\n\ntest result: FAILED. 0 passed; 2 failed\n\n";

// A case name and the section expected for it; nullopt where the report holds no stdout block for
// that name.
struct SectionRow {
  std::string_view case_name;
  std::optional<std::string_view> section;
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const SectionRow& row, std::ostream* os) { *os << "section of " << row.case_name; }

class FailureSectionTest : public ::testing::TestWithParam<SectionRow> {};

TEST_P(FailureSectionTest, CutsOneCaseOutOfTheReport) {
  const SectionRow& row = GetParam();
  const std::optional<std::string> section = failure_section(kTwoFailures, row.case_name);
  // Asserted first, so that section is dereferenced only when both sides hold a value.
  ASSERT_EQ(section.has_value(), row.section.has_value());
  if (row.section) {
    EXPECT_EQ(*section, *row.section);
  }
}

// c_case appears nowhere in the report, so no section is expected for it.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailureSectionTest,
    ::testing::Values(
        SectionRow{"a_case", "\nthread 'a_case' panicked at tests/x.cpp:1:2:\nfirst\n"},
        // A message that ends in a line break keeps it.
        SectionRow{"b_case", "\nthread 'b_case' panicked at tests/x.cpp:3:4:\nsecond\nends\n\n"},
        SectionRow{"c_case", std::nullopt}));

#ifndef _WIN32
// The section matches only with the right case name and the whole message: dropping ' for {{ID}}'
// or naming another case must make the match fail.
TEST(FailureSectionPattern, PinsCaseNameSourceAndWholeMessage) {
  const std::string section =
      "\nthread 'scan_emits_file_drop_event' panicked at suite/file_drop_integration.cpp:187:21:\n"
      "got code=Some(2) for scan1-1-2\n";
  // An empty tool path is enough here, since no template in this test uses {{TOOL}}.
  const TemplateContext context{"scan1", "/tmp", ""};
  EXPECT_TRUE(
      matches_whole(section, failure_section_pattern("scan_emits_file_drop_event",
                                                     "got code=Some(2) for {{ID}}", context)));
  EXPECT_FALSE(matches_whole(
      section, failure_section_pattern("scan_emits_file_drop_event", "got code=Some(2)", context)));
  EXPECT_FALSE(
      matches_whole(section, failure_section_pattern("signoff_listener_exits_zero",
                                                     "got code=Some(2) for {{ID}}", context)));
}
#endif

}  // namespace
}  // namespace fault_matrix
