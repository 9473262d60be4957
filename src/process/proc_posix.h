// Reading Linux's /proc, shared by the leftover sweep and the watchdog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process::detail {

/// What /proc/PID/stat and status tell of one process.
struct ProcInfo {
  int pid = 0;
  int parent = 0;
  int group = 0;
  char state = '?';
  unsigned long long started = 0;  // clock ticks after boot
  unsigned uid = 0;                // the real user's id
};

/// What /proc tells of `pid`; nullopt once it is gone.
std::optional<ProcInfo> read_stat(int pid);

/// True unless the process has ended and awaits its reaping.
inline bool alive(const ProcInfo& info) { return info.state != 'Z' && info.state != 'X'; }

/// The whole of a small /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path);

/// "/proc/PID/FILE".
std::string proc_path(int pid, std::string_view file);

/// The id of every process now; empty without /proc.
std::vector<int> every_pid();

/// The NUL-separated strings of a cmdline or environ file.
std::vector<std::string_view> nul_separated(std::string_view bytes);

}  // namespace process::detail
