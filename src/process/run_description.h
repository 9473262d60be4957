// How a run reads to a person: its command line ready to paste into a shell, and how it ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.h"

namespace process {

/// One argument as a POSIX shell reads it back unchanged: bare when it holds only letters,
/// digits and `_@%+=:,./-`; as $'...' with \xHH escapes when it holds a control character (C0,
/// C1, DEL), an invisible one (a format character such as U+202E, a line or paragraph separator)
/// or bytes that are not UTF-8, so the text is pure ASCII; otherwise in single quotes (a
/// single quote written as '\'').
std::string posix_shell_argument(std::string_view argument);

/// One argument as PowerShell reads it back: in single quotes, each quote character doubled; as
/// a parenthesised concatenation with [string][char]0xHH for each control or invisible character
/// when it holds one (text that is not UTF-8 is taken lossily).
std::string powershell_argument(std::string_view argument);

/// One line a POSIX shell runs as the command ran: `cd DIR && NAME=value ... PROGRAM ARGS`.
/// Pasted once DIR is gone it stops at `cd`, never running the program elsewhere.
std::string posix_reproducing_line(const Command& command);

/// The same for PowerShell: `Set-Location -LiteralPath 'DIR' -ErrorAction Stop; $env:NAME='value';
/// ... & 'PROGRAM' 'ARG' ...` (the variables stay set in that session). Pasted once DIR is gone it
/// stops at Set-Location, setting nothing and running nothing.
std::string powershell_reproducing_line(const Command& command);

/// This platform's form: PowerShell on Windows, a POSIX shell elsewhere.
std::string reproducing_line(const Command& command);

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
