#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "common/utf8.h"
#include "platform/os.h"
#include "platform/os_internal.h"

namespace platform {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

OsError path_os_error(const std::filesystem::path& path, int code) {
  OsError error = os_error(code);
  error.path = path;
  return error;
}

OsError path_error(const std::filesystem::path& path) { return path_os_error(path, errno); }

timespec to_timespec(std::chrono::system_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  auto secs = std::chrono::floor<std::chrono::seconds>(ns);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((ns - secs).count());
  return ts;
}

// Opens a directory entry for removal without following a link, making it readable, writable and
// searchable by its owner. The mode is changed through the open descriptor, or by name only with
// AT_SYMLINK_NOFOLLOW, so a link swapped in meanwhile is never followed.
int open_directory_for_removal(int parent_fd, const char* name) noexcept {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent_fd, name, kFlags);
  if (fd < 0 && errno == EACCES) {
    // Unreadable: it has to be opened up before it can be opened at all.
    if (::fchmodat(parent_fd, name, S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    fd = ::openat(parent_fd, name, kFlags);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, S_IRWXU);
  return fd;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(int fd) noexcept {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// One directory on the way down: its name in its parent, its parent's identity, and the entries
// already dealt with (removed, or left after a failure, so they are not tried again).
struct Level {
  std::string name;
  FileId parent;
  std::set<std::string> done;
};

// The next entry of the directory open at `dir_fd` not yet in `done`, or nullopt at the end.
// Files and links are unlinked on the way; the first subdirectory is returned.
std::optional<std::string> next_subdirectory(int dir_fd, std::set<std::string>& done) noexcept {
  const int dup_fd = ::dup(dir_fd);
  if (dup_fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::optional<std::string> subdirectory;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || done.contains(name)) continue;
    done.insert(name);
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirectory = name;
      break;
    }
    ::unlinkat(dir_fd, name.c_str(), 0);
  }
  ::closedir(dir);
  return subdirectory;
}

// Removes everything below the directory open at `root_fd`, depth first, never following a link.
// Only the current level is held open: the walk goes back up through "..", checked against the
// identity seen on the way down, so a tree of any depth is removed within the descriptor limit.
// A tree moved away meanwhile ends the walk.
void remove_contents(int root_fd, const std::filesystem::path& root,
                     const RemovalObserver& before_open) {
  Fd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return;
  std::vector<Level> levels;  // levels[0] is the root itself (its name unused)
  levels.push_back(Level{});
  std::filesystem::path current_path = root;
  for (;;) {
    if (const std::optional<std::string> name =
            next_subdirectory(current.get(), levels.back().done)) {
      if (before_open) {
        try {
          before_open(current_path / *name);
        } catch (...) {
        }
      }
      const std::optional<FileId> here = file_id(current.get());
      const int child = open_directory_for_removal(current.get(), name->c_str());
      if (child < 0) {
        // A link swapped in is removed as a link; anything else is left.
        if (errno == ELOOP || errno == ENOTDIR || errno == EOPNOTSUPP) {
          ::unlinkat(current.get(), name->c_str(), 0);
        }
        continue;
      }
      if (!here) {
        ::close(child);
        return;
      }
      current.reset(child);
      levels.push_back(Level{*name, *here, {}});
      if (before_open) current_path /= *name;
      continue;
    }
    if (levels.size() == 1) return;
    const Level& level = levels.back();
    Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || file_id(parent.get()) != std::optional<FileId>(level.parent)) return;
    ::unlinkat(parent.get(), level.name.c_str(), AT_REMOVEDIR);
    current.reset(parent.release());
    levels.pop_back();
    if (before_open) current_path = current_path.parent_path();
  }
}

}  // namespace

OsError os_error(int code) {
  OsError error;
  error.code = code;
  error.kind = error_kind_name(code);
  char buffer[256];
  error.message = ::strerror_r(code, buffer, sizeof buffer);  // GNU form: returns the text
  return error;
}

OsError last_os_error() { return os_error(errno); }

std::string error_kind_name(int code) { return errno_kind_name(code); }

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

OsResult<std::filesystem::path> temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return std::filesystem::path("/tmp");
  // Sandbox paths go to tools that run in another working directory: they must be absolute.
  return absolute_path(dir);
}

OsResult<Unit> create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), S_IRWXU) != 0) return path_error(path);
  return Unit{};
}

namespace {

OsResult<Unit> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

// Where publish_file writes: through the path itself, or into a new file renamed over it.
struct PublishTarget {
  bool in_place = false;
  std::optional<mode_t> kept_mode;  // an existing regular file's permissions
};

OsResult<PublishTarget> publish_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return PublishTarget{};
    return path_error(path);
  }
  if (S_ISREG(st.st_mode)) return PublishTarget{false, st.st_mode & 07777};
  if (S_ISDIR(st.st_mode)) return path_os_error(path, EISDIR);
  return PublishTarget{true, std::nullopt};
}

// O_EXCL with O_NOFOLLOW: a link planted at the name makes the open fail, never followed.
OsResult<std::pair<std::filesystem::path, int>> create_temporary_beside(
    const std::filesystem::path& target, mode_t mode, int access = O_WRONLY) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temporary = temporary_sibling(target);
    const int fd =
        ::open(temporary.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair(std::move(temporary), fd);
    if (errno != EEXIST || attempt == 16) return path_error(target);
  }
}

}  // namespace

OsResult<Unit> write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return last_os_error();
  return write_all(fd.get(), bytes);
}

OsResult<Unit> publish_file(const std::filesystem::path& path, std::string_view bytes) {
  auto target = publish_target(path);
  if (!target.ok()) return target.error();
  if (target.value().in_place) {
    // A FIFO, a device or a link's target: what the path names receives the bytes.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return path_error(path);
    return write_all(fd.get(), bytes);
  }
  const auto kept_mode = target.value().kept_mode;
  auto created = create_temporary_beside(path, kept_mode ? S_IRUSR | S_IWUSR : 0666);
  if (!created.ok()) return created.error();
  const auto& [temporary, raw_fd] = created.value();
  Fd fd(raw_fd);
  auto result = write_all(fd.get(), bytes);
  if (result.ok() && kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) result = last_os_error();
  if (result.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) result = path_error(path);
  if (!result.ok()) ::unlink(temporary.c_str());
  return result;
}

OsResult<Unit> check_publishable(const std::filesystem::path& path) {
  auto target = publish_target(path);
  if (!target.ok()) return target.error();
  if (target.value().in_place) {
    // Opening a FIFO would hand its reader an end of file; asking leaves it untouched.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path_os_error(path, EISDIR);
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return path_error(path);
    return Unit{};
  }
  auto created = create_temporary_beside(path, S_IRUSR | S_IWUSR);
  if (!created.ok()) return created.error();
  ::close(created.value().second);
  ::unlink(created.value().first.c_str());
  return Unit{};
}

struct StagedFile::State {
  std::filesystem::path target;
  std::filesystem::path temporary;  // beside the target; empty when it is written in place
  Fd fd{-1};
  std::optional<mode_t> kept_mode;
  bool published = false;
};

StagedFile::StagedFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedFile::StagedFile(StagedFile&& other) noexcept = default;

StagedFile::~StagedFile() {
  if (state_ && !state_->published && !state_->temporary.empty()) {
    ::unlink(state_->temporary.c_str());
  }
}

OsResult<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  auto where = publish_target(target);
  if (!where.ok()) return where.error();
  auto state = std::make_unique<State>();
  state->target = target;
  if (where.value().in_place) {
    // Read back at the end: a file with no name, so nothing is left should the run be killed.
    auto dir = temp_directory();
    if (!dir.ok()) return dir.error();
    auto created =
        create_temporary_beside(dir.value() / target.filename(), S_IRUSR | S_IWUSR, O_RDWR);
    if (!created.ok()) return created.error();
    state->fd.reset(created.value().second);
    ::unlink(created.value().first.c_str());
    return StagedFile(std::move(state));
  }
  state->kept_mode = where.value().kept_mode;
  auto created = create_temporary_beside(target, state->kept_mode ? S_IRUSR | S_IWUSR : 0666);
  if (!created.ok()) return created.error();
  state->temporary = created.value().first;
  state->fd.reset(created.value().second);
  return StagedFile(std::move(state));
}

OsResult<Unit> StagedFile::append(std::string_view bytes) {
  return write_all(state_->fd.get(), bytes);
}

OsResult<Unit> StagedFile::publish() {
  State& state = *state_;
  if (state.published) return Unit{};
  state.published = true;
  if (state.temporary.empty()) {
    if (::lseek(state.fd.get(), 0, SEEK_SET) != 0) return last_os_error();
    Fd out(::open(state.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) return path_error(state.target);
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(state.fd.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return last_os_error();
      if (got == 0) return Unit{};
      if (auto written = write_all(out.get(), std::string_view(buffer, got)); !written.ok()) {
        return written;
      }
    }
  }
  OsResult<Unit> result = Unit{};
  if (state.kept_mode && ::fchmod(state.fd.get(), *state.kept_mode) != 0) result = last_os_error();
  if (result.ok() && ::rename(state.temporary.c_str(), state.target.c_str()) != 0) {
    result = path_error(state.target);
  }
  if (!result.ok()) ::unlink(state.temporary.c_str());
  return result;
}

OsResult<Unit> touch_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid()) return path_error(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::futimens(fd.get(), nullptr) != 0) {
    return path_error(path);
  }
  return Unit{};
}

OsResult<Unit> create_new_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return path_error(path);
  return Unit{};
}

OsResult<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

OsResult<bool> set_modification_time(const std::filesystem::path& path,
                                     std::chrono::system_clock::time_point when) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return last_os_error();
  const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(when)};
  return ::futimens(fd.get(), times) == 0;
}

std::optional<std::chrono::system_clock::time_point> modification_time(
    const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

OsResult<Unit> replace_file(const std::filesystem::path& source,
                            const std::filesystem::path& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return path_error(target);
  return Unit{};
}

void remove_tree(const std::filesystem::path& path) noexcept {
  remove_tree_observed(path, RemovalObserver{});
}

void remove_tree_observed(const std::filesystem::path& path,
                          const RemovalObserver& before_open) noexcept {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  try {
    Fd dir(open_directory_for_removal(AT_FDCWD, path.c_str()));
    if (dir.valid()) remove_contents(dir.get(), path, before_open);
  } catch (...) {
    // Best effort: an allocation failure leaves the rest in place.
  }
  ::rmdir(path.c_str());
}

void use_binary_standard_streams() {}

std::string path_text(const std::filesystem::path& path) {
  return common::decode_utf8_lossy(path.native());
}

std::string path_bytes(const std::filesystem::path& path) { return path.native(); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

OsResult<std::filesystem::path> current_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return last_os_error();
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
