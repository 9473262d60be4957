// What a child leaves running after it ends (POSIX): processes that started from it and outlived
// it, in its process group or not (a daemon in a session of its own).
//
// This process becomes a child subreaper, so every orphan among a child's descendants comes to
// it instead of to init, onto the main thread's list of children. Once a child has ended, all
// that still runs of its tree is therefore either such an orphan or a descendant of one. An
// orphan in the child's process group is the child's. Another is the child's when the child's
// run is the only listed one that could have started it: a run whose leader started no later
// than the orphan and whose environment changes the orphan still carries (a case's sandbox is
// in each of its kiv's). An orphan that could also be another live run's is left to that run's
// end; one that changed its environment after another run started may stay unnamed.
#pragma once

#include <vector>

#include "process/process.h"
#include "process/run_ledger.h"

namespace process::detail {

/// Makes this process the reaper of its descendants' orphans; once, at the first call.
void adopt_orphans();

/// Called once `tree`'s leader has ended and before it is reaped, with `tree` still listed in
/// `registry`: ends every process left of it, reaps those that became our children, and returns
/// the ones that still ran (those in the leader's group only when `name_group`). Cheap when this
/// process has no child it did not start itself.
std::vector<LeftProcess> end_left_behind(RunLedger& registry, const ProcessTree& tree,
                                         bool name_group);

}  // namespace process::detail
