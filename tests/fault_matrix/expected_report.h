// What a failed case looks like in the suite's report, and how a row's expected message is
// written: literal text with placeholders for the values that change from run to run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fault_matrix {

/// The place-holders a message template may hold; everything else is literal.
///   {{ID}}            the case's agent id: <label>-<pid>-<nanoseconds>
///   {{SANDBOX}}       the case's sandbox: <temp dir>/.tmp + 6 letters or digits
///   {{VRK_HOME}}      {{SANDBOX}}/.vrk
///   {{COMMUNE_DROP}}  {{SANDBOX}}/work/.claude/{{ID}}-commune.md ({{SIGNOFF_DROP}} alike)
///   {{CONTEXT}}       {{VRK_HOME}}/psyches/tracked/agents/{{ID}}/live_context.md
///   {{/}}             the platform's path separator
///   {{TIME}}          a UTC time as kiv writes it: 2026-01-02T03:04:05.123456789Z
///   {{N}}             a whole decimal number: no digit may follow it ({{ID}} alike)
///   {{TOOL}}          the kiv path the suite was built with
///   {{Q:NAME}}        NAME as quoted text shows it (backslashes doubled)
///   {{ANCHORS}}       a kiv run's replay line, if any, and time anchors (none when it did not
///                     start): "started", "first byte", then a line per drop ("signoff drop
///                     NAME.md: written 0.183 s before kiv started")
///   {{PULSES}}        any number of lines "        PULSE {{ID}}", a listener's pulses in a note
/// Every {{ID}} and every {{SANDBOX}} (and every {{Q:SANDBOX}}) of one template must stand for
/// the same text.
struct TemplateContext {
  std::string agent_label;
  std::filesystem::path temp_dir;
  std::string tool_path;
};

/// An ECMAScript regular expression that matches exactly the texts the template describes.
/// Throws std::invalid_argument for an unknown or unterminated placeholder.
std::string template_pattern(std::string_view message_template, const TemplateContext& context);

/// The text the report holds for a failed case, from the blank line after
/// "---- NAME stdout ----" up to the blank line before the closing "failures:" list:
/// "\nthread 'NAME' panicked at FILE:LINE:COLUMN:\nMESSAGE\n". nullopt when absent.
std::optional<std::string> failure_section(std::string_view report, std::string_view case_name);

/// The regular expression a failure section must match for a case failing with the message,
/// followed by the notes (a template too; may be empty).
std::string failure_section_pattern(std::string_view case_name, std::string_view message_template,
                                    const TemplateContext& context,
                                    std::string_view notes_template = {});

/// The template of the note on one kiv run of a case: "note: kiv ENDING", then the line that runs
/// it again (into {{SANDBOX}}/work, the environment changes the suite makes, the tool, then
/// `arguments`, each quoted as the platform's shell reads it), its time anchors and a duration.
/// `ending` and `arguments` are templates.
std::string run_note_template(std::string_view ending, std::string_view arguments);

/// True when `text` is matched whole by the regular expression.
bool matches_whole(const std::string& text, const std::string& pattern);

}  // namespace fault_matrix
