// How two failures are told apart: by their message with what belongs to one run masked.
#pragma once

#include <string>
#include <string_view>

namespace harness {

/// The message with each part that belongs to its run replaced by a placeholder, so that two
/// runs failing for the same fault give the same text:
///   an agent id's "<pid>-<nanoseconds>" (and so every name made from it)  -> "<id>"
///   a sandbox directory's name, ".tmp" and 6 letters or digits            -> ".tmp<sandbox>"
///   a UTC time, 2026-01-02T03:04:05.123Z (fraction and Z optional)        -> "<time>"
///   a duration, a number with ns, us, µs, ms, s, m or h (a space between allowed)
///                                                                         -> "<duration>"
///   a number after "pid", "process" or "PID" (with a space, '=' or ':')   -> "<pid>"
///   any other number of 10 digits or more (a stamp, a counter)            -> "<n>"
/// Other numbers stay: "expected 2 rows, got 0" is another fault than "got 1".
std::string fault_text(std::string_view message);

}  // namespace harness
