/*
 * Runs agent_id_problem over a table of ids. Each accepted id must yield no problem, and each
 * refused one must yield a non-empty explanation. The rows pin the rules: one to 128 characters,
 * no leading dash or dot, no trailing dot, no "..", and no slash, backslash, colon, space, NUL or
 * non-ASCII byte. Reserved device names are refused in any case and with an extension, while names
 * that only begin like one pass.
 */
#include "kiv/agent_id.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace kiv {
namespace {

struct IdCase {
  const char* name;
  std::string id;
  bool accepted;
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const IdCase& row, std::ostream* os) { *os << row.name; }

class AgentIdTest : public testing::TestWithParam<IdCase> {};

TEST_P(AgentIdTest, AcceptsOnlySafeIds) {
  const auto problem = agent_id_problem(GetParam().id);
  if (GetParam().accepted) {
    // gtest builds the streamed message only when the expectation fails, which is exactly when
    // problem holds a value, so the dereference prints the unexpected reason.
    EXPECT_FALSE(problem.has_value()) << *problem;
  } else {
    ASSERT_TRUE(problem.has_value());
    EXPECT_FALSE(problem->empty());
  }
}

// The NUL row passes its length, 3, because the literal alone would end the string at the NUL and
// test just "a". The 128 and 129 rows sit on either side of the length limit.
INSTANTIATE_TEST_SUITE_P(
    Ids, AgentIdTest,
    testing::Values(IdCase{"suite_form", "scan1-12345-1765770000123456789", true},
                    IdCase{"short", "scan1-1-2", true}, IdCase{"one_char", "a", true},
                    IdCase{"inner_dot_and_underscore", "a.b_c", true},
                    IdCase{"max_length", std::string(128, 'x'), true}, IdCase{"empty", "", false},
                    IdCase{"dot", ".", false}, IdCase{"dot_dot", "..", false},
                    IdCase{"slash", "a/b", false}, IdCase{"backslash", "a\\b", false},
                    IdCase{"inner_dot_dot", "a..b", false}, IdCase{"leading_dash", "-x", false},
                    IdCase{"leading_dot", ".x", false},
                    IdCase{"too_long", std::string(129, 'x'), false},
                    IdCase{"non_ascii", "agent-\xC3\xA9", false}, IdCase{"space", "a b", false},
                    IdCase{"colon", "c:x", false}, IdCase{"nul", std::string("a\0b", 3), false},
                    IdCase{"trailing_dot", "agent.", false}, IdCase{"device_name", "con", false},
                    IdCase{"device_with_extension", "NUL.md", false},
                    IdCase{"numbered_device", "Com7", false},
                    IdCase{"device_prefix_is_fine", "console-1-2", true},
                    IdCase{"com_without_digit_is_fine", "comx", true}),
    [](const testing::TestParamInfo<IdCase>& param_info) {
      // gtest uses this as the test name suffix, so each row name must be unique and made of
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace kiv
