// The confinement step, run in the spawned child: a fresh single-threaded process of a small
// program of ours (or of our own executable where that program is missing) that execs the
// program at the end, so the program keeps the child's pid, group, directory, environment and
// pipes (the leftover sweep and the watchdog find it as before; no PID namespace for that
// reason). Each step may fail on its own (a seccomp filter refuses unshare; Ubuntu's AppArmor rule
// lets unshare succeed and then refuses the mapping or the mount), so each is checked and a
// failure degrades to what still works, reported on descriptor 3.
// It stays small and free of the suite's libraries: it runs before every kiv start.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "process/confine.h"
#include "process/confine_posix.h"

extern char** environ;

namespace process {
namespace detail {

namespace fs = std::filesystem;

std::optional<ConfineLevel> level_named(std::string_view name) {
  for (ConfineLevel level : {ConfineLevel::kOverlayLandlock, ConfineLevel::kOverlay,
                             ConfineLevel::kLandlock, ConfineLevel::kNone}) {
    if (level_name(level) == name) return level;
  }
  return std::nullopt;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;
using detail::is_within;
using detail::kTempDirectories;
using detail::level_named;

constexpr int kStatusFd = 3;
constexpr int kStepFailed = 125;

// Write rights Landlock knows, by the ABI that added them; reads and execution stay free.
constexpr std::uint64_t kWriteRightsAbi1 =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM;
constexpr std::uint64_t kReferRight = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kTruncateRight = 1ULL << 14;  // ABI 3
// With it (ABI 7) a denial after exec reaches the audit log, for whoever can read it.
constexpr std::uint32_t kLogNewExecOn = 1U << 1;

// Always writable: the devices and /proc files programs write as a matter of course. Never all of
// /dev, which would let /dev/shm through.
constexpr const char* kAlwaysWritable[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty",
                                           "/dev/ptmx", "/dev/pts",  "/proc"};

struct RulesetAttr {
  std::uint64_t handled_access_fs;
};
struct PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
} __attribute__((packed));

// Reports go to descriptor 3, never to standard error: the program's stderr is evidence.
void report(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)!::write(kStatusFd, text.data(), text.size());
}

std::string error_text(int code) { return std::generic_category().message(code); }

void report_refused(std::string_view step, std::string_view what, int code) {
  report("refused " + std::string(step) + " " + std::string(what) + ": " + error_text(code));
}

bool write_proc_file(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

struct Cover {
  CoveredDirectory directory;
  fs::path upper;
  fs::path work;
  int upper_fd = -1;
  int work_fd = -1;
  bool mounted = false;
};

struct StepArgs {
  ConfineLevel level = ConfineLevel::kNone;
  std::vector<fs::path> writable;  // the sandbox first
  std::vector<Cover> covers;
  bool probe = false;
  std::string program;
  std::vector<std::string> argv;
};

std::optional<StepArgs> parse_step(int argc, char** argv) {
  StepArgs args;
  int i = 2;
  const auto next = [&]() -> std::optional<std::string> {
    if (i >= argc) return std::nullopt;
    return std::string(argv[i++]);
  };
  while (i < argc) {
    const std::string word = argv[i++];
    if (word == "--") break;
    if (word == "probe") {
      args.probe = true;
    } else if (word == "level") {
      const auto name = next();
      const auto level = name ? level_named(*name) : std::nullopt;
      if (!level) return std::nullopt;
      args.level = *level;
    } else if (word == "writable") {
      const auto path = next();
      if (!path) return std::nullopt;
      args.writable.emplace_back(*path);
    } else if (word == "overlay" || word == "bind") {
      Cover cover;
      cover.directory.overlay = word == "overlay";
      const auto dir = next();
      const auto upper = next();
      if (!dir || !upper) return std::nullopt;
      cover.directory.path = *dir;
      cover.upper = *upper;
      if (cover.directory.overlay) {
        const auto work = next();
        if (!work) return std::nullopt;
        cover.work = *work;
      }
      args.covers.push_back(std::move(cover));
    } else {
      return std::nullopt;
    }
  }
  if (args.writable.empty()) return std::nullopt;
  if (!args.probe) {
    const auto program = next();
    const auto argv0 = next();
    if (!program || !argv0) return std::nullopt;
    args.program = *program;
    args.argv.push_back(*argv0);
    while (i < argc) args.argv.emplace_back(argv[i++]);
  }
  return args;
}

// A user namespace mapping our own ids to themselves (getpwuid inside still gives the real home,
// the lookup to catch), with a mount namespace of its own whose changes stay there.
bool enter_namespaces() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    report_refused("userns", "unshare", errno);
    return false;
  }
  if (!write_proc_file("/proc/self/setgroups", "deny")) {
    report_refused("userns", "setgroups", errno);
    return false;
  }
  if (!write_proc_file("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !write_proc_file("/proc/self/gid_map",
                       std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    report_refused("userns", "id map", errno);
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    report_refused("userns", "mount", errno);
    return false;
  }
  return true;
}

bool overlay_option_safe(const fs::path& path) {
  const std::string& text = path.native();
  return text.find_first_of(",:\\") == std::string::npos;
}

bool mount_cover(Cover& cover) {
  const std::string target = cover.directory.path.native();
  const std::string upper = "/proc/self/fd/" + std::to_string(cover.upper_fd);
  if (!cover.directory.overlay) {
    if (::mount(upper.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      report_refused("cover", target, errno);
      return false;
    }
    return true;
  }
  if (!overlay_option_safe(cover.directory.path)) {
    report_refused("cover", target, EINVAL);
    return false;
  }
  const std::string options = "lowerdir=" + target + ",upperdir=" + upper +
                              ",workdir=/proc/self/fd/" + std::to_string(cover.work_fd) +
                              ",userxattr";
  if (::mount("overlay", target.c_str(), "overlay", 0, options.c_str()) != 0) {
    report_refused("cover", target, errno);
    return false;
  }
  return true;
}

// Covers each directory and mounts the writable directories (the sandbox first) back over their
// own paths, which may lie under a cover (the sandbox lies under the temporary directory). Without
// the mount back the program's own writes would vanish into a capture, so when the sandbox's
// fails the covers above it are taken away again.
void cover_directories(StepArgs& args) {
  std::vector<std::pair<fs::path, int>> trees;
  for (const fs::path& dir : args.writable) {
    if (!trees.empty() && is_within(dir, args.writable.front())) continue;
    const int tree = static_cast<int>(::syscall(
        SYS_open_tree, AT_FDCWD, dir.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    if (tree < 0) {
      report_refused("cover", "open_tree " + dir.native(), errno);
      if (trees.empty()) return;  // the sandbox could not be put back
      continue;
    }
    trees.emplace_back(dir, tree);
  }
  // Pinned before the first mount: a later path could lead through an earlier cover.
  for (Cover& cover : args.covers) {
    cover.upper_fd = ::open(cover.upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cover.directory.overlay) {
      cover.work_fd = ::open(cover.work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  for (Cover& cover : args.covers) {
    if (cover.upper_fd < 0 || (cover.directory.overlay && cover.work_fd < 0)) {
      report_refused("cover", cover.directory.path.native(), ENOENT);
      continue;
    }
    cover.mounted = mount_cover(cover);
  }
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const fs::path& dir = trees[i].first;
    const bool under_cover =
        std::any_of(args.covers.begin(), args.covers.end(),
                    [&](const Cover& c) { return c.mounted && is_within(dir, c.directory.path); });
    if (!under_cover) continue;
    std::error_code made;
    fs::create_directories(dir, made);
    if (::syscall(SYS_move_mount, trees[i].second, "", AT_FDCWD, dir.c_str(),
                  MOVE_MOUNT_F_EMPTY_PATH) == 0) {
      continue;
    }
    report_refused("cover", "mount back " + dir.native(), errno);
    if (i > 0) continue;
    for (Cover& cover : args.covers) {
      if (cover.mounted && is_within(dir, cover.directory.path)) {
        ::umount2(cover.directory.path.c_str(), MNT_DETACH);
        cover.mounted = false;
      }
    }
  }
}

bool add_rule(int ruleset, const char* path, std::uint64_t handled) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // nothing there to allow
  struct stat info {};
  std::uint64_t allowed = handled;
  if (::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
    allowed &= LANDLOCK_ACCESS_FS_WRITE_FILE | kTruncateRight;
  }
  const PathBeneathAttr rule{allowed, fd};
  const long added =
      ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  ::close(fd);
  return added == 0;
}

// Refuses writes beneath anything but `writable` and the devices; true when in force.
bool restrict_writes(const std::vector<std::string>& writable) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    report_refused("landlock", "version", abi < 0 ? errno : ENOSYS);
    return false;
  }
  report("landlock-abi " + std::to_string(abi));
  std::uint64_t handled = kWriteRightsAbi1;
  if (abi >= 2) handled |= kReferRight;
  if (abi >= 3) handled |= kTruncateRight;
  const RulesetAttr attr{handled};
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    report_refused("landlock", "ruleset", errno);
    return false;
  }
  std::vector<std::string> paths(writable);
  paths.insert(paths.end(), std::begin(kAlwaysWritable), std::end(kAlwaysWritable));
  for (const std::string& path : paths) {
    if (!add_rule(ruleset, path.c_str(), handled)) {
      report_refused("landlock", "rule " + path, errno);
      ::close(ruleset);
      return false;
    }
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    report_refused("landlock", "no_new_privs", errno);
    ::close(ruleset);
    return false;
  }
  const std::uint32_t flags = abi >= 7 ? kLogNewExecOn : 0;
  if (::syscall(SYS_landlock_restrict_self, ruleset, flags) != 0) {
    report_refused("landlock", "restrict_self", errno);
    ::close(ruleset);
    return false;
  }
  ::close(ruleset);
  return true;
}

int run_step(StepArgs& args) {
  // The exec closes the report; so does our end before a failure exit.
  ::fcntl(kStatusFd, F_SETFD, FD_CLOEXEC);
  int program_fd = -1;
  if (!args.probe) {
    // Opened before any mount can hide it.
    program_fd = ::open(args.program.c_str(), O_PATH | O_CLOEXEC);
    if (program_fd < 0) {
      report("exec " + std::to_string(errno));
      return kStepFailed;
    }
  }
  char cwd_buffer[PATH_MAX];
  const char* cwd = ::getcwd(cwd_buffer, sizeof cwd_buffer);

  const bool wants_covers =
      args.level == ConfineLevel::kOverlayLandlock || args.level == ConfineLevel::kOverlay;
  const bool wants_landlock =
      args.level == ConfineLevel::kOverlayLandlock || args.level == ConfineLevel::kLandlock;
  bool covered_any = false;
  std::vector<std::string> writable;
  for (const fs::path& dir : args.writable) writable.push_back(dir.native());
  if (wants_covers && enter_namespaces()) {
    cover_directories(args);
    for (const Cover& cover : args.covers) {
      if (cover.mounted) {
        covered_any = true;
        writable.push_back(cover.directory.path.native());
      } else if (!cover.directory.overlay) {
        // A temporary directory left uncovered stays writable: a correct program's temporary
        // files (SQLite's in /var/tmp) must not fail it.
        writable.push_back(cover.directory.path.native());
      }
    }
    // Resolved again through the new mounts, so the directory is the one the program sees.
    if (cwd != nullptr) (void)::chdir(cwd);
  } else if (wants_covers) {
    // Fallen back to Landlock alone at this run: the temporary directories stay writable.
    for (const char* temp : kTempDirectories) writable.emplace_back(temp);
    for (const Cover& cover : args.covers) {
      if (!cover.directory.overlay) writable.push_back(cover.directory.path.native());
    }
  }
  const bool landlocked = wants_landlock && restrict_writes(writable);
  ConfineLevel reached = ConfineLevel::kNone;
  if (covered_any) {
    reached = landlocked ? ConfineLevel::kOverlayLandlock : ConfineLevel::kOverlay;
  } else if (landlocked) {
    reached = ConfineLevel::kLandlock;
  } else if (wants_covers && !wants_landlock) {
    // Without covers the overlay level has nothing left; Landlock was not asked for.
    reached = ConfineLevel::kNone;
  }
  report("level " + std::string(level_name(reached)));
  if (args.probe) return 0;

  std::vector<char*> argv;
  for (std::string& arg : args.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // By path when it still names a file like the one opened before the mounts (a script's
  // interpreter needs the path, and $0 stays it), else by that descriptor. An overlay shows the
  // file below it on a device of its own, so the device and inode are not compared.
  struct stat by_path {};
  struct stat by_fd {};
  if (::stat(args.program.c_str(), &by_path) == 0 && ::fstat(program_fd, &by_fd) == 0 &&
      by_path.st_mode == by_fd.st_mode && by_path.st_size == by_fd.st_size &&
      by_path.st_mtim.tv_sec == by_fd.st_mtim.tv_sec &&
      by_path.st_mtim.tv_nsec == by_fd.st_mtim.tv_nsec) {
    ::execve(args.program.c_str(), argv.data(), environ);
  } else {
    ::syscall(SYS_execveat, program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
  }
  report("exec " + std::to_string(errno));
  return kStepFailed;
}

}  // namespace

std::optional<int> confine_step_main(int argc, char** argv) {
  if (argc < 2 || argv[1] != kConfineStepArgument) return std::nullopt;
  std::optional<StepArgs> args = parse_step(argc, argv);
  if (!args) {
    report("exec " + std::to_string(EINVAL));
    return kStepFailed;
  }
  return run_step(*args);
}

}  // namespace process
