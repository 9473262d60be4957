/*
 * Builds the live context from the drops scanned for the agent under cwd, writes it atomically to
 * the agent's context file under vrk_home, and only then prints it.
 */
#include "kiv/psyche_download.h"

#include "kiv/context_file.h"
#include "kiv/drops.h"
#include "kiv/errors.h"
#include "kiv/paths.h"
#include "kiv/pending.h"

namespace kiv {

int run_psyche_download(const std::string& agent_id, const std::filesystem::path& cwd,
                        const std::filesystem::path& vrk_home, Output& output) {
  const std::string text = render_live_context(agent_id, scan_drops(drop_dir(cwd), agent_id));
  write_file_atomically(agent_paths(vrk_home, agent_id).context_file, text);
  output.out(text);
  return kExitOk;
}

}  // namespace kiv
