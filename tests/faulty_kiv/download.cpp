/*
 * Plays kiv's psyche download with deliberate flaws. render_sections takes the drops in
 * scan_drops' order and returns a live context text, either kiv's own rendering of drops reshaped
 * by the chosen form or text built from kiv's header pieces. run_faulty_download renders the
 * printed and the saved text separately, writes the saved one where the flaws place it, removes
 * the drops the flaws consume, and only then prints.
 */
#include "faulty_kiv/download.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"
#include "faulty_kiv/text.h"
#include "kiv/context_file.h"
#include "kiv/errors.h"
#include "kiv/paths.h"
#include "kiv/pending.h"
#include "kiv/time_text.h"
#include "platform/os.h"

namespace faulty_kiv {
namespace {

using kiv::Drop;
using kiv::DropKind;

std::string title(std::string_view agent_id) {
  return "# Live context for " + std::string(agent_id) + "\n";
}

std::string header_prefix(DropKind kind) {
  return kind == DropKind::kCommune ? "## Pending Commune (written "
                                    : "## Pending Signoff (written ";
}

std::string body_text(const Drop& drop) { return common::decode_utf8_lossy(drop.body); }

std::string stamp(const Drop& drop) { return kiv::format_utc_rfc3339(drop.modified) + ")"; }

void clear_bodies(std::vector<Drop>& drops, bool signoff_only) {
  for (Drop& drop : drops) {
    // With signoff_only set, just the signoff bodies are emptied; otherwise every body is.
    if (!signoff_only || drop.kind == DropKind::kSignoff) drop.body.clear();
  }
}

void remove_drops(const std::vector<Drop>& drops, Consumes consumes) {
  for (const Drop& drop : drops) {
    // A Consumes value other than these three chooses no drop, so nothing is removed.
    const bool chosen = consumes == Consumes::kBoth ||
                        (consumes == Consumes::kCommune && drop.kind == DropKind::kCommune) ||
                        (consumes == Consumes::kSignoff && drop.kind == DropKind::kSignoff);
    if (chosen) (void)kiv::remove_drop_if_unchanged(drop);
  }
}

}  // namespace

// drops is taken by value, so reordering, erasing or clearing bodies here never changes the
// caller's list.
std::string render_sections(SectionsForm form, std::string_view agent_id, std::vector<Drop> drops) {
  // Forms that only reshape the drops break out and reach kiv's rendering at the end; the others
  // return their own text straight away.
  switch (form) {
    case SectionsForm::kReal:
      break;
    case SectionsForm::kReversed:
      std::reverse(drops.begin(), drops.end());
      break;
    case SectionsForm::kCommuneOnly:
      std::erase_if(drops, [](const Drop& drop) { return drop.kind == DropKind::kSignoff; });
      break;
    case SectionsForm::kNoBodies:
      clear_bodies(drops, false);
      break;
    case SectionsForm::kNoSignoffBody:
      clear_bodies(drops, true);
      break;
    case SectionsForm::kSwappedBodies:
      // With any other number of drops, the bodies stay where they are.
      if (drops.size() == 2) std::swap(drops[0].body, drops[1].body);
      break;
    case SectionsForm::kNoWrittenStamp:
      // These three start from kiv's real rendering and substitute text in it, so only the header
      // wording differs from a correct context.
      return replace_all(kiv::render_live_context(agent_id, drops), "(written ", "(at ");
    case SectionsForm::kNoSignoffWrittenStamp:
      return replace_all(kiv::render_live_context(agent_id, drops), "## Pending Signoff (written ",
                         "## Pending Signoff (at ");
    case SectionsForm::kNotUtf8:
      return replace_all(kiv::render_live_context(agent_id, drops), "# Live context for ",
                         "# Live context\xc0 for ");
    case SectionsForm::kRepeatedCommuneHeader: {
      std::string text = kiv::render_live_context(agent_id, drops);
      for (const Drop& drop : drops) {
        if (drop.kind == DropKind::kCommune) {
          // Each commune drop gets a second header after the real text, with a placeholder body
          // instead of its own.
          text += "\n" + header_prefix(drop.kind) + stamp(drop) + "\n\n(listed above)\n";
        }
      }
      return text;
    }
    case SectionsForm::kNoHeaders: {
      std::string text = title(agent_id);
      // Only the title and the bodies are kept; no section headers appear.
      for (const Drop& drop : drops) text += "\n" + body_text(drop) + "\n";
      return text;
    }
    case SectionsForm::kBodyBeforeHeader: {
      // The last header prefix is followed by nothing at all.
      std::string text = title(agent_id);
      for (std::size_t i = 0; i < drops.size(); ++i) {
        // With a commune drop C and a signoff drop S, this gives C's body, then the commune header
        // with C's stamp, then S's body and a signoff header prefix cut off before its stamp.
        text += "\n" + body_text(drops[i]) + "\n\n" + header_prefix(drops[i].kind);
        if (i + 1 < drops.size()) text += stamp(drops[i]) + "\n";
      }
      return text;
    }
    case SectionsForm::kInvalidBytesAround: {
      std::string text = title(agent_id);
      for (const Drop& drop : drops) {
        // A 0xFF byte and broken UTF-8 sequences surround each header and body, bytes that are not
        // valid UTF-8 anywhere.
        text += "\n\xff" + header_prefix(drop.kind) + stamp(drop) + "\xc3\n\n\xe2\x82" +
                body_text(drop) + "\xff\n";
      }
      return text;
    }
  }
  return kiv::render_live_context(agent_id, drops);
}

int run_faulty_download(const std::string& agent_id, const DownloadFlaws& flaws,
                        const std::filesystem::path& drop_dir,
                        const std::filesystem::path& vrk_home, kiv::Output& output) {
  // Both renderings get their own copy of the same scan, so a flaw in the printed text never leaks
  // into the saved one.
  const std::vector<Drop> drops = kiv::scan_drops(drop_dir, agent_id);
  const std::string printed = render_sections(flaws.printed, agent_id, drops);
  const std::string saved = render_sections(flaws.saved, agent_id, drops);
  switch (flaws.place) {
    case ContextPlace::kTracked:
      // kTracked writes where kiv itself keeps the context file; kUntracked writes a path built
      // here below vrk_home.
      kiv::write_file_atomically(kiv::agent_paths(vrk_home, agent_id).context_file, saved);
      break;
    case ContextPlace::kUntracked:
      kiv::write_file_atomically(
          vrk_home / "psyches" / platform::path_from_utf8(agent_id) / "live_context.md", saved);
      break;
    case ContextPlace::kNowhere:
      break;
  }
  // Drops are removed after the context is written, so the saved text still contains any drop that
  // is consumed.
  remove_drops(drops, flaws.consumes);
  if (flaws.prints_to_stderr) {
    output.err(printed);
  } else {
    output.out(printed);
  }
  return kiv::kExitOk;
}

}  // namespace faulty_kiv
