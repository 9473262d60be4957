// When the child cannot be placed in its job (a parent job that forbids nesting), the run must
// fail at once and leave nothing behind, not wait on a suspended child the job cannot end.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <vector>

#include "platform/os.h"
#include "process/job_win32.h"
#include "process/process.h"

namespace process {

// Stands in for the real one (src/process/job_win32.cpp), which the linker then leaves out.
bool detail::assign_to_job(HANDLE, HANDLE) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

namespace {

// Processes this one started that still exist.
std::vector<DWORD> own_children() {
  std::vector<DWORD> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return children;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId()) {
      children.push_back(entry.th32ProcessID);
    }
  }
  ::CloseHandle(snapshot);
  return children;
}

TEST(RunWithoutAJob, FailsTheStartAndEndsTheSuspendedChild) {
  Command command(platform::path_from_utf8(CHILD_HELPER_PATH));
  command.arg("forever").timeout(Timeout{120, 0});
  const auto start = std::chrono::steady_clock::now();
  const platform::OsResult<RunResult> result = run_to_completion(command);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ERROR_ACCESS_DENIED) << platform::debug_string(result.error());
  // Far below the time-out: the run did not wait for the child.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_EQ(own_children(), std::vector<DWORD>{});
}

}  // namespace
}  // namespace process
