#include "process/run_description.h"

#include <array>
#include <cstdio>
#include <utility>

#include "process/command_line.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace process {
namespace {

bool is_shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

std::string join(const std::string& left, const std::string& right) {
  return left.empty() ? right : left + " " + right;
}

// A time-out as a person would write it: "15 s", "800 ms", "1500 ms".
std::string timeout_text(const Timeout& limit) {
  if (limit.nanos == 0) return std::to_string(limit.seconds) + " s";
  return std::to_string(limit.total_millis()) + " ms";
}

// A byte count as a person would write it: "64 MiB", "1 KiB", "1000 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string hex_status(std::uint32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// A code the system ended the program with: a known one, or an error of the system's own
// facility (0xC000xxxx), which no program picks for itself (exit(-1) gives 0xFFFFFFFF).
bool is_crash_status(std::uint32_t status) {
  return !windows_status_name(status).empty() || (status & 0xFFFF0000u) == 0xC0000000u;
}

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 17> kWindowsStatuses = {{
    {0x80000003u, "STATUS_BREAKPOINT"},
    {0xC0000005u, "STATUS_ACCESS_VIOLATION"},
    {0xC0000006u, "STATUS_IN_PAGE_ERROR"},
    {0xC0000017u, "STATUS_NO_MEMORY"},
    {0xC000001Du, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC000008Cu, "STATUS_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Eu, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC0000094u, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000096u, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FDu, "STATUS_STACK_OVERFLOW"},
    {0xC0000135u, "STATUS_DLL_NOT_FOUND"},
    {0xC0000139u, "STATUS_ENTRYPOINT_NOT_FOUND"},
    {0xC000013Au, "STATUS_CONTROL_C_EXIT"},
    {0xC0000142u, "STATUS_DLL_INIT_FAILED"},
    {0xC0000374u, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409u, "STATUS_STACK_BUFFER_OVERRUN"},
    {0xC0000417u, "STATUS_INVALID_CRUNTIME_PARAMETER"},
}};

}  // namespace

std::string posix_shell_argument(std::string_view argument) {
  bool safe = !argument.empty();
  for (const char c : argument) safe = safe && is_shell_safe(c);
  if (safe) return std::string(argument);
  std::string out = "'";
  for (const char c : argument) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string shell_argument(std::string_view argument) {
#ifdef _WIN32
  return quote_windows_argument(argument);
#else
  return posix_shell_argument(argument);
#endif
}

std::string shell_command_line(const Command& command) {
  std::string line = shell_argument(platform::path_bytes(command.program()));
  for (const std::string& arg : command.args()) line = join(line, shell_argument(arg));
  return line;
}

std::string shell_environment_changes(const Command& command) {
  std::string text;
  for (const auto& [name, value] : command.env_changes()) {
    text = join(text, name + "=" + shell_argument(value));
  }
  return text;
}

std::string_view signal_name(int signal) {
#ifdef _WIN32
  (void)signal;
  return {};
#else
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
      {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"},     {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
      {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},       {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGSYS, "SIGSYS"},   {SIGWINCH, "SIGWINCH"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal) return name;
  }
  return {};
#endif
}

std::string_view windows_status_name(std::uint32_t status) {
  for (const auto& [code, name] : kWindowsStatuses) {
    if (code == status) return name;
  }
  return {};
}

std::string ending_text(const RunResult& result, const Command& command) {
  std::string text;
  if (result.timed_out) {
    const std::optional<Timeout>& limit = command.time_limit();
    text = "ended at the " + (limit ? timeout_text(*limit) : std::string("run's")) +
           " time-out (whole process tree)";
  } else if (result.signal) {
    const std::string_view name = signal_name(*result.signal);
    text = "killed by signal " + std::to_string(*result.signal);
    if (!name.empty()) text += " (" + std::string(name) + ")";
  } else if (result.exit_code && is_crash_status(static_cast<std::uint32_t>(*result.exit_code))) {
    const auto status = static_cast<std::uint32_t>(*result.exit_code);
    const std::string_view name = windows_status_name(status);
    text = "crashed with " + (name.empty() ? hex_status(status)
                                           : std::string(name) + " (" + hex_status(status) + ")");
  } else if (result.exit_code) {
    text = "exited with code " + std::to_string(*result.exit_code);
  } else {
    text = "ended without an exit code";
  }
  if (result.output_incomplete) {
    text += ", output incomplete (a process outside its tree still held the output pipes)";
  }
  const std::string cap = size_text(command.capture_limit_bytes());
  if (result.stdout_truncated) text += ", stdout cut at " + cap + " (the rest was dropped)";
  if (result.stderr_truncated) text += ", stderr cut at " + cap + " (the rest was dropped)";
  return text;
}

}  // namespace process
