/*
 * Tests select_cases and keep_share by flattening a Selection into one line: names in order, an
 * "(ignored)" mark on cases reported without running, then the filtered-out count. The filter
 * table parses each row's arguments against the ten-case passing catalogue. The sharing test
 * builds a small interleaved catalogue to show how runnable and ignored cases are dealt out.
 */
#include "harness/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sample_catalogue.h"

namespace harness {
namespace {

// Selected names, an "(ignored)" mark on those reported without running, and the count left out.
std::string describe(const Selection& selection) {
  std::string text;
  for (const SelectedCase& selected : selection.cases) {
    // Every name is followed by a space, so an empty selection prints just "| N" and a non-empty
    // one has a space before the bar.
    text += std::string(selected.descriptor->name) + (selected.ignored ? "(ignored) " : " ");
  }
  return text + "| " + std::to_string(selection.filtered_out);
}

std::string select(const std::vector<std::string>& args) {
  return describe(select_cases(harness_test::passing_catalogue(), parse_options(args, {})));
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
  // Reading the rows: filters match substrings unless --exact, which also makes --skip exact;
  // several filters are ORed; each --skip removes its matches; --ignored keeps only ignored cases
  // and runs them, so their mark goes; --include-ignored runs both kinds; an empty filter matches
  // everything.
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

// A catalogue whose ignored cases interleave with the others: a b(i) c d(i) e f(i).
Selection interleaved() {
  // Static so that the pointers in kCatalogue, and in the Selection returned, stay valid after the
  // call. Odd positions (b, d, f) are ignored.
  static const std::array<CaseDescriptor, 6> kCases = [] {
    std::array<CaseDescriptor, 6> cases;
    const std::array<std::string_view, 6> names = {"a", "b", "c", "d", "e", "f"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
      cases[i].name = names[i];
      cases[i].ignore = i % 2 == 1;
    }
    return cases;
  }();
  static const std::array<const CaseDescriptor*, 6> kCatalogue = {
      &kCases[0], &kCases[1], &kCases[2], &kCases[3], &kCases[4], &kCases[5]};
  return select_cases(kCatalogue, parse_options({}, {}));
}

// Only cases that will run count in the round robin, so each share gets its part of the work;
// the ignored ones go round on their own, each reported by exactly one share.
TEST(KeepShare, SharesOutRunnableAndIgnoredCasesSeparately) {
  struct Row {
    Share share;
    std::string expected;
  };
  // Runnable a, c, e and ignored b, d, f are dealt separately: share i of n keeps positions i,
  // i+n, … of each group. So 0 of 2 keeps a, e and b, f, filtering c and d out (2). Share 3 of 4
  // finds no fourth entry in either group and filters all six.
  const std::vector<Row> rows = {
      {{0, 1}, "a b(ignored) c d(ignored) e f(ignored) | 0"},
      {{0, 2}, "a b(ignored) e f(ignored) | 2"},
      {{1, 2}, "c d(ignored) | 4"},
      {{0, 3}, "a b(ignored) | 4"},
      {{1, 3}, "c d(ignored) | 4"},
      {{2, 3}, "e f(ignored) | 4"},
      {{3, 4}, "| 6"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.share.index) + " of " + std::to_string(row.share.total));
    // Each row gets a fresh selection because keep_share changes the one it is given.
    Selection selection = interleaved();
    keep_share(selection, row.share);
    EXPECT_EQ(describe(selection), row.expected);
  }
}

}  // namespace
}  // namespace harness
