// The harness's entry point with its surroundings passed in, for callers that capture the report.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "harness/catalogue.h"
#include "harness/options.h"

namespace harness {

/// Everything run_all takes from the process; the plain run_all fills it from the real one.
struct RunContext {
  std::ostream& out;
  std::ostream& err;
  Environment environment{};
  bool stdout_is_terminal = false;
  bool color_needs_term = true;  // false where the console shows colour without TERM
  unsigned hardware_threads = 1;
  // Called once before a coloured report; false means the output cannot show colour after all.
  std::function<bool()> prepare_color{};
  std::string help_notes{};  // ends the --help text
  // Names the interrupt once the run is interrupted ("SIGINT"); asked from any thread. Unset or
  // nullopt: not interrupted.
  std::function<std::optional<std::string_view>()> interrupted_by{};
  bool stderr_is_terminal = false;
  std::optional<RunSubject> subject{};  // what the run tests, named as it starts
};

/// run_all with the command line (argv[0] first) and surroundings given; same exit statuses
/// (101 after an interrupt: ending the process as interrupted is left to the caller).
int run_all(Catalogue catalogue, std::span<const std::string> args, const RunContext& context);

}  // namespace harness
