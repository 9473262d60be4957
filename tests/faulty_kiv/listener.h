// `kiv poll <agent id> listen` with a listener's flaws, built from kiv's drops, stale judge,
// spool and event pieces.
#pragma once

#include <filesystem>

#include "faulty_kiv/faults.h"
#include "kiv/cli.h"
#include "kiv/output.h"

namespace faulty_kiv {

/// Runs the listen command as kiv does, but with `flaws`. Returns the exit code before the
/// flaws' ending is applied (never returns when the listener never ends); throws
/// kiv::KivError on failure.
int run_faulty_listen(const kiv::ListenCommand& command, const ListenFlaws& flaws,
                      const std::filesystem::path& drop_dir, const std::filesystem::path& vrk_home,
                      kiv::Output& output);

}  // namespace faulty_kiv
