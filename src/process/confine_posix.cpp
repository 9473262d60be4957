// Linux side of confinement as the suite sees it: which directories to cover, the probe, the
// capture a run's step writes into, and reading what the step reported and the child wrote.
#include <fcntl.h>
#include <pwd.h>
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

namespace process {
namespace {

namespace fs = std::filesystem;
using detail::is_within;
using detail::kTempDirectories;
using detail::level_named;

// One entry of an upper layer, mapped to the real path it stands for.
void list_entries(const fs::path& upper, const fs::path& real,
                  const std::vector<fs::path>& writable, bool below_is_real,
                  std::vector<OutsideWrite>& writes) {
  // Entries are read first and sorted so the report lists each directory's writes in the same path
  // order on every run; an unreadable upper directory yields nothing rather than an error.
  std::error_code error;
  fs::directory_iterator entries(upper, error);
  if (error) return;
  std::vector<fs::directory_entry> sorted;
  for (const fs::directory_entry& entry : entries) sorted.push_back(entry);
  std::sort(sorted.begin(), sorted.end());
  for (const fs::directory_entry& entry : sorted) {
    const fs::path real_path = real / entry.path().filename();
    struct stat info {};
    // lstat, so a symbolic link the child made is reported as itself and not followed into the
    // real tree.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    struct stat below {};
    // When below_is_real is false (an empty cover, or a directory that is new itself), nothing is
    // looked up and every entry counts as created.
    const bool exists_below = below_is_real && ::lstat(real_path.c_str(), &below) == 0;
    // overlayfs records a deletion as a character device numbered 0/0 in the upper layer; it hides
    // the lower entry and holds no content of its own.
    if (S_ISCHR(info.st_mode) && info.st_rdev == makedev(0, 0)) {
      writes.push_back({"deleted", real_path, std::nullopt});
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      // The paths made to mount the sandbox back are ours.
      const bool ours = std::any_of(writable.begin(), writable.end(),
                                    [&](const fs::path& dir) { return is_within(dir, real_path); });
      if (!exists_below && !ours) writes.push_back({"created directory", real_path, std::nullopt});
      // Descends with the real counterpart only if that exists and is a directory; a directory
      // that replaced a real file reports its whole contents as created.
      list_entries(entry.path(), real_path, writable, exists_below && S_ISDIR(below.st_mode),
                   writes);
      continue;
    }
    std::optional<std::uintmax_t> bytes;
    // Only regular files carry a size; links, devices and sockets are reported with no byte count.
    if (S_ISREG(info.st_mode)) bytes = static_cast<std::uintmax_t>(info.st_size);
    writes.push_back({exists_below ? "modified" : "created", real_path, bytes});
  }
}

// The covered directory at index i has its layers at capture/i, e.g. capture/0/upper;
// Capture::create, plan_step and the readers below must all use this same numbering.
fs::path cover_dir(const fs::path& capture, std::size_t index) {
  return capture / std::to_string(index);
}

std::optional<fs::path> home_from_user_database() {
  // A fixed 16 KiB buffer: any nonzero return, including one for a buffer too small, counts as
  // having no home.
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
  // The database home is considered before HOME, and homes before temporary directories, so when
  // the two homes are equal the first one seen is kept.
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
    // Symbolic links are resolved so the same directory reached by two names is covered once; the
    // root and anything that is not an existing directory are skipped.
    if (error || path.empty() || path == "/" || !fs::is_directory(path, error)) return;
    for (const CoveredDirectory& other : chosen) {
      if (is_within(path, other.path)) return;
    }
    // A new outer directory replaces every inner one already chosen, and it carries only its own
    // overlay choice: a home at /tmp/h is dropped for /tmp, which is an empty directory unless the
    // program lies below it.
    std::erase_if(chosen,
                  [&](const CoveredDirectory& other) { return is_within(other.path, path); });
    chosen.push_back({path, overlay || is_within(program, path)});
  };
  for (const fs::path& dir : homes) consider(dir, true);
  for (const fs::path& dir : temps) consider(dir, false);
  return chosen;
}

std::vector<OutsideWrite> list_outside_writes(const fs::path& capture,
                                              const ConfineRequest& request) {
  std::vector<OutsideWrite> writes;
  // The sandbox and the extra writable directories are passed down so that their mount-back
  // ancestors are not reported as the child's own.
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
    // Only overlays were given a work directory; an empty cover has just its upper layer.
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
  // Six random characters keep concurrent probes under the same parent from colliding.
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
  // With run_program false the child sets up every step and exits with status 0, so the probe
  // measures what this machine allows without running anything.
  request.run_program = false;
  // Never run: the child ends after the step.
  Command command("/proc/self/exe");
  command.confine(request);
  const platform::OsResult<RunResult> run = run_to_completion(command);
  // The scratch sandbox goes before the result is read; a failed start still has it removed.
  owned_sandbox.remove();
  if (!run.ok()) {
    policy.why = "the confinement step did not start: " + run.error().message;
    return policy;
  }
  // A run that reported no level is taken as no confinement at all.
  policy.level = run.value().confined_level.value_or(ConfineLevel::kNone);
  policy.landlock_abi = run.value().landlock_abi;
  // Refusals joined with "; ", e.g. "userns unshare: Operation not permitted; landlock version:
  // Function not implemented"; empty when nothing was refused.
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
    // Only a name collision is retried: attempts 0 to 16 make 17 tries in all, after which the
    // AlreadyExists error is returned; any other error returns at once.
    if (made.error().kind != "AlreadyExists" || attempt == 16) return made.error();
  }
  // Owned from here, so each early error return below drops the half-built capture.
  Capture capture{OwnedDirectory(std::move(path))};
  // Landlock alone covers nothing.
  if (request.level == ConfineLevel::kLandlock) return capture;
  for (std::size_t i = 0; i < request.covered.size(); ++i) {
    const fs::path dir = cover_dir(capture.path(), i);
    if (auto made = platform::create_directories(dir / "upper"); !made.ok()) return made.error();
    if (request.covered[i].overlay) {
      if (auto made = platform::create_directories(dir / "work"); !made.ok()) return made.error();
    }
  }
  return capture;
}

StepPlan plan_step(const ConfineRequest& request, const fs::path& capture) {
  StepPlan plan;
  plan.level = request.level;
  std::vector<fs::path> writable{request.sandbox};
  writable.insert(writable.end(), request.also_writable.begin(), request.also_writable.end());
  if (request.level != ConfineLevel::kLandlock) {
    for (std::size_t i = 0; i < request.covered.size(); ++i) {
      const CoveredDirectory& covered = request.covered[i];
      const fs::path dir = cover_dir(capture, i);
      StepCover cover;
      cover.overlay = covered.overlay;
      cover.target = covered.path.native();
      cover.upper = (dir / "upper").native();
      if (covered.overlay) cover.work = (dir / "work").native();
      plan.covers.push_back(std::move(cover));
    }
  }
  for (const fs::path& dir : writable) {
    StepWritable entry;
    entry.path = dir.native();
    // The first entry is the sandbox itself and is false; a later entry lying inside the sandbox
    // is true, because mounting the sandbox back brings it back with it.
    entry.inside_sandbox = !plan.writable.empty() && is_within(dir, request.sandbox);
    fs::path ancestor;
    // For /tmp/kiv/sb the ancestors are /tmp, /tmp/kiv and /tmp/kiv/sb; the root is left out
    // because it is never created.
    for (const fs::path& part : dir) {
      ancestor /= part;
      if (ancestor != ancestor.root_path()) entry.ancestors.push_back(ancestor.native());
    }
    for (std::size_t i = 0; i < plan.covers.size(); ++i) {
      if (is_within(dir, plan.covers[i].target)) entry.under_covers.push_back(i);
    }
    plan.writable.push_back(std::move(entry));
  }
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  // Maps the caller's own id to itself for a count of one, e.g. "1000 1000 1", so files the child
  // creates keep the real owner.
  plan.uid_map = uid + " " + uid + " 1";
  plan.gid_map = gid + " " + gid + " 1";
  // The child adds every writable directory, then at most one path per cover, or the temporary
  // directories and the empty covers when the namespace is refused.
  plan.landlock_paths.reserve(plan.writable.size() + plan.covers.size() +
                              std::size(kTempDirectories));
  return plan;
}

// After this the destructor removes nothing and the returned path is the caller's to remove.
fs::path Capture::release() { return directory_.release(); }

StepReport read_step_report(int fd) {
  std::string bytes;
  char chunk[4096];
  // Reads until end of file or a real error; EINTR is retried so a signal cannot cut the report
  // short.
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
    // A last line without a newline is still parsed.
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    start = end + 1;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (word == "exec") {
      // atoi yields 0 for text that is not a number.
      report.exec_error = std::atoi(std::string(rest).c_str());
    } else if (word == "level") {
      report.level = level_named(rest).value_or(ConfineLevel::kNone);
    } else if (word == "refused") {
      // "refused ERRNO STEP WHAT"
      const std::size_t after_code = rest.find(' ');
      const int code = std::atoi(std::string(rest.substr(0, after_code)).c_str());
      const std::string_view what =
          after_code == std::string_view::npos ? "" : rest.substr(after_code + 1);
      // WHAT here still begins with the step, so "refused 1 userns unshare" becomes "userns
      // unshare: " followed by the message for errno 1.
      report.refusals.push_back(std::string(what) + ": " + std::generic_category().message(code));
    } else if (word == "landlock-abi") {
      // Lines starting with any other word are ignored.
      report.landlock_abi = std::atoi(std::string(rest).c_str());
    }
  }
  return report;
}

}  // namespace detail
}  // namespace process
