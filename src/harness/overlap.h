// Which runs ran beside a failed run, for a run of more than one worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <vector>

#include "harness/run_events.h"

namespace harness {

/// Fed on the executor's thread with each run as it is dispatched and as it ends. A run that
/// failed the run (or failed a try) is held back until every run in flight when it ended has
/// ended too; it then carries each run whose time overlapped its own (at most kMostBeside, the
/// rest counted), with its verdict. Other runs pass straight through. Memory holds
/// the runs in flight, the failed runs held back and the ended runs that could still overlap a
/// run in flight, at most kMostRemembered of those.
class OverlapTracker {
 public:
  static constexpr std::size_t kMostBeside = 12;
  static constexpr std::size_t kMostRemembered = 4096;

  /// A run was handed to a worker.
  void dispatched(const RunKey& key, const CaseDescriptor* descriptor);
  /// A dispatched run ended: the records now ready to report, in order (this one, unless held
  /// back, then those held back that waited only for it).
  std::vector<CaseRecord> ended(CaseRecord record);
  /// Whatever is still held back (after the last run, or when the run ends early).
  std::vector<CaseRecord> release_all();

 private:
  using Clock = std::chrono::steady_clock;
  struct Span {
    RunKey key{};
    const CaseDescriptor* descriptor = nullptr;
    Clock::time_point began{};
    Clock::time_point ended{};
    Verdict verdict = Verdict::kOk;
  };
  struct Held {
    CaseRecord record;
    Span span;
    std::vector<std::size_t> waiting;  // run ids still in flight when it ended
  };
  static void add_beside(CaseRecord& record, const Span& other);
  void forget_old();

  std::map<std::size_t, Clock::time_point> in_flight_;  // run id -> when it was dispatched
  std::deque<Span> ended_;
  std::vector<Held> held_;
};

}  // namespace harness
