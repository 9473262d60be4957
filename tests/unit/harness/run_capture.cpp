/*
 * Builds an argv with "./suite" first, points run_all at two string streams with a fixed
 * four-thread context, and returns the exit status with everything each stream received, so tests
 * can compare whole transcripts.
 */
#include "run_capture.h"

#include <sstream>

#include "harness/run_all.h"

namespace harness_test {

Captured run_captured(harness::Catalogue catalogue, const std::vector<std::string>& args,
                      const harness::Environment& environment, bool terminal) {
  std::ostringstream out;
  std::ostringstream err;
  std::vector<std::string> command_line{"./suite"};
  command_line.insert(command_line.end(), args.begin(), args.end());
  // The thread count is pinned at 4 rather than read from the host, so the same test sees the same
  // context on any machine.
  const harness::RunContext context{.out = out,
                                    .err = err,
                                    .environment = environment,
                                    .stdout_is_terminal = terminal,
                                    .hardware_threads = 4};
  Captured captured;
  captured.status = harness::run_all(catalogue, command_line, context);
  captured.out = out.str();
  captured.err = err.str();
  return captured;
}

}  // namespace harness_test
