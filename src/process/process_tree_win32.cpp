// The job a child's tree lives in. The child is placed in it while still suspended, so nothing it
// starts can escape; the job is closed with its last handle, which ends the tree however the
// suite ends.
#include <windows.h>

#include "process/job_win32.h"
#include "process/process_tree.h"

namespace process {

void ProcessTree::end() const {
  // Both: a child not (yet) in the job is not reached by the job's end. Exit code 1 as at the
  // time-out.
  ::TerminateJobObject(static_cast<HANDLE>(id_.job), 1);
  ::TerminateProcess(static_cast<HANDLE>(id_.child), 1);
}

namespace detail {

HANDLE make_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(job);
    ::SetLastError(error);
    return nullptr;
  }
  return job;
}

}  // namespace detail
}  // namespace process
