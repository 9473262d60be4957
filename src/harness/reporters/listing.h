// `--list`: the selected cases without running them.
#pragma once

#include <ostream>

#include "harness/options.h"
#include "harness/selection.h"

namespace harness {

/// "NAME: test" lines, then (pretty only) the count line; with the JSON format libtest's
/// discovery events.
void write_list(std::ostream& out, const Selection& selection, OutputFormat format);

}  // namespace harness
