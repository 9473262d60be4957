// Windows: the suite killed outright (TerminateProcess, as a CI job's hard stop does) while two
// cases wait on a listener that never ends. Each kiv is in a kill-on-close job whose only handle
// the suite holds, so closing it with the suite ends every kiv; the suite's watchdog then removes
// the sandboxes.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_matrix/tool_records.h"
#include "platform/os.h"

#ifndef FAULTY_SUITE_PATH
#error "FAULTY_SUITE_PATH must name the suite built against faulty_kiv"
#endif

namespace fault_matrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartBound = std::chrono::seconds(60);
constexpr DWORD kEndBoundMillis = 10'000;

// Sets a variable of this process for the lifetime of the object (the suite inherits it).
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

std::size_t listener_runs(const fs::path& records) {
  std::size_t count = 0;
  for (const ToolRecord& record : read_tool_records(records)) {
    if (record.has_arg("listen")) ++count;
  }
  return count;
}

std::vector<std::string> entries_of(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    names.push_back(platform::path_text(entry.path().filename()));
  }
  return names;
}

TEST(SuiteKilledOutright, EndsEveryKivAndLeavesNoSandbox) {
  const ScratchDir scratch;
  const fs::path temp = scratch.subdir("temp");
  const fs::path records = scratch.subdir("records");
  const ScopedVariable tmp(L"TMP", temp.wstring());
  const ScopedVariable fault(L"KIV_FAULT", L"listen_never_ends");
  const ScopedVariable record(L"KIV_ENV_RECORD", records.wstring());
  const ScopedVariable tool(L"KIV_EXECUTABLE", L"");

  std::wstring command_line =
      L"\"" + platform::path_from_utf8(FAULTY_SUITE_PATH).wstring() + L"\" --test-threads 2";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
      << ::GetLastError();
  ::CloseHandle(info.hThread);

  const auto start_bound = Clock::now() + kStartBound;
  while (listener_runs(records) < 2 && Clock::now() < start_bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::size_t started = listener_runs(records);
  const std::vector<std::string> sandboxes = entries_of(temp);
  ::TerminateProcess(info.hProcess, 9);
  ::WaitForSingleObject(info.hProcess, kEndBoundMillis);
  ::CloseHandle(info.hProcess);
  ASSERT_EQ(started, 2u) << "the two listener cases did not start";

  for (const ToolRecord& run : read_tool_records(records)) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, run.pid);
    if (process == nullptr) continue;  // gone already
    EXPECT_EQ(::WaitForSingleObject(process, kEndBoundMillis), WAIT_OBJECT_0)
        << "kiv " << run.pid << " outlived the suite";
    ::CloseHandle(process);
  }
  EXPECT_FALSE(sandboxes.empty()) << "no sandbox to remove";
  const auto gone_bound = Clock::now() + std::chrono::milliseconds(kEndBoundMillis);
  while (!entries_of(temp).empty() && Clock::now() < gone_bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(entries_of(temp), std::vector<std::string>{}) << "left in the temporary directory";
}

}  // namespace
}  // namespace fault_matrix
