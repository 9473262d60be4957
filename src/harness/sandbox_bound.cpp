/*
 * Bounds the kept sandboxes of each case and fault as each run is reported: settle passes every
 * failed try, then the last try, through one counter map, and past the quota the sandboxes are
 * deleted and their notes replaced by one explanation.
 */
#include "harness/sandbox_bound.h"

#include <algorithm>
#include <vector>

#include "harness/fault_text.h"
#include "platform/os.h"

namespace harness {

void SandboxBound::settle(CaseRecord& record) {
  // Earlier tries are counted before the last one, so they take the bound's places first.
  for (CaseRecord& attempt : record.failed_tries) settle_try(attempt, record.key.index);
  settle_try(record, record.key.index);
}

void SandboxBound::settle_try(CaseRecord& record, std::size_t index) {
  const auto kept = std::find_if(record.notes.begin(), record.notes.end(),
                                 [](const CaseNote& note) { return !note.kept_sandbox.empty(); });
  if (kept == record.notes.end()) return;
  const bool failed = record.verdict == Verdict::kFailed;
  // Passed tries get an empty fault text, so every kept pass of a case shares one bound.
  std::string fault = failed ? fault_text(record.message) + '\n' + fault_text(record.note) : "";
  if (!kept_.contains({index, fault})) {
    // A case with many faults: those past the limit share the bound of the empty fault text.
    std::size_t& faults = faults_[index];
    // Only a fault not yet seen uses up one of the case's places; past the limit it goes under a
    // shared key.
    if (faults >= kMostFaults) {
      fault = "\x01others";
    } else {
      ++faults;
    }
  }
  std::size_t& runs = kept_[{index, std::move(fault)}];
  if (runs < kKeptPerFault) {
    ++runs;
    return;
  }
  std::vector<CaseNote> notes;
  for (CaseNote& note : record.notes) {
    if (note.kept_sandbox.empty()) {
      notes.push_back(std::move(note));
      continue;
    }
    platform::remove_tree(platform::path_from_utf8(note.kept_sandbox));
    ++record.sandboxes_removed;
  }
  CaseNote removed;
  removed.headline = "sandbox removed: " + std::to_string(kKeptPerFault) + " runs " +
                     (failed ? "that failed this way" : "that passed") + " kept theirs already";
  removed.failure_only = false;
  notes.push_back(std::move(removed));
  record.notes = std::move(notes);
}

}  // namespace harness
