#include "harness/selection.h"

#include <algorithm>

namespace harness {

Selection select_cases(Catalogue catalogue, const Options& options) {
  const auto matches = [&options](std::string_view name, const std::string& pattern) {
    return options.exact ? name == pattern : name.find(pattern) != std::string_view::npos;
  };
  Selection selection;
  for (const CaseDescriptor* descriptor : catalogue) {
    const std::string_view name = descriptor->name;
    const auto matched_by = [&](const std::vector<std::string>& patterns) {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& pattern) { return matches(name, pattern); });
    };
    const bool wanted = (options.filters.empty() || matched_by(options.filters)) &&
                        !matched_by(options.skips) &&
                        (options.run_ignored != RunIgnored::kOnly || descriptor->ignore);
    if (!wanted) {
      ++selection.filtered_out;
      continue;
    }
    const bool ignored = options.run_ignored == RunIgnored::kNo && descriptor->ignore;
    selection.cases.push_back(SelectedCase{descriptor, ignored});
  }
  return selection;
}

void keep_share(Selection& selection, Share share) {
  // Cases that will run are shared out on their own, so every share gets its part of the work;
  // the ignored ones, reported once each, take a round of their own.
  std::vector<SelectedCase> kept;
  std::size_t runnable = 0;
  std::size_t ignored = 0;
  for (const SelectedCase& selected : selection.cases) {
    std::size_t& position = selected.ignored ? ignored : runnable;
    if (position++ % share.total == share.index) kept.push_back(selected);
  }
  selection.filtered_out += selection.cases.size() - kept.size();
  selection.cases = std::move(kept);
}

void ignore_all(Selection& selection) {
  for (SelectedCase& selected : selection.cases) selected.ignored = true;
}

}  // namespace harness
