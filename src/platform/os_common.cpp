/*
 * Turns operating system error codes and `std::error_code` values into `OsError` records and
 * renders them as text, and provides the path and file helpers that both platform files share.
 * `os_error(std::error_code)` sends system and generic codes to the platform's `os_error(int)`,
 * which fills in the kind and the message. `random_name` feeds `temporary_sibling`, which the
 * platform writers use for scratch files beside a target. `path_exists`, `list_directory` and
 * `same_file` swallow errors and answer false, empty or by comparing paths.
 */
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "common/quoted.h"
#include "common/utf8.h"
#include "platform/os.h"
#include "platform/os_internal.h"

namespace platform {

// `EACCES` and `EPERM` share one kind, and any code not listed becomes "Uncategorized". The POSIX
// `error_kind_name` uses this table, and so does `os_error` for generic-category codes.
std::string errno_kind_name(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ENOSPC:
      return "StorageFull";
    case EINVAL:
      return "InvalidInput";
    case EINTR:
      return "Interrupted";
    case EBUSY:
      return "ResourceBusy";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ELOOP:
      return "FilesystemLoop";
    case EXDEV:
      return "CrossesDevices";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case ENOMEM:
      return "OutOfMemory";
    case EAGAIN:
      return "WouldBlock";
    case E2BIG:
      return "ArgumentListTooLong";
    case EFBIG:
      return "FileTooLarge";
    case EPIPE:
      return "BrokenPipe";
    case ETIMEDOUT:
      return "TimedOut";
    case EMLINK:
      return "TooManyLinks";
    case EDEADLK:
      return "Deadlock";
    case ENOSYS:
      return "Unsupported";
    default:
      return "Uncategorized";
  }
}

std::string debug_string(const OsError& error) {
  // Code 0 marks an error with no OS code, such as the UTF-8 failure from `read_text_file`, and
  // prints as "Error { kind: ..., message: ... }". Code 2 with kind NotFound prints as "Os { code:
  // 2, kind: NotFound, message: ... }".
  std::string os =
      error.code == 0
          ? "Error { kind: " + error.kind + ", message: " + common::quoted(error.message) + " }"
          : "Os { code: " + std::to_string(error.code) + ", kind: " + error.kind +
                ", message: " + common::quoted(error.message) + " }";
  // With a path attached, the text above becomes the `err` field of an outer `PathError` record.
  if (!error.path) return os;
  return "PathError { path: " + common::quoted(path_text(*error.path)) + ", err: " + os + " }";
}

OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  // An absolute path is returned unchanged and cannot fail. A relative one is resolved against the
  // current working directory.
  if (path.is_absolute()) return path;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return os_error(error);
  return absolute;
}

std::string random_name(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A device is made on each call. Each character is drawn uniformly from the 62 alphabet entries,
  // so 12 characters give 62^12 possible names.
  std::random_device device;
  // The distribution's bounds are inclusive, hence size minus one.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name;
  for (std::size_t i = 0; i < length; ++i) name += kAlphabet[pick(device)];
  return name;
}

// For "/a/b.txt" this gives "/a/.b.txt.tmp-" plus 12 random characters. A bare "b.txt" has an
// empty parent, so the name is relative to the working directory.
std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  std::filesystem::path name = ".";
  name += target.filename();
  name += ".tmp-" + random_name(12);
  return target.parent_path() / name;
}

OsError os_error(const std::error_code& code) {
  // System-category codes go to the platform's `os_error(int)`, which supplies that platform's
  // kind table and message.
  if (code.category() == std::system_category()) return os_error(code.value());
#ifndef _WIN32
  // libstdc++ reports errno values in the generic category here.
  if (code.category() == std::generic_category()) return os_error(code.value());
#endif
  // Other categories keep their value and their category's message. Only generic codes get a kind
  // from the errno table.
  OsError error;
  error.code = code.value();
  error.kind =
      code.category() == std::generic_category() ? errno_kind_name(code.value()) : "Uncategorized";
  error.message = code.message();
  return error;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The bytes are viewed as `char8_t`, so the path reads them as UTF-8 and not in the native
  // narrow encoding.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

OsResult<std::string> read_text_file(const std::filesystem::path& path) {
  // A failed read passes through unchanged. A read that succeeds but is not UTF-8 becomes an error
  // with code 0 and no path.
  OsResult<std::string> content = read_file(path);
  if (content.ok() && !common::is_valid_utf8(content.value())) {
    return OsError{0, "InvalidData", "stream did not contain valid UTF-8", std::nullopt};
  }
  return content;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // `status` follows links, so a dangling link counts as absent. Any error, such as a denied
  // search, also gives false.
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

std::vector<std::filesystem::path> list_directory(const std::filesystem::path& path) {
  // Nothing is reported on failure. An unopenable directory gives an empty list, and an error
  // during iteration keeps the entries gathered so far. Each entry is built from the caller's
  // `path`, so it keeps that path's form.
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return entries;
  // `increment(ec)` reports errors through `ec` instead of throwing.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(path / it->path().filename());
  }
  return entries;
}

OsResult<Unit> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories that already exist are not an error. Only a real failure, such as a file standing
  // at a component, is returned.
  std::filesystem::create_directories(path, ec);
  if (ec) return os_error(ec);
  return Unit{};
}

namespace {

// Links and `.`/`..` resolved as far as the path exists, the rest as written.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
  // When `weakly_canonical` fails, the path is made absolute and normalized by its text alone.
  if (error) full = std::filesystem::absolute(path, error).lexically_normal();
  return full;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  // `equivalent` fails when either path is missing. The fallback compares resolved forms, so a
  // missing "a/../b" and a missing "b" still match.
  if (std::filesystem::equivalent(a, b, error) && !error) return true;
  return resolved(a) == resolved(b);
}

}  // namespace platform
