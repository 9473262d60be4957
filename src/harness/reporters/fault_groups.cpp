#include "harness/reporters/fault_groups.h"

#include <algorithm>

#include "harness/fault_text.h"

namespace harness {

void FaultGroups::add(const CaseRecord& failure) {
  ++total_;
  std::string fault = fault_text(failure.message) + '\n' + fault_text(failure.note);
  const auto found = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const Group& group) { return group.fault == fault; });
  if (found != groups_.end()) {
    ++found->count;
  } else if (groups_.size() < kMostGroups) {
    Group& group = groups_.emplace_back(Group{std::move(fault), 1, failure});
    // Only its text is shown: what else it holds need not stay for the rest of the run.
    group.first.tool_runs.clear();
    group.first.failed_tries.clear();
  } else {
    ++unlisted_;
  }
}

}  // namespace harness
