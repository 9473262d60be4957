// Reading Linux's /proc, shared by the leftover sweep and the watchdog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace process::detail {

/// The whole of a small /proc file; empty when it cannot be read.
std::string read_proc_file(const std::string& path);

/// "/proc/PID/FILE".
std::string proc_path(int pid, std::string_view file);

/// The id of every process now; empty without /proc.
std::vector<int> every_pid();

/// The NUL-separated strings of a cmdline or environ file.
std::vector<std::string_view> nul_separated(std::string_view bytes);

}  // namespace process::detail
