#include "harness/selection.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

namespace {

// FNV-1a over the name's bytes.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

// SplitMix64's finaliser: every bit of the input reaches every bit of the output.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

}  // namespace

std::vector<std::size_t> shuffled_order(const Selection& selection, std::uint64_t seed) {
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
  keyed.reserve(selection.cases.size());
  for (std::size_t i = 0; i < selection.cases.size(); ++i) {
    keyed.emplace_back(mix(mix(seed) ^ name_hash(selection.cases[i].descriptor->name)), i);
  }
  // Names are unique, so ties between keys fall back to selection order.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const auto& [key, index] : keyed) order.push_back(index);
  return order;
}

}  // namespace harness
