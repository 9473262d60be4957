/*
 * Builds the text of a spool event and the character-reference escaping it relies on.
 * escape_markup and unescape_markup both read one five-entry table, which keeps them exact
 * inverses for these references. render_event_body decodes the agent id and body lossily into
 * valid UTF-8, escapes them and wraps them in one kiv_event element with kind and UTC time
 * attributes.
 */
#include "kiv/event_body.h"

#include <array>
#include <utility>

#include "common/utf8.h"
#include "kiv/time_text.h"

namespace kiv {
namespace {

// '&' is in the table, so escaping text that already holds "&lt;" yields "&amp;lt;", which
// unescapes back to "&lt;".
constexpr std::array<std::pair<char, std::string_view>, 5> kReferences{{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
}};

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    bool replaced = false;
    for (const auto& [raw, reference] : kReferences) {
      if (c == raw) {
        out += reference;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += c;
  }
  return out;
}

std::string unescape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [raw, reference] : kReferences) {
        // Example: "&lt;b&gt;" becomes "<b>", and "&amp;lt;" becomes "&lt;" without a second
        // decode. An unknown reference like "&nbsp;" or a lone '&' falls through and is copied one
        // character at a time.
        if (text.substr(i, reference.size()) == reference) {
          out += raw;
          i += reference.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string render_event_body(DropKind kind, std::string_view agent_id,
                              std::chrono::system_clock::time_point written,
                              std::string_view drop_body) {
  std::string out = "<kiv_event type=\"file_drop\" kind=\"";
  out += kind_name(kind);
  out += "\" agent=\"";
  // Decoding comes before escaping, so the escaped output is built from valid UTF-8. kind_name's
  // fixed words need neither step.
  out += escape_markup(common::decode_utf8_lossy(agent_id));
  out += "\" written=\"";
  out += format_utc_rfc3339(written);
  out += "\">";
  out += escape_markup(common::decode_utf8_lossy(drop_body));
  out += "</kiv_event>";
  return out;
}

}  // namespace kiv
