// Texts that every report format shares.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "harness/run_events.h"

namespace harness {

/// The case's own notes, each as "note: HEADLINE" and its details on lines indented by six
/// spaces ("      command: ..."), the duration last; empty without notes. A detail's further
/// lines are indented by eight spaces.
std::string notes_text(const CaseRecord& record);

/// True when a note of the case asks for a warning (what kiv left running): a passed case's
/// reports then carry its notes as well.
bool has_warning(const CaseRecord& record);

/// A case's whole text as the reports show it: its output, its notes, then "note: NOTE" when the
/// harness added a verdict of its own.
std::string failure_text(const CaseRecord& record);

/// "note: ran beside it: NAME (failed), NAME (passed)" and a line break, naming the runs that
/// overlapped the record's run (with `stress`, each with its run number: "NAME run 3 (failed)"),
/// and how many more there were; empty when there were none.
std::string beside_text(const CaseRecord& record, bool stress);

/// The line that titles a failure: the first line of the harness's note if there is one, else
/// of the failure's message.
std::string_view failure_title(const CaseRecord& record);

/// Every try of a run that was tried more than once, each as "try 1 of 3 failed after 0.512 s:"
/// and its text (a flaky run ends with "try 2 of 2 passed after 0.101 s"); the text alone for a
/// run tried once.
std::string tries_text(const CaseRecord& run);

/// Seconds as Rust prints an f64 from Duration::as_secs_f64: the shortest decimal that reads
/// back the same, without exponent ("0", "0.2", "0.000011081").
std::string decimal_seconds(std::chrono::nanoseconds duration);

}  // namespace harness
