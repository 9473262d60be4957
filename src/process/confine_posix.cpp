// Linux side of the confinement step and of reading its capture.
//
// The step runs in the spawned child, in a fresh single-threaded process of our own executable,
// and execs the program at the end, so the program keeps the child's pid, group, directory,
// environment and pipes (the leftover sweep and the watchdog find it as before; no PID namespace
// for that reason). Each step may fail on its own (a seccomp filter refuses unshare; Ubuntu's
// AppArmor rule lets unshare succeed and then refuses the mapping or the mount), so each is
// checked and a failure degrades to what still works, reported on descriptor 3.
#include <fcntl.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"
#include "process/confine_posix.h"
#include "process/process.h"
#include "process/run_ledger.h"

extern char** environ;

namespace process {
namespace {

namespace fs = std::filesystem;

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
constexpr const char* kTempDirectories[] = {"/tmp", "/var/tmp", "/dev/shm"};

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

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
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

std::optional<ConfineLevel> level_named(std::string_view name) {
  for (ConfineLevel level : {ConfineLevel::kOverlayLandlock, ConfineLevel::kOverlay,
                             ConfineLevel::kLandlock, ConfineLevel::kNone}) {
    if (level_name(level) == name) return level;
  }
  return std::nullopt;
}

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
  // By path when it still names the same file (a script's $0 stays its path), else by the
  // descriptor opened before the mounts.
  struct stat by_path {};
  struct stat by_fd {};
  if (::stat(args.program.c_str(), &by_path) == 0 && ::fstat(program_fd, &by_fd) == 0 &&
      by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino) {
    ::execve(args.program.c_str(), argv.data(), environ);
  } else {
    ::syscall(SYS_execveat, program_fd, "", argv.data(), environ, AT_EMPTY_PATH);
  }
  report("exec " + std::to_string(errno));
  return kStepFailed;
}

// One entry of an upper layer, mapped to the real path it stands for.
void list_entries(const fs::path& upper, const fs::path& real,
                  const std::vector<fs::path>& writable, bool below_is_real,
                  std::vector<OutsideWrite>& writes) {
  std::error_code error;
  fs::directory_iterator entries(upper, error);
  if (error) return;
  std::vector<fs::directory_entry> sorted;
  for (const fs::directory_entry& entry : entries) sorted.push_back(entry);
  std::sort(sorted.begin(), sorted.end());
  for (const fs::directory_entry& entry : sorted) {
    const fs::path real_path = real / entry.path().filename();
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    struct stat below {};
    const bool exists_below = below_is_real && ::lstat(real_path.c_str(), &below) == 0;
    if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(0, 0)) {
      writes.push_back({"deleted", real_path, std::nullopt});
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // The paths made to mount the sandbox back are ours.
      const bool ours = std::any_of(writable.begin(), writable.end(),
                                    [&](const fs::path& dir) { return is_within(dir, real_path); });
      if (!exists_below && !ours) writes.push_back({"created directory", real_path, std::nullopt});
      list_entries(entry.path(), real_path, writable, exists_below && S_ISDIR(below.st_mode),
                   writes);
      continue;
    }
    std::optional<std::uintmax_t> bytes;
    if (S_ISREG(info.st_mode)) bytes = static_cast<std::uintmax_t>(info.st_size);
    writes.push_back({exists_below ? "modified" : "created", real_path, bytes});
  }
}

fs::path cover_dir(const fs::path& capture, std::size_t index) {
  return capture / std::to_string(index);
}

std::optional<fs::path> home_from_user_database() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

std::vector<CoveredDirectory> default_covered(const std::optional<std::string>& home,
                                              const std::optional<std::string>& temp,
                                              const std::optional<std::string>& runtime,
                                              const fs::path& program) {
  std::vector<fs::path> homes;
  if (const std::optional<fs::path> database_home = home_from_user_database()) {
    homes.push_back(*database_home);
  }
  if (home && !home->empty()) homes.emplace_back(*home);
  std::vector<fs::path> temps(std::begin(kTempDirectories), std::end(kTempDirectories));
  if (temp && !temp->empty()) temps.emplace_back(*temp);
  if (runtime && !runtime->empty()) temps.emplace_back(*runtime);

  std::vector<CoveredDirectory> chosen;
  const auto consider = [&](const fs::path& candidate, bool overlay) {
    std::error_code error;
    const fs::path path = fs::weakly_canonical(candidate, error);
    if (error || path.empty() || path == "/" || !fs::is_directory(path, error)) return;
    for (const CoveredDirectory& other : chosen) {
      if (is_within(path, other.path)) return;
    }
    std::erase_if(chosen,
                  [&](const CoveredDirectory& other) { return is_within(other.path, path); });
    chosen.push_back({path, overlay || is_within(program, path)});
  };
  for (const fs::path& dir : homes) consider(dir, true);
  for (const fs::path& dir : temps) consider(dir, false);
  return chosen;
}

std::optional<int> confine_step_main(int argc, char** argv) {
  if (argc < 2 || argv[1] != kConfineStepArgument) return std::nullopt;
  std::optional<StepArgs> args = parse_step(argc, argv);
  if (!args) {
    report("exec " + std::to_string(EINVAL));
    return kStepFailed;
  }
  return run_step(*args);
}

std::vector<OutsideWrite> list_outside_writes(const fs::path& capture,
                                              const ConfineRequest& request) {
  std::vector<OutsideWrite> writes;
  std::vector<fs::path> writable{request.sandbox};
  writable.insert(writable.end(), request.also_writable.begin(), request.also_writable.end());
  for (std::size_t i = 0; i < request.covered.size(); ++i) {
    const CoveredDirectory& covered = request.covered[i];
    // What lies below an empty cover is not the real directory's: all of it is new.
    list_entries(cover_dir(capture, i) / "upper", covered.path, writable, covered.overlay, writes);
  }
  return writes;
}

void release_capture(const fs::path& capture, const ConfineRequest& request) {
  for (std::size_t i = 0; i < request.covered.size(); ++i) {
    if (!request.covered[i].overlay) continue;
    const fs::path work = cover_dir(capture, i) / "work";
    // overlayfs leaves work/work without permissions; remove_tree copes, but nothing of the
    // program's is in there, so it goes now.
    ::chmod((work / "work").c_str(), 0700);
    platform::remove_tree(work);
  }
}

ConfinePolicy probe_confinement(const fs::path& scratch_parent,
                                std::vector<CoveredDirectory> covered) {
  ConfinePolicy policy;
  policy.covered = std::move(covered);
  const fs::path sandbox = scratch_parent / (".kiv-confine-probe-" + platform::random_name(6));
  if (auto made = platform::create_private_directory(sandbox); !made.ok()) {
    policy.why = "no scratch directory to try it in: " + made.error().message;
    return policy;
  }
  OwnedDirectory owned_sandbox(sandbox);
  ConfineRequest request;
  request.level = ConfineLevel::kOverlayLandlock;
  request.sandbox = sandbox;
  request.covered = policy.covered;
  request.run_program = false;
  Command command(detail::kStepExecutable);
  command.confine(request);
  const platform::OsResult<RunResult> run = run_to_completion(command);
  owned_sandbox.remove();
  if (!run.ok()) {
    policy.why = "the confinement step did not start: " + run.error().message;
    return policy;
  }
  policy.level = run.value().confined_level.value_or(ConfineLevel::kNone);
  policy.landlock_abi = run.value().landlock_abi;
  policy.why = join(run.value().confine_refusals, "; ");
  return policy;
}

namespace detail {

Capture::Capture(Capture&& other) noexcept = default;

Capture::~Capture() = default;

platform::OsResult<Capture> Capture::create(const ConfineRequest& request) {
  fs::path path;
  for (int attempt = 0;; ++attempt) {
    path = request.sandbox;
    path += ".outside-" + platform::random_name(6);
    auto made = platform::create_private_directory(path);
    if (made.ok()) break;
    if (made.error().kind != "AlreadyExists" || attempt == 16) return made.error();
  }
  Capture capture{OwnedDirectory(std::move(path))};
  for (std::size_t i = 0; i < request.covered.size(); ++i) {
    const fs::path dir = cover_dir(capture.path(), i);
    if (auto made = platform::create_directories(dir / "upper"); !made.ok()) return made.error();
    if (request.covered[i].overlay) {
      if (auto made = platform::create_directories(dir / "work"); !made.ok()) return made.error();
    }
  }
  return capture;
}

std::vector<std::string> Capture::step_argv(const ConfineRequest& request, const fs::path& program,
                                            const std::vector<std::string>& argv) const {
  std::vector<std::string> words{std::string(kStepExecutable),
                                 std::string(kConfineStepArgument),
                                 "level",
                                 std::string(level_name(request.level)),
                                 "writable",
                                 request.sandbox.native()};
  for (const fs::path& dir : request.also_writable) {
    words.emplace_back("writable");
    words.push_back(dir.native());
  }
  for (std::size_t i = 0; i < request.covered.size(); ++i) {
    const CoveredDirectory& covered = request.covered[i];
    const fs::path dir = cover_dir(path(), i);
    words.emplace_back(covered.overlay ? "overlay" : "bind");
    words.push_back(covered.path.native());
    words.push_back((dir / "upper").native());
    if (covered.overlay) words.push_back((dir / "work").native());
  }
  if (!request.run_program) {
    words.emplace_back("probe");
    return words;
  }
  words.emplace_back("--");
  words.push_back(program.native());
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

fs::path Capture::release() { return directory_.release(); }

StepReport read_step_report(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  StepReport report;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (word == "exec") {
      report.exec_error = std::atoi(std::string(rest).c_str());
    } else if (word == "level") {
      report.level = level_named(rest).value_or(ConfineLevel::kNone);
    } else if (word == "refused") {
      report.refusals.emplace_back(rest);
    } else if (word == "landlock-abi") {
      report.landlock_abi = std::atoi(std::string(rest).c_str());
    }
  }
  return report;
}

}  // namespace detail
}  // namespace process
