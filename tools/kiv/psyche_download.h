// `kiv live psyche-download <agent id>`.
#pragma once

#include <filesystem>
#include <string>

#include "kiv/output.h"

namespace kiv {

/// Renders the agent's pending drops (left in place), saves the text as its live_context.md
/// under `vrk_home`, then prints it. Returns the exit code; throws KivError on failure.
int run_psyche_download(const std::string& agent_id, const std::filesystem::path& cwd,
                        const std::filesystem::path& vrk_home, Output& output);

}  // namespace kiv
