/*
 * Records which runs overlapped in time with a run that failed or failed a try, and decides when
 * each ended record may be reported. dispatched() stamps each run's start in in_flight_. ended()
 * removes the run from in_flight_, matches it against remembered spans and held records, and then
 * either holds it back or returns it. release_all() flushes whatever is still held back.
 */
#include "harness/overlap.h"

#include <algorithm>
#include <utility>

namespace harness {
namespace {

bool overlaps(std::chrono::steady_clock::time_point a_began,
              std::chrono::steady_clock::time_point a_ended,
              std::chrono::steady_clock::time_point b_began,
              std::chrono::steady_clock::time_point b_ended) {
  // The test treats spans as half-open, so spans that only touch do not overlap: [0,5) and [5,9)
  // give 0<9 but not 5<5, so the result is false.
  return a_began < b_ended && b_began < a_ended;
}

}  // namespace

void OverlapTracker::dispatched(const RunKey& key, const CaseDescriptor* /*descriptor*/) {
  // forget_old() compares ended spans against this dispatch time. If the run id is already
  // present, emplace keeps the first time.
  in_flight_.emplace(key.run, Clock::now());
}

void OverlapTracker::add_beside(CaseRecord& record, const Span& other) {
  // Past kMostBeside entries only a count is kept, so the 13th overlapping run and every later one
  // raise overlapped_dropped.
  if (record.overlapped.size() < kMostBeside) {
    record.overlapped.push_back(CaseRecord::Beside{other.key, other.descriptor, other.verdict});
  } else {
    ++record.overlapped_dropped;
  }
}

std::vector<CaseRecord> OverlapTracker::ended(CaseRecord record) {
  in_flight_.erase(record.key.run);
  // The run's time: from its first try's start to its last try's end.
  Span span{.key = record.key,
            .descriptor = record.descriptor,
            .began = record.failed_tries.empty() ? record.began : record.failed_tries.front().began,
            .ended = record.began + record.duration,
            .verdict = record.verdict};
  // A run that failed, or failed a try before it passed.
  const bool watched = record.fails_run || !record.failed_tries.empty();
  std::vector<CaseRecord> ready;
  if (watched) {
    for (const Span& other : ended_) {
      if (overlaps(span.began, span.ended, other.began, other.ended)) add_beside(record, other);
    }
  }
  // A held record learns here of runs ending after it, since those runs were not yet in ended_
  // when the held record was checked. This record's span is credited to a held record only when
  // the held record was waiting on it.
  for (auto held = held_.begin(); held != held_.end();) {
    const auto waited = std::find(held->waiting.begin(), held->waiting.end(), span.key.run);
    if (waited != held->waiting.end()) {
      held->waiting.erase(waited);
      if (overlaps(held->span.began, held->span.ended, span.began, span.ended)) {
        add_beside(held->record, span);
      }
    }
    ++held;
  }
  // This run is already gone from in_flight_, so waiting lists exactly the runs still running.
  // With none running, nothing later can overlap, and the record goes out at once.
  if (watched && !in_flight_.empty()) {
    Held held{.record = std::move(record), .span = span, .waiting = {}};
    for (const auto& [run, at] : in_flight_) held.waiting.push_back(run);
    held_.push_back(std::move(held));
  } else {
    ready.push_back(std::move(record));
  }
  // Held records whose last awaited run was this one are released after this run's own record.
  for (auto held = held_.begin(); held != held_.end();) {
    if (held->waiting.empty()) {
      ready.push_back(std::move(held->record));
      held = held_.erase(held);
    } else {
      ++held;
    }
  }
  ended_.push_back(span);
  forget_old();
  return ready;
}

std::vector<CaseRecord> OverlapTracker::release_all() {
  std::vector<CaseRecord> ready;
  for (Held& held : held_) ready.push_back(std::move(held.record));
  held_.clear();
  return ready;
}

// A run that ended before every run in flight was dispatched can overlap no run still to end.
void OverlapTracker::forget_old() {
  Clock::time_point earliest = Clock::now();
  for (const auto& [run, at] : in_flight_) earliest = std::min(earliest, at);
  // The kMostRemembered cap bounds memory even while one old run stays in flight and holds
  // earliest back.
  while (!ended_.empty() && (ended_.front().ended < earliest || ended_.size() > kMostRemembered)) {
    ended_.pop_front();
  }
}

}  // namespace harness
