// Runs a child process to completion: argv as a vector, an inherited environment with changes,
// three pipes, both outputs drained up to a cap, a time-out that ends the whole tree.
// process_posix.cpp and process_win32.cpp implement it, chosen by CMake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"

namespace process {

/// Bytes kept of each captured output by default; the rest is read and dropped.
inline constexpr std::size_t kDefaultCaptureLimit = 64 * 1024 * 1024;

/// A duration as whole seconds and nanoseconds below one second.
struct Timeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  /// Whole milliseconds: seconds * 1000 + nanos / 1'000'000, saturating at the largest value
  /// instead of wrapping.
  std::uint64_t total_millis() const {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    constexpr std::uint64_t kMostNanosMillis =
        std::numeric_limits<std::uint32_t>::max() / 1'000'000;
    if (seconds > (kMost - kMostNanosMillis) / 1000) return kMost;
    return seconds * 1000 + nanos / 1'000'000;
  }
};

/// A prepared invocation: configured, run once, discarded.
class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  /// Appends one argument; it reaches the child as exactly one argument.
  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  /// The child starts in this directory (otherwise in the parent's).
  Command& current_dir(std::filesystem::path dir) {
    cwd_ = std::move(dir);
    return *this;
  }
  /// Adds or replaces one variable of the inherited environment; changes apply in order.
  Command& env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  /// Leaves a variable of this name out of the inherited environment; a change of the same name
  /// still sets it, whatever the order.
  Command& env_remove(std::string name) {
    env_removed_.push_back(std::move(name));
    return *this;
  }
  /// Bytes written to the child's standard input; none by default.
  Command& stdin_data(std::string bytes) {
    stdin_data_ = std::move(bytes);
    return *this;
  }
  /// Replaces the time-out.
  Command& timeout(Timeout value) {
    timeout_ = value;
    return *this;
  }
  /// Keeps at most this many bytes of each output (kDefaultCaptureLimit unless changed).
  Command& capture_limit(std::size_t bytes) {
    capture_limit_ = bytes;
    return *this;
  }

  /// Runs the program confined as the request says (Linux; elsewhere ignored), its writes outside
  /// the sandbox captured in a directory of the run's own and listed in the result.
  Command& confine(ConfineRequest request) {
    confinement_ = std::move(request);
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }
  const std::optional<std::filesystem::path>& cwd() const { return cwd_; }
  const std::vector<std::pair<std::string, std::string>>& env_changes() const { return env_; }
  const std::vector<std::string>& env_removals() const { return env_removed_; }
  const std::optional<std::string>& input() const { return stdin_data_; }
  const std::optional<Timeout>& time_limit() const { return timeout_; }
  std::size_t capture_limit_bytes() const { return capture_limit_; }
  const std::optional<ConfineRequest>& confinement() const { return confinement_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> cwd_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::string> env_removed_;
  std::optional<std::string> stdin_data_;
  std::optional<Timeout> timeout_;
  std::size_t capture_limit_ = kDefaultCaptureLimit;
  std::optional<ConfineRequest> confinement_;
};

/// A process the child left running after it ended, which the runner then ended.
struct LeftProcess {
  int pid = 0;
  /// Its arguments quoted for a POSIX shell, or its name in brackets when it shows none.
  std::string command_line;

  friend bool operator==(const LeftProcess&, const LeftProcess&) = default;
};

/// What a finished run left.
struct RunResult {
  /// The exit status; 1 after termination at the time-out; nullopt for a POSIX child
  /// that died of a signal.
  std::optional<int> exit_code;
  std::string stdout_bytes;
  std::string stderr_bytes;
  /// True when the runner ended the child at the time-out.
  bool timed_out = false;
  /// The signal that ended the child (POSIX only), for diagnostics.
  std::optional<int> signal;
  /// True when an output pipe was still held open after the child's tree had ended (a process
  /// that left the tree), so reading stopped after a short grace with what had arrived.
  bool output_incomplete = false;
  /// True when the output passed the capture limit: its bytes hold only the first part, the
  /// rest was read and dropped.
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  /// When the child was started, read just before the call that started it: by the wall clock
  /// (to line it up with file times and logs) and by the steady clock.
  std::chrono::system_clock::time_point started_wall{};
  std::chrono::steady_clock::time_point started{};
  /// How long after the start the first byte came on each output; nullopt when none came.
  std::optional<std::chrono::nanoseconds> stdout_first_byte;
  std::optional<std::chrono::nanoseconds> stderr_first_byte;
  /// The processes that started from the child and still ran when it ended (POSIX; on Windows
  /// its job ends them unnamed). After a time-out only those outside its process group.
  std::vector<LeftProcess> left_running;
  /// Under confinement: the level the run reached, the steps it could not take (with their
  /// errors), Landlock's ABI, and what the child wrote outside its sandbox, whose capture
  /// directory stays (the caller's to remove) when the request keeps it and there is something.
  std::optional<ConfineLevel> confined_level;
  std::vector<std::string> confine_refusals;
  int landlock_abi = 0;
  std::vector<OutsideWrite> outside_writes;
  std::optional<std::filesystem::path> kept_capture;
};

/// The whole environment the command's child would get now: this process's, with the command's
/// changes applied, as "NAME=value" entries (UTF-8 on Windows, where an entry that has no such
/// form is left out).
std::vector<std::string> environment_of(const Command& command);

/// Starts the command, feeds standard input its data (then closes it) and drains both outputs
/// while it waits up to the time-out (then ends the child's whole tree with exit code 1) and
/// returns only after the child has ended. Returns the error that prevented starting or waiting: a
/// missing working directory names that directory, anything else about starting the program.
/// Safe to call from several threads at once; a relative program is found from our directory.
platform::OsResult<RunResult> run_to_completion(const Command& command);

}  // namespace process
