/*
 * Ends the child's tree by sending SIGKILL to its process group.
 */
#include <signal.h>

#include "process/process_tree.h"

namespace process {

void ProcessTree::end() const { ::kill(-id_.group, SIGKILL); }

}  // namespace process
