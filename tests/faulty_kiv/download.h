// `kiv live psyche-download <agent id>` with a download's flaws, built from kiv's drops,
// Pending sections and context file pieces.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "faulty_kiv/faults.h"
#include "kiv/drops.h"
#include "kiv/output.h"

namespace faulty_kiv {

/// The live context text for the drops (commune first, as scan_drops gives them) in `form`.
std::string render_sections(SectionsForm form, std::string_view agent_id,
                            std::vector<kiv::Drop> drops);

/// Runs the download as kiv does, but with `flaws`. Returns the exit code before the flaws'
/// ending is applied; throws kiv::KivError on failure.
int run_faulty_download(const std::string& agent_id, const DownloadFlaws& flaws,
                        const std::filesystem::path& drop_dir,
                        const std::filesystem::path& vrk_home, kiv::Output& output);

}  // namespace faulty_kiv
