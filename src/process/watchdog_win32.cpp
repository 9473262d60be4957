// Windows: each child's kill-on-close job ends its tree when the suite's last handle to it closes,
// however the suite ends; what is left is the sandboxes. For those the suite starts a small
// program of its own (watchdog_main_win32.cpp, beside the suite's executable) and tells it each
// directory owned or disowned through a pipe. The pipe breaks when the suite's process ends,
// however it ended; the watchdog then removes what is still listed.
// The suite's end of the pipe never waits (PIPE_NOWAIT): a watchdog that does not keep up is
// ended and the run goes on, with one warning line.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "process/unique_handle_win32.h"
#include "process/watchdog.h"
#include "process/watchdog_win32.h"

namespace process {
namespace {

using detail::UniqueHandle;

// How long the suite's end waits for the watchdog to end.
constexpr DWORD kEndWaitMillis = 2000;
constexpr DWORD kPipeBytes = 1 << 20;

std::string message(char kind, const std::filesystem::path& directory) {
  const std::wstring& wide = directory.native();
  const auto length = static_cast<std::uint32_t>(wide.size() * sizeof(wchar_t));
  std::string bytes(1, kind);
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes.append(reinterpret_cast<const char*>(wide.data()), length);
  return bytes;
}

// Starts `program` with `pipe_read` as its only inherited handle and no standard streams, so it
// holds none of the suite's pipes (CTest waits for those), outside the suite's job when allowed.
HANDLE start_watchdog(const std::filesystem::path& program, HANDLE pipe_read) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<std::max_align_t> storage(size / sizeof(std::max_align_t) + 1);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
  HANDLE inherited[1] = {pipe_read};
  HANDLE process = nullptr;
  if (::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.lpAttributeList = list;
    std::wstring line = L"\"" + program.native() + L"\" " +
                        std::to_wstring(reinterpret_cast<std::uintptr_t>(pipe_read));
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    for (const DWORD extra : {DWORD{CREATE_BREAKAWAY_FROM_JOB}, DWORD{0}}) {
      PROCESS_INFORMATION started{};
      if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | extra,
                           nullptr, nullptr, &info.StartupInfo, &started)) {
        ::CloseHandle(started.hThread);
        process = started.hProcess;
        break;
      }
    }
  }
  ::DeleteProcThreadAttributeList(list);
  return process;
}

}  // namespace

struct Watchdog::State {
  UniqueHandle process;
  UniqueHandle pipe;  // the suite's end; empty once the watchdog is gone or was never started
  std::function<void(std::string_view)> warn;

  // Called with the ledger's lock held: never waits.
  void send(const std::string& bytes) noexcept {
    if (!pipe.valid()) return;
    DWORD put = 0;
    const BOOL wrote =
        ::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    if (wrote && put == bytes.size()) return;
    drop(static_cast<bool>(wrote));
  }

  // Gives up on the watchdog: a `stalled` one is ended first, before the broken pipe would have
  // it remove the sandboxes of a run that goes on.
  void drop(bool stalled) noexcept {
    if (stalled) {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), kEndWaitMillis);
    }
    pipe.reset();
    if (!warn) return;
    try {
      warn("warning: the suite's watchdog (pid " + std::to_string(::GetProcessId(process.get())) +
           ") " + (stalled ? "stopped taking messages and was ended" : "has ended") +
           ": should the suite be killed outright now, its sandboxes stay behind");
    } catch (...) {
    }
  }
};

Watchdog::Watchdog(RunLedger& ledger, std::function<void(std::string_view)> warn)
    : ledger_(ledger), state_(std::make_unique<State>()) {
  state_->warn = std::move(warn);
  const auto self = platform::current_executable();
  if (!self.ok()) return;
  const std::filesystem::path program = self.value().parent_path() / kWatchdogProgram;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, kPipeBytes)) return;
  const UniqueHandle read_owned(read_end);
  UniqueHandle write_owned(write_end);
  DWORD no_wait = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0) ||
      !::SetNamedPipeHandleState(write_end, &no_wait, nullptr, nullptr)) {
    return;
  }
  HANDLE process = start_watchdog(program, read_end);
  if (process == nullptr) return;
  state_->process = UniqueHandle(process);
  state_->pipe = std::move(write_owned);
  ledger_.set_own_helper(static_cast<int>(::GetProcessId(process)));
  ledger_.set_listener(this);
}

Watchdog::~Watchdog() {
  if (!state_->process.valid()) return;
  ledger_.set_listener(nullptr);
  state_->pipe.reset();
  if (::WaitForSingleObject(state_->process.get(), kEndWaitMillis) != WAIT_OBJECT_0) {
    ::TerminateProcess(state_->process.get(), 1);
  }
  ledger_.set_own_helper(0);
}

int Watchdog::pid() const {
  return state_->process.valid() ? static_cast<int>(::GetProcessId(state_->process.get())) : 0;
}

void Watchdog::listed(const ProcessTree&) {}
void Watchdog::unlisted(const ProcessTree&) {}

void Watchdog::owned(const std::filesystem::path& directory) {
  try {
    state_->send(message(kWatchdogOwned, directory));
  } catch (const std::bad_alloc&) {
  }
}

void Watchdog::disowned(const std::filesystem::path& directory) {
  try {
    state_->send(message(kWatchdogDisowned, directory));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace process
