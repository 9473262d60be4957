// One case's failed runs grouped by fault, in memory that does not grow with their number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "harness/run_events.h"

namespace harness {

/// Two failures are one fault when fault_text gives one text for their message and the harness's
/// note. Groups keep the order they first came in; at most kMostGroups are kept, each with its
/// count and its first failure in full, and failures of a fault past them are only counted.
class FaultGroups {
 public:
  static constexpr std::size_t kMostGroups = 16;

  struct Group {
    std::string fault;  // the masked text the group's failures share
    std::size_t count = 0;
    CaseRecord first;
  };

  /// Adds a failure: the record whose text the report shows (a failed try for a flaky run).
  void add(const CaseRecord& failure);

  const std::vector<Group>& groups() const { return groups_; }
  /// Failures of faults past the kept groups.
  std::size_t unlisted() const { return unlisted_; }
  std::size_t total() const { return total_; }

 private:
  std::vector<Group> groups_;
  std::size_t unlisted_ = 0;
  std::size_t total_ = 0;
};

}  // namespace harness
