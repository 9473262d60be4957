// Runs the harness on a catalogue with captured streams.
#pragma once

#include <string>
#include <vector>

#include "harness/catalogue.h"
#include "harness/options.h"

namespace harness_test {

struct Captured {
  std::string out;
  std::string err;
  int status = -1;
};

/// run_all with "./suite" as argv[0], the given arguments and environment, four hardware
/// threads and stdout a terminal only when `terminal`.
Captured run_captured(harness::Catalogue catalogue, const std::vector<std::string>& args,
                      const harness::Environment& environment = {}, bool terminal = false);

}  // namespace harness_test
