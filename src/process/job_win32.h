// The kill-on-close job a child's tree lives in (process_tree_win32.cpp), and placing a started
// child in it (job_win32.cpp, a file of its own so a test can link in a stand-in that fails as a
// parent job forbidding nesting makes it fail).
#pragma once

#include <windows.h>

namespace process::detail {

/// A new job that ends every process in it when its last handle closes; null with the thread's
/// last error set when it cannot be made.
HANDLE make_job();

/// AssignProcessToJobObject; false with the thread's last error set when it fails.
bool assign_to_job(HANDLE job, HANDLE process);

}  // namespace process::detail
