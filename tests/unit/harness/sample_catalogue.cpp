/*
 * Builds two ten-entry catalogues at compile time: six active cases followed by four ignored
 * slow:: cases, with both catalogues pointing at the same ignored descriptors. The failing build
 * swaps three passing functions for ones that fail through the assertion helpers at source
 * locations captured once at namespace scope. failure_place turns those same locations into
 * "LINE:COLUMN" so tests can predict the report's text.
 */
#include "sample_catalogue.h"

#include <array>
#include <optional>
#include <source_location>

#include "harness/assertion.h"

namespace harness_test {
namespace {

using harness::CaseDescriptor;
using harness::CaseResult;

// The locations are captured here rather than inside each case, so they are fixed values that both
// the assertion and failure_place read.
constexpr std::source_location kBetaEqualAt = std::source_location::current();
constexpr std::source_location kGammaContainsAt = std::source_location::current();
constexpr std::source_location kGammaPlainAt = std::source_location::current();

CaseResult passes(harness::CaseContext& /*context*/) { return {}; }

CaseResult beta_equal_fails(harness::CaseContext& /*context*/) {
  harness::assert_eq(std::optional<int>(1), std::optional<int>(0), "msg got code=Some(1)",
                     kBetaEqualAt);
  return {};
}

CaseResult gamma_contains_fails(harness::CaseContext& /*context*/) {
  const std::string s = "abc";
  harness::assert_that(s.find('x') != std::string::npos, "s.contains(\"x\")", kGammaContainsAt);
  return {};
}

CaseResult gamma_plain_fails(harness::CaseContext& /*context*/) {
  harness::fail("plain message", kGammaPlainAt);
}

constexpr CaseDescriptor active(std::string_view name, harness::CaseFunction function) {
  CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_file = "tests/suite.cpp";
  descriptor.function = function;
  return descriptor;
}

// Ignored entries reuse passes, so a run that selects them anyway with --ignored or
// --include-ignored sees them succeed.
constexpr CaseDescriptor ignored(std::string_view name, std::string_view reason) {
  CaseDescriptor descriptor = active(name, passes);
  descriptor.ignore = true;
  descriptor.ignore_reason = reason;
  return descriptor;
}

constexpr std::array kIgnoredCases{
    ignored("slow::delta_long", "takes ten minutes"),
    ignored("slow::delta_network", "needs a network share"),
    ignored("slow::epsilon_order", "known bug: output order differs"),
    ignored("slow::epsilon_platform", "platform not supported"),
};

constexpr std::array kPassingCases{
    active("alpha_prints", passes), active("alpha_quick", passes),    active("beta_equal", passes),
    active("beta_sleeps", passes),  active("gamma_contains", passes), active("gamma_plain", passes),
};

constexpr std::array kFailingCases{
    active("alpha_prints", passes),
    active("alpha_quick", passes),
    active("beta_equal", beta_equal_fails),
    active("beta_sleeps", passes),
    active("gamma_contains", gamma_contains_fails),
    active("gamma_plain", gamma_plain_fails),
};

// Both catalogues list their own six active cases in order, then the shared four ignored ones. The
// pointers stay valid because every array passed in or read here has static storage.
constexpr std::array<const CaseDescriptor*, 10> pointers(
    const std::array<CaseDescriptor, 6>& active_cases) {
  return {&active_cases[0],  &active_cases[1], &active_cases[2],  &active_cases[3],
          &active_cases[4],  &active_cases[5], &kIgnoredCases[0], &kIgnoredCases[1],
          &kIgnoredCases[2], &kIgnoredCases[3]};
}

constexpr auto kPassingCatalogue = pointers(kPassingCases);
constexpr auto kFailingCatalogue = pointers(kFailingCases);

std::string place(const std::source_location& location) {
  return std::to_string(location.line()) + ":" + std::to_string(location.column());
}

}  // namespace

harness::Catalogue passing_catalogue() { return kPassingCatalogue; }

harness::Catalogue failing_catalogue() { return kFailingCatalogue; }

// Any name other than the two checked falls through to gamma_plain's location, including names of
// cases that never fail.
std::string failure_place(std::string_view case_name) {
  if (case_name == "beta_equal") return place(kBetaEqualAt);
  if (case_name == "gamma_contains") return place(kGammaContainsAt);
  return place(kGammaPlainAt);
}

}  // namespace harness_test
