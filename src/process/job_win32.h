// Placing a started child in its job, in a file of its own so a test can link in a stand-in
// that fails as a parent job forbidding nesting makes it fail.
#pragma once

#include <windows.h>

namespace process::detail {

/// AssignProcessToJobObject; false with the thread's last error set when it fails.
bool assign_to_job(HANDLE job, HANDLE process);

}  // namespace process::detail
