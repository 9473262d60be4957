// Operating-system facilities the suite and our kiv share: errors, files, times, process id.
// One interface; os_posix.cpp and os_win32.cpp implement it, chosen by CMake.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

/// An operating-system error: the system's code, its kind and the system's own text. Code 0
/// marks an error of our own making (kind and message only), such as invalid UTF-8.
struct OsError {
  int code = 0;
  std::string kind;     // "NotFound", "PermissionDenied", ...; "Uncategorized" when unknown
  std::string message;  // the system's text for the code
  std::optional<std::filesystem::path> path;  // the path the operation was about, when it names one
};

/// Debug rendering: `Os { code: 2, kind: NotFound, message: "No such file or directory" }`
/// (`Error { kind: InvalidData, message: "..." }` for code 0), wrapped as `PathError { path: "...",
/// err: Os { ... } }` when the error names a path.
std::string debug_string(const OsError& error);

/// The error for a system code (errno on POSIX, GetLastError() on Windows).
OsError os_error(int code);
/// The error of the calling thread's last failed system call.
OsError last_os_error();
/// The error carried by a std::error_code from the standard library's file-system calls.
OsError os_error(const std::error_code& code);
/// Names the kind of a system code, as Rust's std::io::ErrorKind does.
std::string error_kind_name(int code);
/// Names the kind of a C library errno value (the same names).
std::string errno_kind_name(int code);

/// Success without a value.
struct Unit {};

/// A value or the operating-system error that prevented it.
template <class T>
class [[nodiscard]] OsResult {
 public:
  OsResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  OsResult(OsError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const OsError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, OsError> state_;
};

/// An environment variable of this process as a path, unchanged (its bytes on POSIX, its UTF-16
/// on Windows); nullopt when unset.
std::optional<std::filesystem::path> environment_path(const char* name);

/// The path made absolute against the working directory (unchanged when already absolute).
OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path);

/// The system's temporary directory (TMPDIR on POSIX, GetTempPathW on Windows), always absolute:
/// a relative one is taken against the working directory.
OsResult<std::filesystem::path> temp_directory();

/// Creates one directory that must not exist yet, readable by its owner only where the
/// platform has such modes. AlreadyExists is reported as an error like any other.
OsResult<Unit> create_private_directory(const std::filesystem::path& path);

/// Creates a directory and every missing level; an existing directory is no error.
OsResult<Unit> create_directories(const std::filesystem::path& path);

/// Writes the bytes as the whole file, creating it or truncating an existing one.
OsResult<Unit> write_file(const std::filesystem::path& path, std::string_view bytes);

/// Writes a file that another program reads (a report, a status file). A missing target or a
/// regular file is replaced in one step through a temporary file beside it, created exclusively
/// under an unpredictable name (an existing file's mode is kept); anything else (a device, a
/// FIFO, a socket, a link) is opened and written in place, so it stays what it is.
OsResult<Unit> publish_file(const std::filesystem::path& path, std::string_view bytes);

/// Checks that publish_file can write to the path, changing nothing a reader of it sees.
OsResult<Unit> check_publishable(const std::filesystem::path& path);

/// A file written piece by piece as a run goes and published at the end as publish_file would
/// publish the whole: the pieces go to a temporary file (beside the target, or an anonymous one
/// under the temporary directory for a target written in place), which publish() renames over
/// the target or copies into what the path names. Dropped unpublished, the temporary goes.
class StagedFile {
 public:
  /// Creates the temporary for the target; nothing a reader of the target sees changes.
  static OsResult<StagedFile> create(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  OsResult<Unit> append(std::string_view bytes);
  /// Puts what was appended in place of the target, once.
  OsResult<Unit> publish();

  struct State;  // each platform's own

 private:
  explicit StagedFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Creates the file when it is missing and sets its modification time to now; never truncates,
/// replaces or blocks on what is there.
OsResult<Unit> touch_file(const std::filesystem::path& path);

/// Creates a file that must not exist yet, without following a link; AlreadyExists otherwise.
OsResult<Unit> create_new_file(const std::filesystem::path& path);

/// Reads the whole file as bytes.
OsResult<std::string> read_file(const std::filesystem::path& path);

/// Reads the whole file as UTF-8 text; content that is not valid UTF-8 is an InvalidData error.
OsResult<std::string> read_text_file(const std::filesystem::path& path);

/// True when the path's metadata can be read (following links).
bool path_exists(const std::filesystem::path& path);

/// The entries directly inside a directory, as full paths, in the enumeration's order. An
/// enumeration error ends the listing with what was read; a directory that cannot be opened
/// yields none.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path);

/// Opens an existing file for writing (no create, no truncation) and sets only its
/// last-modification time. An error means the open failed; `false` means the open worked but
/// the time could not be set.
OsResult<bool> set_modification_time(const std::filesystem::path& path,
                                     std::chrono::system_clock::time_point when);

/// The file's last-modification time at the file system's full resolution, or nullopt.
std::optional<std::chrono::system_clock::time_point> modification_time(
    const std::filesystem::path& path);

/// True when `a` and `b` name one file, whether it exists yet or not: the same path once links
/// and `.`/`..` are resolved, or two names (links) of one existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

/// Replaces `target` with `source` in one step (rename over an existing file).
OsResult<Unit> replace_file(const std::filesystem::path& source,
                            const std::filesystem::path& target);

/// Removes a directory tree, best effort: links are removed, never followed; read-only files
/// and directories are made writable first. Errors are ignored.
void remove_tree(const std::filesystem::path& path) noexcept;

/// Called with an entry below the root just before remove_tree opens it (on POSIX only
/// directories are opened); tests use it to swap in a link at the moment a racer would.
using RemovalObserver = std::function<void(const std::filesystem::path& directory)>;

/// remove_tree, calling the observer (when set) before each entry below the root is opened.
void remove_tree_observed(const std::filesystem::path& path,
                          const RemovalObserver& before_open) noexcept;

/// Makes the standard streams pass bytes unchanged (binary mode on Windows; nothing elsewhere),
/// so output is the same on both platforms.
void use_binary_standard_streams();

/// `length` characters drawn from the system's random source out of A-Z, a-z and 0-9.
std::string random_name(std::size_t length);

/// The running process's id.
std::uint32_t current_process_id();

/// The running executable's own file, links resolved (/proc/self/exe on Linux,
/// GetModuleFileNameW on Windows).
OsResult<std::filesystem::path> current_executable();

/// A path as UTF-8 text; anything that has no such form becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// A path as the bytes a child is handed (in its environment, in a command line shown to paste):
/// unchanged on POSIX, UTF-8 on Windows, whose environment and command lines are UTF-16.
std::string path_bytes(const std::filesystem::path& path);

/// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace platform
