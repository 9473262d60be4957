/*
 * Terminal checks on POSIX: isatty on the standard descriptors; colour needs no setup but does
 * need TERM.
 */
#include <unistd.h>

#include "harness/terminal.h"

namespace harness {

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool enable_color_on_stdout() { return true; }

bool color_needs_term() { return true; }

}  // namespace harness
