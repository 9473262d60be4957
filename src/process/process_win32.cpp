// Windows side of run_to_completion.
//
// Only the three child ends of the pipes are ever inheritable, and CreateProcessW is told to pass
// exactly those (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): a sibling started by another worker thread at
// the same moment cannot pick up this run's pipes. No lock is needed for that; code elsewhere
// that starts processes inheriting every inheritable handle could still catch our child ends in
// the short window before they are closed.
// The child starts suspended inside a kill-on-close job, so terminating the job ends its whole
// tree and a crash of ours cannot leave it running.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/capture.h"
#include "process/command_line.h"
#include "process/deadline.h"
#include "process/job_win32.h"
#include "process/process.h"
#include "process/run_ledger.h"
#include "process/unique_handle_win32.h"

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using detail::UniqueHandle;
using platform::OsError;
using platform::OsResult;
using platform::Unit;

// How long readers may go on after the child's job has ended before they stop waiting for end
// of file (a process that left the job still holds the pipe).
constexpr DWORD kDrainGraceMillis = 250;
constexpr DWORD kChunk = 64 * 1024;
// When stopped, a reader takes at most this many more chunks that are already waiting.
constexpr int kChunksAfterStop = 16;
constexpr DWORD kCreationFlags =
    EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

OsError error_naming(DWORD code, const std::filesystem::path& path) {
  OsError error = platform::os_error(static_cast<int>(code));
  error.path = path;
  return error;
}

OsError invalid_input() { return platform::os_error(ERROR_INVALID_PARAMETER); }

OsResult<Pipe> make_pipe() {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &attributes, 0)) return platform::last_os_error();
  return Pipe{UniqueHandle(read), UniqueHandle(write)};
}

OsResult<std::wstring> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return platform::last_os_error();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
  return wide;
}

// Strict: nullopt for text that is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::wstring_view wide_entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.size() > 1 ? entry.find(L'=', 1) : std::wstring_view::npos;
  return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
}

class EnvironmentStrings {
 public:
  EnvironmentStrings() : block_(::GetEnvironmentStringsW()) {}
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
  ~EnvironmentStrings() {
    if (block_ != nullptr) ::FreeEnvironmentStringsW(block_);
  }

  std::vector<std::wstring> entries() const {
    std::vector<std::wstring> out;
    for (const wchar_t* entry = block_; entry != nullptr && *entry != L'\0';
         entry += out.back().size() + 1) {
      out.emplace_back(entry);
    }
    return out;
  }

 private:
  wchar_t* block_;
};

// The parent's environment with the changes, sorted by name ignoring case as CreateProcessW
// expects, as a block of NUL-terminated entries ending in an empty one.
OsResult<std::wstring> environment_block(const Command& command) {
  std::vector<std::string> inherited;
  // Not valid UTF-16: kept as they are unless a change names them.
  std::vector<std::wstring> untranslatable;
  for (std::wstring& entry : EnvironmentStrings().entries()) {
    if (std::optional<std::string> utf8 = to_utf8(entry)) {
      inherited.push_back(std::move(*utf8));
    } else {
      untranslatable.push_back(std::move(entry));
    }
  }
  std::vector<std::wstring> entries;
  // Set or left out: either way an untranslatable entry of that name goes.
  std::vector<std::wstring> changed_names;
  for (const auto& [name, value] : command.env_changes()) {
    OsResult<std::wstring> wide = to_utf16(name);
    if (!wide.ok()) return wide.error();
    changed_names.push_back(std::move(wide).value());
  }
  for (const std::string& name : command.env_removals()) {
    OsResult<std::wstring> wide = to_utf16(name);
    if (!wide.ok()) return wide.error();
    changed_names.push_back(std::move(wide).value());
  }
  for (std::wstring& entry : untranslatable) {
    const bool changed =
        std::any_of(changed_names.begin(), changed_names.end(), [&](const std::wstring& name) {
          return compare_names(wide_entry_name(entry), name) == CSTR_EQUAL;
        });
    if (!changed) entries.push_back(std::move(entry));
  }
  for (const std::string& entry : apply_environment_changes(
           remove_environment_entries(std::move(inherited), command.env_removals(), true),
           command.env_changes(), true)) {
    OsResult<std::wstring> wide = to_utf16(entry);
    if (!wide.ok()) return wide.error();
    entries.push_back(std::move(wide).value());
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return compare_names(wide_entry_name(a), wide_entry_name(b)) == CSTR_LESS_THAN;
                   });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

std::optional<OsError> check_directory(const std::filesystem::path& dir) {
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return error_naming(::GetLastError(), dir);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return error_naming(ERROR_DIRECTORY, dir);
  return std::nullopt;
}

// Tells CreateProcessW to pass exactly these (inheritable) handles to the child.
class HandleList {
 public:
  explicit HandleList(std::array<HANDLE, 3> handles) : handles_(handles) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  std::optional<OsError> build() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size / sizeof(std::max_align_t) + 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return platform::last_os_error();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return platform::last_os_error();
    }
    return std::nullopt;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<std::max_align_t> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Pumps the child's standard streams on three threads: two readers drain stdout and stderr,
// an optional writer feeds stdin. A blocked ReadFile/WriteFile is ended by CancelSynchronousIo.
class StreamPumps {
 public:
  explicit StreamPumps(std::size_t capture_limit)
      : readers_{Worker(capture_limit), Worker(capture_limit)} {}
  StreamPumps(const StreamPumps&) = delete;
  StreamPumps& operator=(const StreamPumps&) = delete;
  ~StreamPumps() { stop(); }

  std::optional<OsError> start(UniqueHandle stdout_read, UniqueHandle stderr_read,
                               std::optional<std::pair<UniqueHandle, std::string>> input) {
    readers_[0].pipe = std::move(stdout_read);
    readers_[1].pipe = std::move(stderr_read);
    if (input) {
      writer_.pipe = std::move(input->first);
      input_ = std::move(input->second);
      if (auto failed = launch(writer_, &StreamPumps::write_main)) return failed;
    }
    for (Worker& reader : readers_) {
      if (auto failed = launch(reader, &StreamPumps::read_main)) return failed;
    }
    return std::nullopt;
  }

  // Waits up to the grace for both readers to reach end of file, then stops all threads.
  // True when both outputs were read to their end.
  bool finish(DWORD grace_millis) {
    const std::array<HANDLE, 2> threads{readers_[0].thread.get(), readers_[1].thread.get()};
    ::WaitForMultipleObjects(2, threads.data(), TRUE, grace_millis);
    stop();
    return readers_[0].reached_end && readers_[1].reached_end;
  }

  std::string take_stdout() { return readers_[0].bytes.take(); }
  std::string take_stderr() { return readers_[1].bytes.take(); }
  bool stdout_truncated() const { return readers_[0].bytes.truncated(); }
  bool stderr_truncated() const { return readers_[1].bytes.truncated(); }
  std::optional<Clock::time_point> stdout_first_byte_at() const {
    return readers_[0].bytes.first_byte_at();
  }
  std::optional<Clock::time_point> stderr_first_byte_at() const {
    return readers_[1].bytes.first_byte_at();
  }

 private:
  struct Worker {
    explicit Worker(std::size_t capture_limit) : bytes(capture_limit) {}
    StreamPumps* owner = nullptr;
    UniqueHandle pipe;
    UniqueHandle thread;
    CaptureBuffer bytes;
    bool reached_end = false;
  };

  std::optional<OsError> launch(Worker& worker, LPTHREAD_START_ROUTINE main) {
    worker.owner = this;
    worker.thread = UniqueHandle(::CreateThread(nullptr, 0, main, &worker, 0, nullptr));
    if (!worker.thread.valid()) return platform::last_os_error();
    return std::nullopt;
  }

  // CancelSynchronousIo only ends a call already in progress, so it is repeated until the
  // thread, which checks the flag before each call, has gone.
  void stop() {
    cancelled_ = true;
    for (Worker* worker : {&readers_[0], &readers_[1], &writer_}) {
      if (!worker->thread.valid()) continue;
      while (::WaitForSingleObject(worker->thread.get(), 0) == WAIT_TIMEOUT) {
        ::CancelSynchronousIo(worker->thread.get());
        ::WaitForSingleObject(worker->thread.get(), 20);
      }
      worker->thread.reset();
    }
  }

  // Once stopped, a reader takes what is already in the pipe, as far as it goes, instead of
  // leaving it behind. End of stream is only ERROR_BROKEN_PIPE: a read of 0 bytes is a child's
  // zero-length write.
  static DWORD WINAPI read_main(void* context) {
    auto& worker = *static_cast<Worker*>(context);
    std::string buffer(kChunk, '\0');
    int chunks_after_stop = kChunksAfterStop;
    for (;;) {
      DWORD wanted = kChunk;
      if (worker.owner->cancelled_) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(worker.pipe.get(), nullptr, 0, nullptr, &waiting, nullptr)) {
          worker.reached_end = ::GetLastError() == ERROR_BROKEN_PIPE;
          break;
        }
        if (waiting == 0 || chunks_after_stop-- == 0) break;
        wanted = std::min(waiting, kChunk);
      }
      DWORD got = 0;
      if (!::ReadFile(worker.pipe.get(), buffer.data(), wanted, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_OPERATION_ABORTED && worker.owner->cancelled_) continue;
        worker.reached_end = error == ERROR_BROKEN_PIPE;
        break;
      }
      worker.bytes.append(buffer.data(), got);
    }
    return 0;
  }

  static DWORD WINAPI write_main(void* context) {
    auto& worker = *static_cast<Worker*>(context);
    const std::string& bytes = worker.owner->input_;
    std::size_t offset = 0;
    while (offset < bytes.size() && !worker.owner->cancelled_) {
      DWORD put = 0;
      const auto size = static_cast<DWORD>(std::min<std::size_t>(kChunk, bytes.size() - offset));
      // Fails with ERROR_NO_DATA or ERROR_BROKEN_PIPE once the child has closed its end.
      if (!::WriteFile(worker.pipe.get(), bytes.data() + offset, size, &put, nullptr)) break;
      offset += put;
    }
    worker.pipe.reset();
    return 0;
  }

  std::atomic<bool> cancelled_{false};
  std::array<Worker, 2> readers_;
  Worker writer_{0};
  std::string input_;
};

// The started child inside its job; if the run is left early the job ends it.
class ChildProcess {
 public:
  ChildProcess(UniqueHandle process, UniqueHandle job, const Command& command)
      : process_(std::move(process)),
        job_(std::move(job)),
        tree_(TreeId{job_.get(), process_.get()}, &command.env_changes()) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (!ended_) {
      terminate_tree();
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
  }

  // True once the child has ended; false when the deadline came first.
  OsResult<bool> wait(std::optional<Clock::time_point> deadline) {
    for (;;) {
      const DWORD millis = deadline ? static_cast<DWORD>(millis_until(*deadline)) : INFINITE;
      const DWORD result = ::WaitForSingleObject(process_.get(), millis);
      if (result == WAIT_OBJECT_0) {
        ended_ = true;
        return true;
      }
      if (result != WAIT_TIMEOUT) return platform::last_os_error();
      if (!deadline || Clock::now() >= *deadline) return false;
    }
  }

  // The child was created suspended, so nothing it starts can escape the job. If it cannot be
  // placed in the job, the start fails: terminating the job would not reach it. Once in the job
  // it is listed as live, so an interrupt ends the job (at once, if one came already).
  std::optional<OsError> resume_in_job(HANDLE main_thread) {
    if (!detail::assign_to_job(job_.get(), process_.get())) return platform::last_os_error();
    listed_.emplace(run_ledger(), tree_);
    if (::ResumeThread(main_thread) == static_cast<DWORD>(-1)) return platform::last_os_error();
    return std::nullopt;
  }

  void terminate_tree() { tree_.end(); }

  OsResult<int> exit_code() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return platform::last_os_error();
    return static_cast<int>(code);
  }

 private:
  UniqueHandle process_;
  UniqueHandle job_;
  ProcessTree tree_;
  std::optional<ListedTree> listed_;  // unlisted before the job is closed
  bool ended_ = false;
};

OsResult<Unit> make_inheritable(HANDLE handle) {
  if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return platform::last_os_error();
  }
  return Unit{};
}

}  // namespace

std::vector<std::string> environment_of(const Command& command) {
  std::vector<std::string> inherited;
  for (const std::wstring& entry : EnvironmentStrings().entries()) {
    if (std::optional<std::string> utf8 = to_utf8(entry)) inherited.push_back(std::move(*utf8));
  }
  return apply_environment_changes(std::move(inherited), command.env_changes(), true);
}

platform::OsResult<RunResult> run_to_completion(const Command& command) {
  if (command.program().empty()) return error_naming(ERROR_FILE_NOT_FOUND, command.program());
  if (!command_text_is_valid(command.args(), command.env_changes())) return invalid_input();
  std::error_code path_error;
  const std::filesystem::path program = std::filesystem::absolute(command.program(), path_error);
  if (path_error) return platform::os_error(path_error);
  std::optional<std::filesystem::path> cwd;
  if (command.cwd()) {
    if (auto missing = check_directory(*command.cwd())) return *missing;
    cwd = std::filesystem::absolute(*command.cwd(), path_error);
    if (path_error) return platform::os_error(path_error);
  }
  OsResult<std::wstring> line =
      to_utf16(windows_command_line(platform::path_text(command.program()), command.args()));
  if (!line.ok()) return line.error();
  OsResult<std::wstring> environment = environment_block(command);
  if (!environment.ok()) return environment.error();

  OsResult<Pipe> stdin_pipe = make_pipe();
  if (!stdin_pipe.ok()) return stdin_pipe.error();
  OsResult<Pipe> stdout_pipe = make_pipe();
  if (!stdout_pipe.ok()) return stdout_pipe.error();
  OsResult<Pipe> stderr_pipe = make_pipe();
  if (!stderr_pipe.ok()) return stderr_pipe.error();
  const std::array<HANDLE, 3> child_ends{stdin_pipe.value().read.get(),
                                         stdout_pipe.value().write.get(),
                                         stderr_pipe.value().write.get()};
  for (HANDLE handle : child_ends) {
    if (auto failed = make_inheritable(handle); !failed.ok()) return failed.error();
  }
  HandleList handle_list(child_ends);
  if (auto failed = handle_list.build()) return *failed;
  UniqueHandle job(detail::make_job());
  if (!job.valid()) return platform::last_os_error();

  // Threads first: if one cannot start, no child exists yet. Before the start they simply wait.
  StreamPumps pumps(command.capture_limit_bytes());
  std::optional<std::pair<UniqueHandle, std::string>> input;
  if (command.input()) input.emplace(std::move(stdin_pipe.value().write), *command.input());
  if (auto failed = pumps.start(std::move(stdout_pipe.value().read),
                                std::move(stderr_pipe.value().read), std::move(input))) {
    return *failed;
  }

  // After an interrupt nothing new starts; the case ends with this error.
  if (run_ledger().interrupted()) return platform::os_error(ERROR_OPERATION_ABORTED);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_ends[0];
  startup.StartupInfo.hStdOutput = child_ends[1];
  startup.StartupInfo.hStdError = child_ends[2];
  startup.lpAttributeList = handle_list.get();
  PROCESS_INFORMATION info{};
  const auto started_wall = std::chrono::system_clock::now();
  const auto started = Clock::now();
  const BOOL created = ::CreateProcessW(program.c_str(), line.value().data(), nullptr, nullptr,
                                        TRUE, kCreationFlags, environment.value().data(),
                                        cwd ? cwd->c_str() : nullptr, &startup.StartupInfo, &info);
  const DWORD create_error = created ? ERROR_SUCCESS : ::GetLastError();
  // Only the child may hold these now: its end of file depends on it.
  stdin_pipe.value().read.reset();
  stdout_pipe.value().write.reset();
  stderr_pipe.value().write.reset();
  if (!created) {
    return error_naming(create_error, create_error == ERROR_DIRECTORY && command.cwd()
                                          ? *command.cwd()
                                          : command.program());
  }
  UniqueHandle main_thread(info.hThread);
  ChildProcess child(UniqueHandle(info.hProcess), std::move(job), command);
  if (auto failed = child.resume_in_job(main_thread.get())) return *failed;
  main_thread.reset();

  stdin_pipe.value().write.reset();
  OsResult<bool> ended = child.wait(deadline_after(command.time_limit(), Clock::now()));
  if (!ended.ok()) return ended.error();
  const bool timed_out = !ended.value();
  RunResult result;
  result.timed_out = timed_out;
  if (timed_out) {
    child.terminate_tree();
    if (OsResult<bool> killed = child.wait(std::nullopt); !killed.ok()) return killed.error();
    result.exit_code = 1;
  } else {
    // Only after the wait: a running child reads as STILL_ACTIVE (259), a valid exit code too.
    OsResult<int> code = child.exit_code();
    if (!code.ok()) return code.error();
    result.exit_code = code.value();
    // Ends what the child left behind, which may hold the output pipes.
    child.terminate_tree();
  }
  result.output_incomplete = !pumps.finish(kDrainGraceMillis);
  result.stdout_bytes = pumps.take_stdout();
  result.stderr_bytes = pumps.take_stderr();
  result.stdout_truncated = pumps.stdout_truncated();
  result.stderr_truncated = pumps.stderr_truncated();
  result.started_wall = started_wall;
  result.started = started;
  if (const auto at = pumps.stdout_first_byte_at()) result.stdout_first_byte = *at - started;
  if (const auto at = pumps.stderr_first_byte_at()) result.stderr_first_byte = *at - started;
  return result;
}

}  // namespace process
