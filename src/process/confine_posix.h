// How the POSIX runner starts a child through the confinement step and reads what it did.
#pragma once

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

/// The step's own small program, installed beside the suite.
inline constexpr const char* kStepProgram = "suite_confine_step";

/// The program the step runs from: suite_confine_step beside our own executable, or our own
/// executable (/proc/self/exe) when that is missing.
const std::string& step_executable();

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
  /// The step's command line: its own words, then the program and its argv.
  std::vector<std::string> step_argv(const ConfineRequest& request,
                                     const std::filesystem::path& program,
                                     const std::vector<std::string>& argv) const;
  /// Leaves the directory in place, disowned: the caller then owns its removal.
  std::filesystem::path release();

 private:
  explicit Capture(OwnedDirectory directory) : directory_(std::move(directory)) {}
  OwnedDirectory directory_;
};

/// What the step reported before its exec (or its end).
struct StepReport {
  std::optional<int> exec_error;  // errno of a program that could not be run
  ConfineLevel level = ConfineLevel::kNone;
  std::vector<std::string> refusals;  // "userns unshare: Operation not permitted"
  int landlock_abi = 0;
};

/// Reads the step's report from `fd` to its end (the exec closes it).
StepReport read_step_report(int fd);

}  // namespace process::detail
