// The text of a spool event: one element whose attributes say what happened, the drop's body
// escaped inside it so that no body can forge or close an event.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "kiv/paths.h"

namespace kiv {

/// Escapes & < > " ' as character references.
std::string escape_markup(std::string_view text);

/// Reverses escape_markup (the five references it writes; anything else is kept as is).
std::string unescape_markup(std::string_view text);

/// `<kiv_event type="file_drop" kind="..." agent="..." written="...">BODY</kiv_event>`;
/// the body is decoded lossy (U+FFFD) and escaped, so the result is valid UTF-8.
std::string render_event_body(DropKind kind, std::string_view agent_id,
                              std::chrono::system_clock::time_point written,
                              std::string_view drop_body);

}  // namespace kiv
