// A bound on the sandboxes a long run keeps.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "harness/run_events.h"

namespace harness {

/// Keeps at most kKeptPerFault sandboxes for each fault of each case (two failures are one fault
/// when fault_text gives one text for them; passed runs kept under --keep-sandboxes all are one
/// fault of their own). Past that, a run's kept sandboxes are removed as it is reported, and its
/// note says so. At most kMostFaults faults per case are told apart; further ones share a bound.
class SandboxBound {
 public:
  static constexpr std::size_t kKeptPerFault = 5;
  static constexpr std::size_t kMostFaults = 16;

  /// Removes the sandboxes that the record and its failed tries kept past the bound.
  void settle(CaseRecord& record);

 private:
  void settle_try(CaseRecord& record, std::size_t index);

  std::map<std::pair<std::size_t, std::string>, std::size_t> kept_;  // (case, fault) -> runs
  std::map<std::size_t, std::size_t> faults_;                        // case -> faults told apart
};

}  // namespace harness
