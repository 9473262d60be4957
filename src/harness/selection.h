// Which catalogue cases a run takes, and how.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/catalogue.h"
#include "harness/options.h"

namespace harness {

struct SelectedCase {
  const CaseDescriptor* descriptor = nullptr;
  bool ignored = false;  // reported as ignored instead of run (after --ignored/--include-ignored)
};

struct Selection {
  std::vector<SelectedCase> cases;  // in catalogue order
  std::size_t filtered_out = 0;     // excluded by filters, skips or --ignored
};

/// libtest's selection: name filters (any may match), then skips (none may match), then the
/// treatment of ignored cases. --exact turns both kinds of match into whole-name equality.
Selection select_cases(Catalogue catalogue, const Options& options);

/// Keeps the n-th case that will run when n mod share.total == share.index, and likewise the n-th
/// ignored case; the others count as filtered out.
void keep_share(Selection& selection, Share share);

/// --bench without --test: every selected case is reported ignored instead of run.
void ignore_all(Selection& selection);

/// The selection's positions in the random order of `seed`: each case's place comes from the seed
/// and its name alone (integer arithmetic only), so one seed gives one order on every platform
/// and a smaller selection keeps the relative order of the cases it still holds.
std::vector<std::size_t> shuffled_order(const Selection& selection, std::uint64_t seed);

}  // namespace harness
