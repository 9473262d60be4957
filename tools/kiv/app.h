// kiv as a whole: a command line in, output and an exit code out.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "kiv/environment.h"
#include "kiv/output.h"

namespace kiv {

/// Runs kiv with the arguments after the program name. Usage errors give exit code 2 with the
/// usage on stderr, failures "kiv: ..." on stderr and exit code 1.
int run_kiv(std::span<const std::string> args, const EnvLookup& env,
            const std::filesystem::path& cwd, Output& output);

}  // namespace kiv
