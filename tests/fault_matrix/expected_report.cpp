#include "fault_matrix/expected_report.h"

#include <algorithm>
#include <map>
#include <regex>
#include <stdexcept>

#include "platform/os.h"

namespace fault_matrix {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparator = "\\";
constexpr std::string_view kSuiteSource = "suite\\file_drop_integration.cpp";
#else
constexpr std::string_view kSeparator = "/";
constexpr std::string_view kSuiteSource = "suite/file_drop_integration.cpp";
#endif

constexpr std::string_view kTimePattern = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{9}Z)";
// A whole number: never followed by a digit, so std::regex, which matches by backtracking, has one
// way to split a run of digits instead of exponentially many.
constexpr std::string_view kNumberPattern = R"(\d+(?!\d))";

// Paths written in terms of other place-holders.
const std::map<std::string_view, std::string_view, std::less<>> kComposites = {
    {"VRK_HOME", "{{SANDBOX}}{{/}}.vrk"},
    {"COMMUNE_DROP", "{{SANDBOX}}{{/}}work{{/}}.claude{{/}}{{ID}}-commune.md"},
    {"SIGNOFF_DROP", "{{SANDBOX}}{{/}}work{{/}}.claude{{/}}{{ID}}-signoff.md"},
    {"CONTEXT",
     "{{SANDBOX}}{{/}}.vrk{{/}}psyches{{/}}tracked{{/}}agents{{/}}{{ID}}{{/}}live_context.md"},
};

std::string escape_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}/)").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Expands one template; `groups` numbers the captures of values that must repeat exactly.
class PatternBuilder {
 public:
  explicit PatternBuilder(const TemplateContext& context) : context_(context) {}

  std::string expand(std::string_view text) {
    std::string pattern;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t open = text.find("{{", at);
      if (open == std::string_view::npos) {
        pattern += escape_literal(text.substr(at));
        break;
      }
      pattern += escape_literal(text.substr(at, open - at));
      const std::size_t close = text.find("}}", open + 2);
      if (close == std::string_view::npos) {
        throw std::invalid_argument("unterminated placeholder in: " + std::string(text));
      }
      pattern += placeholder(text.substr(open + 2, close - open - 2));
      at = close + 2;
    }
    return pattern;
  }

 private:
  std::string placeholder(std::string_view name) {
    // "Q:NAME" is NAME as it stands inside quoted text, where each backslash is doubled.
    if (name.starts_with("Q:")) {
      const bool outer = quoted_;
      quoted_ = true;
      std::string pattern = placeholder(name.substr(2));
      quoted_ = outer;
      return pattern;
    }
    if (name == "/") return escape_literal(shown(kSeparator));
    if (name == "TIME") return std::string(kTimePattern);
    if (name == "N") return std::string(kNumberPattern);
    if (name == "TOOL") return escape_literal(context_.tool_path);
    if (name == "ANCHORS") {
      const std::string first = "(?: after \\d+\\.\\d{3} s|: nothing written)";
      // None but the replay line for a kiv that did not start.
      return "(?:      replay: [^\\n]+\\n)?(?:"
             "      started: \\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z \\(UTC\\)\\n"
             "      first byte: stdout" +
             first + "; stderr" + first +
             "\\n"
             "(?:      [a-z]+ drop [^\\n]+\\.md: written \\d+\\.\\d{3} s (?:before|after) kiv "
             "started\\n)*)?";
    }
    if (name == "PULSES") {
      return "(?:        PULSE " + placeholder("ID") + "\\n)*";
    }
    if (name == "ID") {
      return repeated(
          name, escape_literal(context_.agent_label) + R"(-\d+-)" + std::string(kNumberPattern));
    }
    if (name == "SANDBOX") {
      const std::filesystem::path prefix = context_.temp_dir / ".tmp";
      // Quoted and plain forms differ on Windows, so each is captured (and repeated) on its own.
      return repeated(quoted_ ? "Q:SANDBOX" : "SANDBOX",
                      escape_literal(shown(platform::path_text(prefix))) + "[A-Za-z0-9]{6}");
    }
    if (const auto composite = kComposites.find(name); composite != kComposites.end()) {
      return expand(composite->second);
    }
    throw std::invalid_argument("unknown placeholder {{" + std::string(name) + "}}");
  }

  // Text as the report shows it at this point: doubled backslashes inside quoted text.
  std::string shown(std::string_view text) const {
    std::string out;
    for (const char c : text) {
      out += c;
      if (quoted_ && c == '\\') out += c;
    }
    return out;
  }

  // The first occurrence captures; later ones must repeat the captured text.
  std::string repeated(std::string_view name, const std::string& pattern) {
    if (const auto known = groups_.find(name); known != groups_.end()) {
      return "(?:\\" + std::to_string(known->second) + ")";
    }
    groups_.emplace(std::string(name), ++group_count_);
    return "(" + pattern + ")";
  }

  const TemplateContext& context_;
  std::map<std::string, int, std::less<>> groups_;
  int group_count_ = 0;
  bool quoted_ = false;
};

// Each space-separated word of a template quoted as PowerShell shows it.
[[maybe_unused]] std::string powershell_arguments(std::string_view arguments) {
  std::string out;
  for (std::size_t at = 0; at <= arguments.size();) {
    std::size_t end = arguments.find(' ', at);
    if (end == std::string_view::npos) end = arguments.size();
    if (!out.empty()) out += ' ';
    out += "'" + std::string(arguments.substr(at, end - at)) + "'";
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string template_pattern(std::string_view message_template, const TemplateContext& context) {
  return PatternBuilder(context).expand(message_template);
}

std::optional<std::string> failure_section(std::string_view report, std::string_view case_name) {
  const std::string header = "---- " + std::string(case_name) + " stdout ----\n";
  const std::size_t start = report.find(header);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + header.size();
  // A section ends in "\n"; a blank line follows before the next section, and two blank lines
  // before the closing list of failed names.
  const std::size_t end = report.rfind("\n\n\nfailures:\n");
  if (end == std::string_view::npos || end < body) return std::nullopt;
  const std::size_t next = report.find("\n\n---- ", body);
  return std::string(report.substr(body, std::min(end, next) + 1 - body));
}

std::string failure_section_pattern(std::string_view case_name, std::string_view message_template,
                                    const TemplateContext& context,
                                    std::string_view notes_template) {
  // One template, so that the notes' {{ID}} and {{SANDBOX}} must repeat the message's.
  return "\\nthread '" + escape_literal(case_name) + "' panicked at " +
         escape_literal(kSuiteSource) + R"(:\d+:\d+:\n)" +
         template_pattern(std::string(message_template) + "\n" + std::string(notes_template),
                          context);
}

constexpr std::string_view kLeavesOut =
    "      the command leaves out: the environment kiv inherited, and .vrk and the drops' times as "
    "they were before this run\n";

std::string run_note_template(std::string_view ending, std::string_view arguments) {
#ifdef _WIN32
  return "note: kiv " + std::string(ending) +
         "\n      command: Set-Location -LiteralPath '{{SANDBOX}}{{/}}work' -ErrorAction Stop; "
         "$env:HOME='{{SANDBOX}}'; $env:USERPROFILE='{{SANDBOX}}'; $env:VRK_HOME='{{VRK_HOME}}'; "
         "$env:VRK_TRAMPOLINE_GUARD='1'; $env:XDG_CONFIG_HOME='{{SANDBOX}}{{/}}.config'; "
         "$env:XDG_DATA_HOME='{{SANDBOX}}{{/}}.local{{/}}share'; "
         "$env:XDG_STATE_HOME='{{SANDBOX}}{{/}}.local{{/}}state'; "
         "$env:XDG_CACHE_HOME='{{SANDBOX}}{{/}}.cache'; "
         "$env:APPDATA='{{SANDBOX}}{{/}}AppData{{/}}Roaming'; "
         "$env:LOCALAPPDATA='{{SANDBOX}}{{/}}AppData{{/}}Local'; & '{{TOOL}}' " +
         powershell_arguments(arguments) + "\n" + std::string(kLeavesOut) +
         "{{ANCHORS}}      duration: {{N}}.{{N}}s\n";
#else
  return "note: kiv " + std::string(ending) +
         "\n      command: cd {{SANDBOX}}{{/}}work && HOME={{SANDBOX}} USERPROFILE={{SANDBOX}} "
         "VRK_HOME={{VRK_HOME}} VRK_TRAMPOLINE_GUARD=1 XDG_CONFIG_HOME={{SANDBOX}}{{/}}.config "
         "XDG_DATA_HOME={{SANDBOX}}{{/}}.local{{/}}share "
         "XDG_STATE_HOME={{SANDBOX}}{{/}}.local{{/}}state XDG_CACHE_HOME={{SANDBOX}}{{/}}.cache "
         "APPDATA={{SANDBOX}}{{/}}AppData{{/}}Roaming "
         "LOCALAPPDATA={{SANDBOX}}{{/}}AppData{{/}}Local {{TOOL}} " +
         std::string(arguments) + "\n" + std::string(kLeavesOut) +
         "{{ANCHORS}}      duration: {{N}}.{{N}}s\n";
#endif
}

bool matches_whole(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
}

}  // namespace fault_matrix
