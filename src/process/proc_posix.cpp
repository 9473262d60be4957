#include "process/proc_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace process::detail {

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string proc_path(int pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

std::optional<ProcInfo> read_stat(int pid) {
  const std::string directory = "/proc/" + std::to_string(pid);
  const std::string stat = read_proc_file(directory + "/stat");
  // "pid (comm) state ppid pgrp session ..." with starttime the 22nd field; comm may hold
  // spaces and parentheses, so the fields are read after its last ')'.
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  int session = 0;
  if (std::sscanf(stat.c_str() + after_name + 1,
                  " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &info.state, &info.parent, &info.group, &session, &info.started) != 5) {
    return std::nullopt;
  }
  // The real user, from status: the directory's owner is root for a process that cannot dump
  // core (one that changed its user), whoever it runs as.
  const std::string status = read_proc_file(directory + "/status");
  const std::size_t uid = status.find("\nUid:");
  if (uid == std::string::npos || std::sscanf(status.c_str() + uid + 5, "%u", &info.uid) != 1) {
    return std::nullopt;
  }
  return info;
}

std::vector<int> every_pid() {
  std::vector<int> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name(entry->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    pids.push_back(std::atoi(entry->d_name));
  }
  ::closedir(proc);
  return pids;
}

std::vector<std::string_view> nul_separated(std::string_view bytes) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = std::min(bytes.find('\0', at), bytes.size());
    parts.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace process::detail
