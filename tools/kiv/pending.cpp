/*
 * Turns an agent's drops into Markdown: a heading with the agent id, then one section per drop, or
 * one line when the list is empty.
 */
#include "kiv/pending.h"

#include "common/utf8.h"
#include "kiv/time_text.h"

namespace kiv {

std::string render_live_context(std::string_view agent_id, const std::vector<Drop>& drops) {
  std::string text = "# Live context for " + std::string(agent_id) + "\n";
  if (drops.empty()) return text + "\nNothing pending: no commune or signoff drop.\n";
  for (const Drop& drop : drops) {
    // Any kind other than kCommune is titled Signoff.
    text += drop.kind == DropKind::kCommune ? "\n## Pending Commune (written "
                                            : "\n## Pending Signoff (written ";
    text += format_utc_rfc3339(drop.modified);
    text += ")\n\n";
    text += common::decode_utf8_lossy(drop.body);
    text += "\n";
  }
  return text;
}

}  // namespace kiv
