#include "harness/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample_catalogue.h"

namespace harness {
namespace {

// Selected names, an "(ignored)" mark on those reported without running, and the count left out.
std::string select(const std::vector<std::string>& args) {
  const Selection selection =
      select_cases(harness_test::passing_catalogue(), parse_options(args, {}));
  std::string text;
  for (const SelectedCase& selected : selection.cases) {
    text += std::string(selected.descriptor->name) + (selected.ignored ? "(ignored) " : " ");
  }
  return text + "| " + std::to_string(selection.filtered_out);
}

struct SelectionCase {
  std::vector<std::string> args;
  std::string expected;
};

TEST(SelectCases, FiltersSkipsAndIgnored) {
  const std::string all_active =
      "alpha_prints alpha_quick beta_equal beta_sleeps gamma_contains gamma_plain ";
  const std::string all_ignored =
      "slow::delta_long(ignored) slow::delta_network(ignored) slow::epsilon_order(ignored) "
      "slow::epsilon_platform(ignored) ";
  const std::string ignored_run =
      "slow::delta_long slow::delta_network slow::epsilon_order slow::epsilon_platform ";
  const std::vector<SelectionCase> cases = {
      {{}, all_active + all_ignored + "| 0"},
      {{"alpha"}, "alpha_prints alpha_quick | 8"},
      {{"alpha", "slow::delta"},
       "alpha_prints alpha_quick slow::delta_long(ignored) slow::delta_network(ignored) | 6"},
      {{"nomatch"}, "| 10"},
      {{"--exact", "alpha_quick"}, "alpha_quick | 9"},
      {{"--exact", "alpha"}, "| 10"},
      {{"--exact", "delta_long", "slow::delta_long"}, "slow::delta_long(ignored) | 9"},
      {{"--skip", "beta"},
       "alpha_prints alpha_quick gamma_contains gamma_plain " + all_ignored + "| 2"},
      {{"--skip", "beta", "--skip", "slow"},
       "alpha_prints alpha_quick gamma_contains gamma_plain | 6"},
      {{"--skip", "alpha", "--exact"}, all_active + all_ignored + "| 0"},
      {{"--skip", "alpha_quick", "--exact"},
       "alpha_prints beta_equal beta_sleeps gamma_contains gamma_plain " + all_ignored + "| 1"},
      {{"alpha", "--skip", "prints"}, "alpha_quick | 9"},
      {{"--ignored"}, ignored_run + "| 6"},
      {{"slow", "--ignored"}, ignored_run + "| 6"},
      {{"alpha", "--ignored"}, "| 10"},
      {{"--ignored", "--skip", "epsilon"}, "slow::delta_long slow::delta_network | 8"},
      {{"--include-ignored"}, all_active + ignored_run + "| 0"},
      {{"--include-ignored", "delta"}, "slow::delta_long slow::delta_network | 8"},
      {{""}, all_active + all_ignored + "| 0"},
  };
  for (const SelectionCase& row : cases) {
    std::string line;
    for (const auto& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(select(row.args), row.expected);
  }
}

}  // namespace
}  // namespace harness
