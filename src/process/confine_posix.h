// How the POSIX runner starts a child through the confinement step and reads what it did.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"
#include "process/run_ledger.h"

namespace process::detail {

/// The system's temporary directories, covered or left writable as a whole.
inline constexpr const char* kTempDirectories[] = {"/tmp", "/var/tmp", "/dev/shm"};

/// The level a step reports by its name; nullopt for another word.
std::optional<ConfineLevel> level_named(std::string_view name);

/// True when `inner` is `outer` or lies below it, compared part by part.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

/// A run's capture directory (`<sandbox>.outside-XXXXXX`, beside the sandbox so the child never
/// sees it): laid out for the request, owned for removal from creation (and by the watchdog), and
/// removed at destruction unless released.
class Capture {
 public:
  Capture() = default;
  Capture(Capture&& other) noexcept;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  ~Capture();

  /// Makes the directory and one upper (and work, for an overlay) directory per covered one.
  static platform::OsResult<Capture> create(const ConfineRequest& request);

  const std::filesystem::path& path() const { return directory_.path(); }
  /// Leaves the directory in place, disowned: the caller then owns its removal.
  std::filesystem::path release();

 private:
  explicit Capture(OwnedDirectory directory) : directory_(std::move(directory)) {}
  OwnedDirectory directory_;
};

/// One covered directory as the step mounts it.
struct StepCover {
  bool overlay = true;
  std::string target;
  std::string upper;
  std::string work;
  int upper_fd = -1;
  int work_fd = -1;
  bool mounted = false;
};

/// A directory the child writes for real, mounted back over its own path when a cover hides it.
struct StepWritable {
  std::string path;
  std::vector<std::string> ancestors;     // each directory from the root down to `path`, for mkdir
  std::vector<std::size_t> under_covers;  // the covers it lies below
  bool inside_sandbox = false;            // lies in the sandbox (the first), which brings it back
  int tree_fd = -1;
};

/// Everything the step does, laid out before the fork: a forked child of a threaded process
/// may only make system calls, so the child fills in descriptors and never allocates.
struct StepPlan {
  ConfineLevel level = ConfineLevel::kNone;
  std::vector<StepWritable> writable;  // the sandbox first
  std::vector<StepCover> covers;
  std::string uid_map;
  std::string gid_map;
  /// Landlock's writable paths, filled in the child; capacity for every candidate.
  std::vector<const char*> landlock_paths;
};

/// The step for `request`, whose covers' upper and work directories lie in `capture`.
StepPlan plan_step(const ConfineRequest& request, const std::filesystem::path& capture);

/// In the forked child, after its descriptors are in place and before its exec: confines it as
/// planned, reports each refusal and the level reached on `report_fd`. System calls only.
ConfineLevel confine_child(StepPlan& plan, int report_fd);

/// How a confined child ends when it cannot run the program.
inline constexpr int kChildFailed = 125;

/// In the child: reports a program that cannot run ("exec ERRNO" on `report_fd`) and ends it
/// with kChildFailed. System calls only.
[[noreturn]] void fail_child(int report_fd, int code);

/// What the step reported before its exec (or its end).
struct StepReport {
  std::optional<int> exec_error;  // errno of a program that could not be run
  ConfineLevel level = ConfineLevel::kNone;
  std::vector<std::string> refusals;  // "userns unshare: Operation not permitted"
  int landlock_abi = 0;
};

/// Reads the step's report from `fd` to its end (the exec closes it). The child reports each
/// refusal with its errno; the texts are made here.
StepReport read_step_report(int fd);

}  // namespace process::detail
