// How a run reads to a person: its command line ready to paste into a shell, and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.h"

namespace process {

/// One argument as a POSIX shell reads it back unchanged: bare when it holds only letters,
/// digits and `_@%+=:,./-`, otherwise in single quotes (a single quote written as '\'').
std::string posix_shell_argument(std::string_view argument);

/// One argument quoted for this platform's shell (POSIX shell or the Windows command line).
std::string shell_argument(std::string_view argument);

/// The program and its arguments, each quoted by shell_argument, separated by spaces.
std::string shell_command_line(const Command& command);

/// The environment changes in order as NAME=value, each quoted by shell_argument, separated by
/// spaces.
std::string shell_environment_changes(const Command& command);

/// "SIGSEGV" for the signal number, or empty when it has no name here (and on Windows).
std::string_view signal_name(int signal);

/// "STATUS_ACCESS_VIOLATION" for 0xC0000005 and the other codes a crashed Windows program ends
/// with; empty when unknown.
std::string_view windows_status_name(std::uint32_t status);

/// How the run ended: "exited with code 2", "ended at the 15 s time-out (whole process tree)",
/// "killed by signal 11 (SIGSEGV)", "crashed with STATUS_ACCESS_VIOLATION (0xC0000005)"; then
/// ", output incomplete (...)" when a process outside the tree held the output pipes, and
/// ", stdout cut at 64 MiB (the rest was dropped)" (stderr alike) past the command's capture limit.
std::string ending_text(const RunResult& result, const Command& command);

}  // namespace process
