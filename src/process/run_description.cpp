#include "process/run_description.h"

#include <array>
#include <cstdio>
#include <utility>

#include "common/utf8.h"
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

// Characters a terminal does not show as themselves: format characters (Cf: bidirectional
// overrides and isolates, zero-width ones) and the line and paragraph separators. A right-to-left
// override would show the line reordered.
constexpr std::pair<char32_t, char32_t> kInvisibleRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
    {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_invisible(char32_t code_point) {
  for (const auto& [first, last] : kInvisibleRanges) {
    if (code_point >= first && code_point <= last) return true;
  }
  return false;
}

// Whether the UTF-8 sequence at `at` (of `length` bytes) must be written as a number: a C1
// control or an invisible character.
bool escaped_sequence(std::string_view text, std::size_t at, std::size_t length) {
  std::size_t position = at;
  const char32_t code_point = common::next_code_point(text.substr(0, at + length), position);
  return (code_point >= 0x80 && code_point < 0xA0) || is_invisible(code_point);
}

// Bytes a terminal, JSON or XML would rewrite or hide, or a shell could misread: C0 and C1
// controls, DEL, invisible characters and anything that is not UTF-8.
bool needs_ansi_c_quotes(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    const std::size_t length = common::utf8_sequence_length(text, at);
    if (length == 0) return true;
    if (length > 1 && escaped_sequence(text, at, length)) return true;
    at += length;
  }
  return false;
}

void append_hex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// $'...' with every byte outside printable ASCII as \xHH: pure ASCII, read back byte for byte
// by bash, zsh and ksh.
std::string ansi_c_quoted(std::string_view text) {
  std::string out = "$'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      append_hex(out, byte);
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The characters PowerShell takes for a single quote.
constexpr std::string_view kPowerShellQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// PowerShell ends a single-quoted string at any of its quote characters, so each is doubled.
std::string powershell_single_quoted(std::string_view text) {
  std::string out = "'";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    for (const std::string_view quote : kPowerShellQuotes) {
      if (text.substr(at).starts_with(quote)) {
        out += quote;
        length = quote.size();
        break;
      }
    }
    out += text.substr(at, length);
    at += length;
  }
  return out + "'";
}

// A PowerShell expression for text a single-quoted string cannot carry through a terminal:
// ('a' + [string][char]0x0D + 'b'), each control or invisible character written as a number
// (Windows PowerShell 5.1 has no escapes inside strings for them).
std::string powershell_expression(std::string_view text) {
  const std::string decoded = common::decode_utf8_lossy(text);
  std::string out = "(";
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    if (out.size() > 1) out += " + ";
    out += powershell_single_quoted(run);
    run.clear();
  };
  for (std::size_t at = 0; at < decoded.size();) {
    const std::size_t length = common::utf8_sequence_length(decoded, at);
    const auto byte = static_cast<unsigned char>(decoded[at]);
    if (length > 1 ? !escaped_sequence(decoded, at, length) : byte >= 0x20 && byte != 0x7F) {
      run += decoded.substr(at, length);
      at += length;
      continue;
    }
    flush();
    // A C0 control or DEL (one byte), a C1 control or an invisible character.
    std::size_t position = at;
    const char32_t code = common::next_code_point(decoded, position);
    char number[48];
    if (code > 0xFFFF) {
      std::snprintf(number, sizeof number, "[char]::ConvertFromUtf32(0x%X)",
                    static_cast<unsigned>(code));
    } else {
      std::snprintf(number, sizeof number, "[string][char]0x%02X", static_cast<unsigned>(code));
    }
    if (out.size() > 1) out += " + ";
    out += number;
    at += length;
  }
  flush();
  if (out.size() == 1) out += "''";
  return out + ")";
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
  if (needs_ansi_c_quotes(argument)) return ansi_c_quoted(argument);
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

std::string powershell_argument(std::string_view argument) {
  if (needs_ansi_c_quotes(argument)) return powershell_expression(argument);
  return powershell_single_quoted(argument);
}

std::string posix_reproducing_line(const Command& command) {
  std::string line;
  if (command.cwd())
    line = "cd " + posix_shell_argument(platform::path_bytes(*command.cwd())) + " &&";
  for (const auto& [name, value] : command.env_changes()) {
    line = join(line, name + "=" + posix_shell_argument(value));
  }
  std::string program = posix_shell_argument(platform::path_bytes(command.program()));
  // A bare first word holding "=" after the assignments would read as one more assignment.
  if (program.find('=') != std::string::npos && program.front() != '\'' && program.front() != '$') {
    program = "'" + program + "'";
  }
  line = join(line, program);
  for (const std::string& arg : command.args()) line = join(line, posix_shell_argument(arg));
  return line;
}

std::string powershell_reproducing_line(const Command& command) {
  std::string line;
  if (command.cwd()) {
    // Stop: a missing directory must end the pasted line, not run the program where it is.
    line = "Set-Location -LiteralPath " +
           powershell_argument(platform::path_bytes(*command.cwd())) + " -ErrorAction Stop;";
  }
  for (const auto& [name, value] : command.env_changes()) {
    line = join(line, "$env:" + name + "=" + powershell_argument(value) + ";");
  }
  line = join(line, "& " + powershell_argument(platform::path_bytes(command.program())));
  for (const std::string& arg : command.args()) line = join(line, powershell_argument(arg));
  return line;
}

std::string reproducing_line(const Command& command) {
#ifdef _WIN32
  return powershell_reproducing_line(command);
#else
  return posix_reproducing_line(command);
#endif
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
