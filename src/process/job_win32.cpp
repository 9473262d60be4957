/*
 * Holds only the job assignment, reporting whether Windows accepted it.
 */
#include "process/job_win32.h"

namespace process::detail {

bool assign_to_job(HANDLE job, HANDLE process) {
  return ::AssignProcessToJobObject(job, process) != FALSE;
}

}  // namespace process::detail
