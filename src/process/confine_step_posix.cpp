// The confinement step, run in the forked child between fork and exec, so the program keeps the
// child's pid, group, directory, environment and pipes (the leftover sweep and the watchdog find
// it as before; no PID namespace for that reason). A forked child of a threaded process may only
// make system calls: everything was laid out by plan_step before the fork, and nothing here
// allocates or formats through the library. Each step may fail on its own (a seccomp filter
// refuses unshare; Ubuntu's AppArmor rule lets unshare succeed and then refuses the mapping or the
// mount), so each is checked and a failure degrades to what still works, reported on the report
// descriptor with its errno.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>

#include "process/confine.h"
#include "process/confine_posix.h"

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

using detail::kTempDirectories;
using detail::StepCover;
using detail::StepPlan;
using detail::StepWritable;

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

// A line of text in a buffer of its own: the child cannot allocate.
class Line {
 public:
  Line& add(std::string_view text) {
    const std::size_t room = sizeof text_ - 1 - size_;
    const std::size_t count = text.size() < room ? text.size() : room;
    std::memcpy(text_ + size_, text.data(), count);
    size_ += count;
    return *this;
  }
  Line& add(long number) {
    char digits[24];
    std::size_t count = 0;
    const bool negative = number < 0;
    unsigned long rest =
        negative ? 0UL - static_cast<unsigned long>(number) : static_cast<unsigned long>(number);
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    if (negative) add("-");
    while (count > 0) add(std::string_view(&digits[--count], 1));
    return *this;
  }
  const char* c_str() {
    text_[size_] = '\0';
    return text_;
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[PATH_MAX + 128];
  std::size_t size_ = 0;
};

// Reports go to their own descriptor, never to standard error: the program's stderr is evidence.
void report(int fd, Line& line) {
  line.add("\n");
  const std::string_view text = line.view();
  (void)!::write(fd, text.data(), text.size());
}

void report_refused(int fd, std::string_view step, std::string_view what, int code) {
  Line line;
  line.add("refused ").add(static_cast<long>(code)).add(" ").add(step).add(" ").add(what);
  report(fd, line);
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

// A user namespace mapping our own ids to themselves (getpwuid inside still gives the real home,
// the lookup to catch), with a mount namespace of its own whose changes stay there.
bool enter_namespaces(const StepPlan& plan, int fd) {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    report_refused(fd, "userns", "unshare", errno);
    return false;
  }
  if (!write_proc_file("/proc/self/setgroups", "deny")) {
    report_refused(fd, "userns", "setgroups", errno);
    return false;
  }
  if (!write_proc_file("/proc/self/uid_map", plan.uid_map) ||
      !write_proc_file("/proc/self/gid_map", plan.gid_map)) {
    report_refused(fd, "userns", "id map", errno);
    return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    report_refused(fd, "userns", "mount", errno);
    return false;
  }
  return true;
}

bool overlay_option_safe(std::string_view path) {
  return path.find_first_of(",:\\") == std::string_view::npos;
}

bool mount_cover(const StepCover& cover, int fd) {
  const char* target = cover.target.c_str();
  Line upper;
  upper.add("/proc/self/fd/").add(static_cast<long>(cover.upper_fd));
  if (!cover.overlay) {
    if (::mount(upper.c_str(), target, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      report_refused(fd, "cover", cover.target, errno);
      return false;
    }
    return true;
  }
  if (!overlay_option_safe(cover.target)) {
    report_refused(fd, "cover", cover.target, EINVAL);
    return false;
  }
  Line options;
  options.add("lowerdir=").add(cover.target).add(",upperdir=").add(upper.view());
  options.add(",workdir=/proc/self/fd/").add(static_cast<long>(cover.work_fd)).add(",userxattr");
  if (::mount("overlay", target, "overlay", 0, options.c_str()) != 0) {
    report_refused(fd, "cover", cover.target, errno);
    return false;
  }
  return true;
}

bool under_mounted_cover(const StepPlan& plan, const StepWritable& dir) {
  for (const std::size_t i : dir.under_covers) {
    if (plan.covers[i].mounted) return true;
  }
  return false;
}

// Covers each directory and mounts the writable directories (the sandbox first) back over their
// own paths, which may lie under a cover (the sandbox lies under the temporary directory). Without
// the mount back the program's own writes would vanish into a capture, so when the sandbox's
// fails the covers above it are taken away again.
void cover_directories(StepPlan& plan, int fd) {
  for (StepWritable& dir : plan.writable) {
    if (dir.inside_sandbox) continue;
    dir.tree_fd = static_cast<int>(::syscall(SYS_open_tree, AT_FDCWD, dir.path.c_str(),
                                             OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
    if (dir.tree_fd >= 0) continue;
    report_refused(fd, "cover", Line().add("open_tree ").add(dir.path).view(), errno);
    if (&dir == &plan.writable.front()) return;  // the sandbox could not be put back
  }
  // Pinned before the first mount: a later path could lead through an earlier cover.
  for (StepCover& cover : plan.covers) {
    cover.upper_fd = ::open(cover.upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cover.overlay) cover.work_fd = ::open(cover.work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  for (StepCover& cover : plan.covers) {
    if (cover.upper_fd < 0 || (cover.overlay && cover.work_fd < 0)) {
      report_refused(fd, "cover", cover.target, ENOENT);
      continue;
    }
    cover.mounted = mount_cover(cover, fd);
  }
  for (StepWritable& dir : plan.writable) {
    if (dir.tree_fd < 0 || !under_mounted_cover(plan, dir)) continue;
    for (const std::string& ancestor : dir.ancestors) (void)::mkdir(ancestor.c_str(), 0777);
    if (::syscall(SYS_move_mount, dir.tree_fd, "", AT_FDCWD, dir.path.c_str(),
                  MOVE_MOUNT_F_EMPTY_PATH) == 0) {
      continue;
    }
    report_refused(fd, "cover", Line().add("mount back ").add(dir.path).view(), errno);
    if (&dir != &plan.writable.front()) continue;
    for (const std::size_t i : dir.under_covers) {
      StepCover& cover = plan.covers[i];
      if (cover.mounted) {
        ::umount2(cover.target.c_str(), MNT_DETACH);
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

// Refuses writes beneath anything but the plan's Landlock paths and the devices; true when in
// force.
bool restrict_writes(const StepPlan& plan, int fd) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    report_refused(fd, "landlock", "version", abi < 0 ? errno : ENOSYS);
    return false;
  }
  Line version;
  version.add("landlock-abi ").add(abi);
  report(fd, version);
  std::uint64_t handled = kWriteRightsAbi1;
  if (abi >= 2) handled |= kReferRight;
  if (abi >= 3) handled |= kTruncateRight;
  const RulesetAttr attr{handled};
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    report_refused(fd, "landlock", "ruleset", errno);
    return false;
  }
  const auto allow = [&](const char* path) {
    if (add_rule(ruleset, path, handled)) return true;
    report_refused(fd, "landlock", Line().add("rule ").add(path).view(), errno);
    ::close(ruleset);
    return false;
  };
  for (const char* path : plan.landlock_paths) {
    if (!allow(path)) return false;
  }
  for (const char* path : kAlwaysWritable) {
    if (!allow(path)) return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    report_refused(fd, "landlock", "no_new_privs", errno);
    ::close(ruleset);
    return false;
  }
  const std::uint32_t flags = abi >= 7 ? kLogNewExecOn : 0;
  if (::syscall(SYS_landlock_restrict_self, ruleset, flags) != 0) {
    report_refused(fd, "landlock", "restrict_self", errno);
    ::close(ruleset);
    return false;
  }
  ::close(ruleset);
  return true;
}

void allow_writes(StepPlan& plan, const char* path) {
  // The capacity was reserved for every candidate; past it nothing is added rather than allocated.
  if (plan.landlock_paths.size() < plan.landlock_paths.capacity()) {
    plan.landlock_paths.push_back(path);
  }
}

}  // namespace

namespace detail {

ConfineLevel confine_child(StepPlan& plan, int report_fd) {
  char cwd_buffer[PATH_MAX];
  const char* cwd = ::getcwd(cwd_buffer, sizeof cwd_buffer);
  const bool wants_covers =
      plan.level == ConfineLevel::kOverlayLandlock || plan.level == ConfineLevel::kOverlay;
  const bool wants_landlock =
      plan.level == ConfineLevel::kOverlayLandlock || plan.level == ConfineLevel::kLandlock;
  bool covered_any = false;
  plan.landlock_paths.clear();
  for (const StepWritable& dir : plan.writable) allow_writes(plan, dir.path.c_str());
  if (wants_covers && enter_namespaces(plan, report_fd)) {
    cover_directories(plan, report_fd);
    for (const StepCover& cover : plan.covers) {
      if (cover.mounted) {
        covered_any = true;
        allow_writes(plan, cover.target.c_str());
      } else if (!cover.overlay) {
        // A temporary directory left uncovered stays writable: a correct program's temporary
        // files (SQLite's in /var/tmp) must not fail it.
        allow_writes(plan, cover.target.c_str());
      }
    }
    // Resolved again through the new mounts, so the directory is the one the program sees.
    if (cwd != nullptr) (void)::chdir(cwd);
  } else if (wants_covers) {
    // Fallen back to Landlock alone at this run: the temporary directories stay writable.
    for (const char* temp : kTempDirectories) allow_writes(plan, temp);
    for (const StepCover& cover : plan.covers) {
      if (!cover.overlay) allow_writes(plan, cover.target.c_str());
    }
  }
  const bool landlocked = wants_landlock && restrict_writes(plan, report_fd);
  ConfineLevel reached = ConfineLevel::kNone;
  if (covered_any) {
    reached = landlocked ? ConfineLevel::kOverlayLandlock : ConfineLevel::kOverlay;
  } else if (landlocked) {
    reached = ConfineLevel::kLandlock;
  }
  Line line;
  line.add("level ").add(level_name(reached));
  report(report_fd, line);
  return reached;
}

[[noreturn]] void fail_child(int report_fd, int code) {
  Line line;
  line.add("exec ").add(static_cast<long>(code));
  report(report_fd, line);
  ::_exit(kChildFailed);
}

}  // namespace detail
}  // namespace process
