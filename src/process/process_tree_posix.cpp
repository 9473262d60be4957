#include <signal.h>

#include "process/process_tree.h"

namespace process {

void ProcessTree::end() const { ::kill(-leader_, SIGKILL); }

}  // namespace process
