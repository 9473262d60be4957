// How the POSIX runner starts a child through the confinement step and reads what it did.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"
#include "process/run_ledger.h"

namespace process::detail {

/// The executable the step runs from: our own.
inline constexpr const char* kStepExecutable = "/proc/self/exe";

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
