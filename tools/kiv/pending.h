// The live context of an agent: its pending drops as Markdown sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kiv/drops.h"

namespace kiv {

/// "# Live context for <id>\n", then per drop, in the given order,
/// "\n## Pending Commune (written <UTC time>)\n\n<body>\n" (Signoff alike), or a line saying
/// nothing is pending. Bodies are decoded lossy, so the text is valid UTF-8.
std::string render_live_context(std::string_view agent_id, const std::vector<Drop>& drops);

}  // namespace kiv
