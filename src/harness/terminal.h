// The little the report needs from the console.
#pragma once

namespace harness {

/// True when standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

/// True when standard error is a terminal (a console on Windows).
bool stderr_is_terminal();

/// Prepares standard output for ANSI colour sequences; false when it cannot show them.
bool enable_color_on_stdout();

/// Whether colour needs a TERM variable here (POSIX: yes; Windows consoles: no).
bool color_needs_term();

}  // namespace harness
