/*
 * Implements the platform file, error and process interface on Windows. Failures come from
 * `GetLastError`: `os_error` formats them with `FormatMessageW`, and `error_kind_name` maps them
 * to the same kind names as the errno table. `publish_file` and `StagedFile` (`create`, then
 * `append`, then `publish`) write in place into devices, pipes and links, found by
 * `open_in_place_target`. Anything else is written to a temporary beside the target that
 * `MoveFileExW` moves over it, and the destructor deletes an unpublished temporary. Tree removal
 * works on open handles: it never follows reparse points, recurses through `directory_names`, and
 * marks each entry for deletion by disposition.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/os_internal.h"

namespace platform {
namespace {

// Owns one kernel handle.
class Handle {
 public:
  // `valid()` treats both null and `INVALID_HANDLE_VALUE` as "no handle", so a `CreateFileW`
  // result can be wrapped without checking it first.
  explicit Handle(HANDLE handle) : handle_(handle) {}
  // The moved-from object is left holding null, so its destructor closes nothing.
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    // The guard stops a self-move from closing the handle it would then keep.
    if (this != &other) {
      if (valid()) ::CloseHandle(handle_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// FILETIME counts 100 ns ticks since 1601-01-01; the system clock counts from 1970-01-01.
constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000LL;

std::chrono::system_clock::time_point from_filetime(const FILETIME& ft) {
  // The two halves form one 64-bit tick count. If ticks equal `kEpochDifferenceTicks` the result
  // is the system clock's epoch, and adding 10,000,000 ticks moves it by one second.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto since_epoch = std::chrono::nanoseconds((ticks - kEpochDifferenceTicks) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

FILETIME to_filetime(std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  // Integer division truncates, so anything under 100 ns is dropped: 1,234,567,899 ns becomes
  // 12,345,678 ticks plus the epoch difference.
  const std::int64_t ticks = ns.count() / 100 + kEpochDifferenceTicks;
  FILETIME ft;
  // `FILETIME` stores the count as two 32-bit halves, the low half and the shifted high half.
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return ft;
}

std::string to_utf8(std::wstring_view wide) {
  // Empty input returns at once, without calling the conversion API.
  if (wide.empty()) return {};
  // The first call, with a null buffer, returns the byte count needed. The second call fills a
  // string of exactly that size.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

OsError path_error(const std::filesystem::path& path) {
  // This reads the thread's last error code, so it must run right after the failing call, before
  // any other API call can overwrite it.
  OsError error = last_os_error();
  error.path = path;
  return error;
}

// The path in the form that lifts the classic length limit: absolute, backslashes, \\?\ prefix.
std::wstring long_path(const std::filesystem::path& path) {
  // If `absolute` fails, the path is used as given. Slashes become backslashes because the system
  // does not rewrite paths with the `\\?\` prefix. For example, "C:/x/y" becomes `\\?\C:\x\y` and
  // `\\srv\share\f` becomes `\\?\UNC\srv\share\f`.
  std::error_code error;
  std::wstring full = std::filesystem::absolute(path, error).native();
  if (error) full = path.native();
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (full.starts_with(LR"(\\?\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

// Opens an entry itself (a link or junction is never followed) for reading its attributes,
// listing and deleting it. Other openers may read and write but not rename or delete it, so a
// directory held open cannot be swapped for a junction while its entries are opened by path.
Handle open_for_removal(const std::wstring& path) {
  // `FILE_FLAG_BACKUP_SEMANTICS` is what allows a directory to be opened at all.
  return Handle(::CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// The names in the directory open at `directory`, listed through the handle.
std::vector<std::wstring> directory_names(HANDLE directory) {
  std::vector<std::wstring> names;
  std::vector<std::byte> buffer(64 * 1024);
  // The restart class makes the first call list from the first entry, and later calls continue
  // from there. The loop ends at the first failing call, which includes running out of entries.
  auto info_class = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(directory, info_class, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
    info_class = FileIdBothDirectoryInfo;
    for (std::size_t offset = 0;;) {
      // Records in one buffer are chained by `NextEntryOffset`, and an offset of 0 marks the last
      // one. `FileNameLength` is in bytes and the name has no terminator, hence the division.
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return names;
}

// Removes the entry at `path` (already in long form) and, for a real directory, everything below
// it. Attributes come from the open handle and deletion goes through it, so what is deleted is
// what was inspected.
void remove_entry(const std::wstring& path, const RemovalObserver& before_open, bool is_root) {
  // The root is not reported. An exception from the observer is swallowed, since the removal
  // functions are `noexcept`.
  if (before_open && !is_root) {
    try {
      before_open(std::filesystem::path(path));
    } catch (...) {
    }
  }
  const Handle entry = open_for_removal(path);
  // An entry that cannot be opened, for example one already gone or one access is denied to, is
  // left as it is.
  if (!entry.valid()) return;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) return;
  // Read-only entries refuse deletion; clear the attribute first.
  if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO writable{};
    // In `FILE_BASIC_INFO`, zero attributes and zero times mean "unchanged", so a file whose only
    // attribute was read-only gets `FILE_ATTRIBUTE_NORMAL`. Its times stay as they were.
    writable.FileAttributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable.FileAttributes == 0) writable.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(entry.get(), FileBasicInfo, &writable, sizeof writable);
  }
  const bool is_dir = basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  // A link or junction is removed itself; its target is never entered.
  if (is_dir && !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Children are handled before the parent is marked. Each child is opened by its full path
    // while this directory's handle is still held, and the recursion goes as deep as the tree.
    for (const std::wstring& name : directory_names(entry.get())) {
      remove_entry(path + L"\\" + name, before_open, false);
    }
  }
  // Setting the disposition marks the entry for deletion. It is removed once its last handle
  // closes, here when `entry` goes out of scope, and a failure is ignored.
  FILE_DISPOSITION_INFO disposition{TRUE};
  ::SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

OsError os_error(int code) {
  OsError error;
  error.code = code;
  error.kind = error_kind_name(code);
  wchar_t* buffer = nullptr;
  // With `FORMAT_MESSAGE_ALLOCATE_BUFFER`, the system allocates the text and stores its pointer in
  // `buffer`, which must be released with `LocalFree`.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length > 0 && buffer != nullptr) {
    std::wstring_view text(buffer, length);
    // The trailing line break and spaces are trimmed: "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
      text.remove_suffix(1);
    }
    error.message = to_utf8(text);
    ::LocalFree(buffer);
  } else {
    // A code with no system text still gets a message, for example "Unknown error (os error
    // 1234)".
    error.message = "Unknown error (os error " + std::to_string(code) + ")";
  }
  return error;
}

OsError last_os_error() { return os_error(static_cast<int>(::GetLastError())); }

// Several Windows codes share one kind, such as both not-found codes and both disk-full codes.
// `WAIT_TIMEOUT` is grouped with `ERROR_TIMEOUT`.
std::string error_kind_name(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "NotFound";
    case ERROR_ACCESS_DENIED:
      return "PermissionDenied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return "AlreadyExists";
    case ERROR_DIRECTORY:
      return "NotADirectory";
    case ERROR_DIR_NOT_EMPTY:
      return "DirectoryNotEmpty";
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return "InvalidFilename";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "ResourceBusy";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "BrokenPipe";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "OutOfMemory";
    case ERROR_INVALID_PARAMETER:
      return "InvalidInput";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "StorageFull";
    case ERROR_WRITE_PROTECT:
      return "ReadOnlyFilesystem";
    case ERROR_NOT_SAME_DEVICE:
      return "CrossesDevices";
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return "TimedOut";
    case ERROR_CALL_NOT_IMPLEMENTED:
      return "Unsupported";
    default:
      return "Uncategorized";
  }
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  // The narrow environment is in the ANSI code page; the wide one holds the value losslessly.
  const std::wstring wide_name = std::filesystem::path(name).wstring();
  // The name goes through `path` to become a wide string, and the wide environment is read.
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

OsResult<std::filesystem::path> temp_directory() {
  // On success `GetTempPathW` returns the length without the terminator. If the buffer is too
  // small, it returns the size needed including the terminator. A result of 300 for a
  // 262-character buffer leads to a retry with 301 characters.
  std::wstring dir(MAX_PATH + 2, L'\0');
  // A result at least the buffer's size is the size needed; TMP may change between calls.
  for (int attempt = 0;; ++attempt) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(dir.size()), dir.data());
    if (length == 0) return last_os_error();
    if (length < dir.size()) {
      dir.resize(length);
      break;
    }
    // After four attempts that each found the buffer too small, the call gives up.
    if (attempt == 3) return os_error(ERROR_INSUFFICIENT_BUFFER);
    dir.resize(static_cast<std::size_t>(length) + 1);
  }
  // A trailing backslash is dropped except on a drive root: "C:\Users\x\Temp\" becomes
  // "C:\Users\x\Temp", while "C:\" stays as it is.
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  // Sandbox paths go to tools that run in another working directory: they must be absolute.
  return absolute_path(dir);
}

OsResult<Unit> create_private_directory(const std::filesystem::path& path) {
  // Default security is used, and a name that already exists makes this fail.
  if (!::CreateDirectoryW(path.c_str(), nullptr)) return path_error(path);
  return Unit{};
}

namespace {

OsResult<Unit> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // `WriteFile` takes a `DWORD` count, so large inputs go out in chunks of at most 1 GiB. Only
    // the bytes actually written are dropped from the front.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_os_error();
    bytes.remove_prefix(written);
  }
  return Unit{};
}

// An existing target that is not a plain file on disk (NUL, CON, a pipe, a link), opened for
// writing in place; an invalid handle when the path is missing or a plain file.
OsResult<Handle> open_in_place_target(const std::filesystem::path& path) {
  // `OPEN_EXISTING`: only `ERROR_FILE_NOT_FOUND` means "missing" and gives an invalid handle.
  // Every other failure, `ERROR_PATH_NOT_FOUND` included, is returned as an error.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Handle(INVALID_HANDLE_VALUE);
    return path_error(path);
  }
  // The attributes are read by name after the open succeeds, so a reparse point at the name marks
  // a link.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const bool link =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  // A plain disk file that is not a link gets an invalid handle, so the caller replaces it by
  // moving a temporary over it.
  if (::GetFileType(file.get()) == FILE_TYPE_DISK && !link) return Handle(INVALID_HANDLE_VALUE);
  return file;
}

OsResult<std::pair<std::filesystem::path, Handle>> create_temporary_beside(
    const std::filesystem::path& target, DWORD flags) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temporary = temporary_sibling(target);
    // Share mode 0 shuts out every other opener while the temporary is written. A name collision
    // fails with `ERROR_FILE_EXISTS` and a new name is tried, up to 17 attempts in all.
    Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (file.valid()) return std::pair(std::move(temporary), std::move(file));
    if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 16) return path_error(target);
  }
}

}  // namespace

OsResult<Unit> write_file(const std::filesystem::path& path, std::string_view bytes) {
  // `CREATE_ALWAYS` creates the file or truncates an existing one.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_os_error();
  return write_all(file.get(), bytes);
}

OsResult<Unit> publish_file(const std::filesystem::path& path, std::string_view bytes) {
  auto in_place = open_in_place_target(path);
  if (!in_place.ok()) return in_place.error();
  if (in_place.value().valid()) {
    // The new handle sits at offset 0, so `SetEndOfFile` empties a disk target, such as a link's
    // target, before writing. Pipes and devices are written without it.
    if (::GetFileType(in_place.value().get()) == FILE_TYPE_DISK) {
      ::SetEndOfFile(in_place.value().get());
    }
    return write_all(in_place.value().get(), bytes);
  }
  std::filesystem::path temporary;
  {
    auto created = create_temporary_beside(path, 0);
    if (!created.ok()) return created.error();
    temporary = created.value().first;
    if (auto written = write_all(created.value().second.get(), bytes); !written.ok()) {
      // The handle is closed first so that `DeleteFileW` can remove the temporary.
      created.value().second = Handle(INVALID_HANDLE_VALUE);
      ::DeleteFileW(temporary.c_str());
      return written.error();
    }
  }
  // An existing target is replaced.
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The error is captured before `DeleteFileW`, which can overwrite the last error code.
    const OsError error = path_error(path);
    ::DeleteFileW(temporary.c_str());
    return error;
  }
  return Unit{};
}

OsResult<Unit> check_publishable(const std::filesystem::path& path) {
  auto in_place = open_in_place_target(path);
  if (!in_place.ok()) return in_place.error();
  // A target written in place is accepted without writing anything to it.
  if (in_place.value().valid()) return Unit{};
  // Creating the temporary proves the directory accepts new files. Delete-on-close removes it
  // again when the returned handle is destroyed.
  auto created = create_temporary_beside(path, FILE_FLAG_DELETE_ON_CLOSE);
  if (!created.ok()) return created.error();
  return Unit{};
}

// This `State` has no mode field; an empty `temporary` is what selects in-place mode.
struct StagedFile::State {
  std::filesystem::path target;
  std::filesystem::path temporary;  // beside the target; empty when it is written in place
  Handle file{INVALID_HANDLE_VALUE};
  bool published = false;
};

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedFile::StagedFile(StagedFile&& other) noexcept = default;

StagedFile::~StagedFile() {
  if (!state_ || state_->published || state_->temporary.empty()) return;
  // The handle is closed first because the temporary was opened with no sharing. An in-place
  // scratch file has an empty `temporary`, so it never reaches this point.
  state_->file = Handle(INVALID_HANDLE_VALUE);
  ::DeleteFileW(state_->temporary.c_str());
}

OsResult<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  auto in_place = open_in_place_target(target);
  if (!in_place.ok()) return in_place.error();
  auto state = std::make_unique<State>();
  state->target = target;
  // The scratch file goes to the temp directory, not beside the target, and its name is not
  // stored.
  if (in_place.value().valid()) {
    // Read back at the end; the system deletes it with its last handle, even should the run be
    // killed.
    auto dir = temp_directory();
    if (!dir.ok()) return dir.error();
    // Name collisions are retried as in `create_temporary_beside`, up to 17 attempts.
    for (int attempt = 0;; ++attempt) {
      const std::filesystem::path temporary = temporary_sibling(dir.value() / target.filename());
      state->file = Handle(
          ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
      if (state->file.valid()) break;
      if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 16) return path_error(temporary);
    }
    return StagedFile(std::move(state));
  }
  auto created = create_temporary_beside(target, 0);
  if (!created.ok()) return created.error();
  state->temporary = created.value().first;
  state->file = std::move(created.value().second);
  return StagedFile(std::move(state));
}

OsResult<Unit> StagedFile::append(std::string_view bytes) {
  return write_all(state_->file.get(), bytes);
}

OsResult<Unit> StagedFile::publish() {
  State& state = *state_;
  // A second call reports success and does nothing. The flag is set before any work, so a failed
  // publish is not retried, and the destructor leaves the failure path's own cleanup in charge.
  if (state.published) return Unit{};
  state.published = true;
  if (state.temporary.empty()) {
    // The scratch file is rewound so its bytes are copied from the start.
    if (::SetFilePointer(state.file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
      return last_os_error();
    }
    // The target is checked again because it may have changed since `create`.
    auto out = open_in_place_target(state.target);
    if (!out.ok()) return out.error();
    if (!out.value().valid()) {
      // The target became a plain file meanwhile: written whole.
      out = Handle(::CreateFileW(state.target.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!out.value().valid()) return path_error(state.target);
    } else if (::GetFileType(out.value().get()) == FILE_TYPE_DISK) {
      ::SetEndOfFile(out.value().get());
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(state.file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
        return last_os_error();
      }
      // A read of 0 bytes marks the end of the scratch file, and the copy is complete.
      if (got == 0) return Unit{};
      if (auto written = write_all(out.value().get(), std::string_view(buffer.data(), got));
          !written.ok()) {
        return written;
      }
    }
  }
  // The handle is closed before the move, since the temporary was opened with no sharing.
  state.file = Handle(INVALID_HANDLE_VALUE);
  if (!::MoveFileExW(state.temporary.c_str(), state.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    // The error is captured before `DeleteFileW`, which can overwrite the last error code.
    const OsError error = path_error(state.target);
    ::DeleteFileW(state.temporary.c_str());
    return error;
  }
  return Unit{};
}

OsResult<Unit> touch_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return path_error(path);
  // `OPEN_ALWAYS` creates a missing file. Only disk files get a new write time; pipes and devices
  // are opened and left alone.
  if (::GetFileType(file.get()) == FILE_TYPE_DISK) {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // The null arguments leave the creation and access times unchanged.
    if (!::SetFileTime(file.get(), nullptr, nullptr, &now)) return path_error(path);
  }
  return Unit{};
}

OsResult<Unit> create_new_file(const std::filesystem::path& path) {
  // `CREATE_NEW` fails if anything, a link included, already has this name.
  Handle file(::CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return path_error(path);
  return Unit{};
}

OsResult<std::string> read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_os_error();
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    // The loop reads until `ReadFile` reports 0 bytes.
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return last_os_error();
    if (read == 0) break;
    content.append(buffer, read);
  }
  return content;
}

OsResult<bool> set_modification_time(const std::filesystem::path& path,
                                     std::chrono::system_clock::time_point when) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  // An open failure comes back as an error, while a failed `SetFileTime` comes back as false.
  if (!file.valid()) return last_os_error();
  const FILETIME last_write = to_filetime(when);
  return ::SetFileTime(file.get(), nullptr, nullptr, &last_write) != 0;
}

std::optional<std::chrono::system_clock::time_point> modification_time(
    const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // A path that cannot be queried, such as a missing one, gives nullopt.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return from_filetime(data.ftLastWriteTime);
}

OsResult<Unit> replace_file(const std::filesystem::path& source,
                            const std::filesystem::path& target) {
  // An existing target is replaced. Without `MOVEFILE_COPY_ALLOWED`, a move to another volume
  // fails.
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return path_error(target);
  }
  return Unit{};
}

void remove_tree(const std::filesystem::path& path) noexcept {
  remove_tree_observed(path, RemovalObserver{});
}

void remove_tree_observed(const std::filesystem::path& path,
                          const RemovalObserver& before_open) noexcept {
  try {
    // The long form lets entries deep in the tree pass the classic length limit.
    remove_entry(long_path(path), before_open, true);
  } catch (...) {
    // Best effort: an allocation failure leaves the rest in place.
  }
}

void use_binary_standard_streams() {
  // Text mode would turn every "\n" into "\r\n" and stop reading stdin at a Ctrl-Z byte.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string path_text(const std::filesystem::path& path) {
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD instead of an error.
  return to_utf8(path.native());
}

// On Windows the bytes are the UTF-8 text itself.
std::string path_bytes(const std::filesystem::path& path) { return path_text(path); }

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

OsResult<std::filesystem::path> current_executable() {
  // A result as long as the buffer means the name was cut short, so the buffer doubles: 260, then
  // 520, then 1040.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return last_os_error();
    // A result that fills the buffer has been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
