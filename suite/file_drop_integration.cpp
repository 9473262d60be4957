// End-to-end checks of what kiv does with agents' file drops: spool events, the listener's end,
// stale signoffs, Pending sections and the on-disk context. Each case runs kiv (the one the suite
// was built with, or the one KIV_EXECUTABLE names) as a child process inside a sandbox home.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "built_in_tool_path.h"
#include "common/utf8.h"
#include "fixture/confinement.h"
#include "fixture/drop_files.h"
#include "fixture/file_tree.h"
#include "fixture/noted_run.h"
#include "fixture/sandbox.h"
#include "fixture/spool_note.h"
#include "fixture/spool_reader.h"
#include "fixture/tool_command.h"
#include "fixture/tool_path.h"
#include "harness/assertion.h"
#include "harness/case_context.h"
#include "harness/catalogue.h"
#include "harness/debug_format.h"
#include "platform/os.h"
#include "process/process.h"

namespace {

namespace fs = std::filesystem;
using harness::CaseContext;
using harness::CaseResult;
using harness::fail;

// ---- Fixtures and probes shared by the cases ------------------------------------------------

constexpr process::Timeout kListenerTimeout{15, 0};
constexpr process::Timeout kDownloadTimeout{10, 0};
constexpr auto kStalePause = std::chrono::milliseconds(50);
constexpr auto kFreshShift = std::chrono::seconds(60);

#ifdef _WIN32
constexpr std::string_view kSourceFile = "suite\\file_drop_integration.cpp";
#else
constexpr std::string_view kSourceFile = "suite/file_drop_integration.cpp";
#endif

// A case's name stands right after the opening parenthesis of the macro that declares it.
constexpr std::size_t kCaseNameColumn = sizeof("SUITE_CASE(");
constexpr std::size_t kIgnoredNameColumn = sizeof("SUITE_IGNORED_CASE(");

constexpr harness::SourceSpan name_span(std::size_t line, std::size_t column,
                                        std::string_view name) {
  return {line, column, line, column + name.size()};
}

// Declares a case function and records where its name stands in this file.
#define SUITE_CASE(name)                                                                   \
  constexpr harness::SourceSpan name##_span = name_span(__LINE__, kCaseNameColumn, #name); \
  CaseResult name(CaseContext& case_context)

// Records where an ignored case's name stands; its body is the shared empty one.
#define SUITE_IGNORED_CASE(name) \
  constexpr harness::SourceSpan name##_span = name_span(__LINE__, kIgnoredNameColumn, #name)

// The kiv this suite was built with.
fs::path built_in_tool_path() { return platform::path_from_utf8(built_in_tool_path_bytes()); }

// The kiv every case runs, decided once as the program starts.
const fixture::ToolChoice kTool = fixture::tool_at_start(built_in_tool_path());

// A sandbox for the case: removed as it ends, or kept as --keep-sandboxes says.
fixture::Sandbox create_sandbox(CaseContext& context) {
  return fixture::create_sandbox(platform::path_text(kTool.path), &context);
}

// How every kiv run is confined, decided once, on first use (never at static initialisation: the
// confinement step is this executable too).
const fixture::ToolConfinement& tool_confinement() {
  static const fixture::ToolConfinement kConfinement = [] {
    const auto text = [](const char* name) -> std::optional<std::string> {
      const std::optional<fs::path> value = platform::environment_path(name);
      if (!value) return std::nullopt;
      return platform::path_bytes(*value);
    };
    return fixture::confinement_at_start(text(fixture::kConfineVariable),
                                         text(fixture::kConfineWritableVariable), kTool.path);
  }();
  return kConfinement;
}

process::Command make_tool_command(const fs::path& home) {
  return fixture::confine_tool_command(fixture::make_tool_command(kTool.path, home), home,
                                       tool_confinement());
}

// The framework home that the tool command hands kiv as VRK_HOME.
fs::path framework_home(const fixture::Sandbox& sandbox) { return sandbox.path() / ".vrk"; }

// kiv's on-disk context for an agent.
fs::path context_path(const fs::path& vrk_home, const std::string& agent_id) {
  return vrk_home / "psyches" / "tracked" / "agents" / platform::path_from_utf8(agent_id) /
         "live_context.md";
}

fs::path create_work_directory(const fixture::Sandbox& sandbox) {
  fs::path work = sandbox.path() / "work";
  harness::require(platform::create_directories(work));
  return work;
}

// Runs kiv to its end, leaving the case a note on the run for its report; a start or wait
// failure ends the case with "<what> failed to spawn: ...".
process::RunResult run_tool(CaseContext& context, const process::Command& command,
                            std::string_view spawn_message,
                            std::source_location location = std::source_location::current()) {
  return harness::expect_ok(fixture::run_noted(context, "kiv", command), spawn_message, location);
}

std::string decode(const std::string& bytes) { return common::decode_utf8_lossy(bytes); }

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first body that holds the type marker and, searched only then, the kind marker.
bool has_file_drop_event(const std::vector<std::string>& bodies, std::string_view kind_marker) {
  for (const std::string& body : bodies) {
    if (contains(body, R"(type="file_drop")") && contains(body, kind_marker)) return true;
  }
  return false;
}

std::string path_listing(const fs::path& dir) {
  std::vector<std::string> entries;
  for (const fs::path& entry : platform::list_directory(dir)) {
    entries.push_back(platform::path_text(entry));
  }
  return harness::list_form(entries);
}

// The on-disk context as text, which a failed read ends the case with; a file that is not UTF-8
// gets a note naming it and its first invalid byte.
std::string read_context(CaseContext& context, const fs::path& path,
                         std::source_location location = std::source_location::current()) {
  platform::OsResult<std::string> text = platform::read_text_file(path);
  if (!text.ok()) {
    if (const platform::OsResult<std::string> bytes = platform::read_file(path); bytes.ok()) {
      const std::string& content = bytes.value();
      std::size_t at = 0;
      while (at < content.size()) {
        const std::size_t length = common::utf8_sequence_length(content, at);
        if (length == 0) break;
        at += length;
      }
      if (at < content.size()) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(content[at]));
        harness::CaseNote note;
        note.headline = platform::path_bytes(path) + " is not UTF-8 text: byte " + byte +
                        " at offset " + std::to_string(at) + " of " +
                        std::to_string(content.size()) + " starts no character";
        context.add_note(std::move(note));
      }
    }
  }
  return harness::require(std::move(text), location);
}

// `kiv poll <agent id> listen --setup --timeout 800` in the work directory, 15 s at most.
process::Command listener_command(const fixture::Sandbox& sandbox, const fs::path& work,
                                  const std::string& agent_id) {
  process::Command command = make_tool_command(sandbox.path());
  command.current_dir(work)
      .arg("poll")
      .arg(agent_id)
      .arg("listen")
      .arg("--setup")
      .arg("--timeout")
      .arg("800")
      .timeout(kListenerTimeout);
  return command;
}

// `kiv live psyche-download <agent id>` in the work directory, run to its end (10 s at most).
process::RunResult run_psyche_download(
    CaseContext& context, const fixture::Sandbox& sandbox, const fs::path& work,
    const std::string& agent_id, std::source_location location = std::source_location::current()) {
  process::Command command = make_tool_command(sandbox.path());
  command.current_dir(work)
      .arg("live")
      .arg("psyche-download")
      .arg(agent_id)
      .timeout(kDownloadTimeout);
  return run_tool(context, command, "psyche-download failed to spawn", location);
}

// A fresh agent id, given to the trace as what the run is known by.
std::string new_agent_id(CaseContext& context, std::string_view label) {
  std::string agent_id = fixture::make_agent_id(label);
  context.add_label("agent_id", agent_id);
  return agent_id;
}

// How the listener run treats the signoff drop's times before kiv starts.
enum class StartMode {
  kTimeShift,  // modification time moved 60 s into the future: a fresh drop
  kPause,      // 50 ms pause, times left as written: a drop older than the listener
};

struct ListenerRun {
  fixture::Sandbox sandbox;
  std::string agent_id;
  std::optional<int> exit_code;
  std::string stdout_text;
  std::string stderr_text;
};

// One signoff drop for a fresh agent, then `kiv poll <agent id> listen --setup --timeout 800`.
ListenerRun run_listener(CaseContext& context, std::string_view agent_label, std::string_view body,
                         StartMode mode) {
  fixture::Sandbox sandbox = create_sandbox(context);
  std::string agent_id = new_agent_id(context, agent_label);
  const fs::path work = create_work_directory(sandbox);
  const fs::path drop = fixture::drop_file_path(work, agent_id, "signoff");
  fixture::place_drop_file(drop, body);
  if (mode == StartMode::kTimeShift) {
    // Only an open failure ends the case; a time that cannot be set leaves the written one.
    (void)harness::require(
        platform::set_modification_time(drop, std::chrono::system_clock::now() + kFreshShift));
  } else {
    std::this_thread::sleep_for(kStalePause);
  }

  const process::RunResult result =
      run_tool(context, listener_command(sandbox, work, agent_id), "listener failed to spawn");
  return ListenerRun{std::move(sandbox), std::move(agent_id), result.exit_code,
                     decode(result.stdout_bytes), decode(result.stderr_bytes)};
}

CaseResult passed() { return {}; }

// ---- The cases -------------------------------------------------------------------------------

// A listener turns a commune drop into an undelivered file_drop event in the agent's spool.
SUITE_CASE(scan_emits_file_drop_event) {
  const fixture::Sandbox sandbox = create_sandbox(case_context);
  const std::string agent_id = new_agent_id(case_context, "scan1");
  const fs::path work = create_work_directory(sandbox);
  const fs::path drop = fixture::drop_file_path(work, agent_id, "commune");
  fixture::place_drop_file(drop, "phase 30 scan-emit test body");

  process::Command command = listener_command(sandbox, work, agent_id);
  command.arg("--pulse-interval").arg("3");
  const process::RunResult result = run_tool(case_context, command, "listener failed to spawn");
  const std::string stderr_text = decode(result.stderr_bytes);

  harness::assert_eq(result.exit_code, std::optional<int>(0),
                     "listener should exit 0 (PULSE_TRIGGER or signoff); got code=" +
                         harness::optional_form(result.exit_code) + " stderr=" + stderr_text);

  const std::string spool_name = agent_id + "-psyche";
  const std::vector<std::string> bodies =
      fixture::read_spool_bodies(framework_home(sandbox), spool_name);
  if (!has_file_drop_event(bodies, R"(kind="commune")")) {
    case_context.add_note(fixture::spool_note(framework_home(sandbox), spool_name, sandbox.path()));
    fail("expected a file_drop kind=commune EVENT in " + spool_name + "'s spool; got " +
         std::to_string(bodies.size()) + " bodies: " + harness::list_form(bodies));
  }
  return passed();
}

SUITE_IGNORED_CASE(wrapper_consume_happy_path);
SUITE_IGNORED_CASE(wrapper_retains_on_exit_nonzero);

// A fresh signoff drop ends the listener with exit code 0 and records a signoff event.
SUITE_CASE(signoff_listener_exits_zero) {
  const ListenerRun run =
      run_listener(case_context, "sgnf", "phase 30 e2e signoff body", StartMode::kTimeShift);

  harness::assert_eq(run.exit_code, std::optional<int>(0),
                     "signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=" +
                         harness::optional_form(run.exit_code) + " stderr=" + run.stderr_text);
  if (!contains(run.stderr_text, "signoff dropped")) {
    fail("expected 'signoff dropped' confirmation on stderr; got: " + run.stderr_text);
  }
  const std::string spool_name = run.agent_id + "-psyche";
  const std::vector<std::string> bodies =
      fixture::read_spool_bodies(framework_home(run.sandbox), spool_name);
  if (!has_file_drop_event(bodies, R"(kind="signoff")")) {
    case_context.add_note(
        fixture::spool_note(framework_home(run.sandbox), spool_name, run.sandbox.path()));
    fail("expected file_drop kind=signoff EVENT in " + spool_name +
         "'s spool; bodies=" + harness::list_form(bodies));
  }
  return passed();
}

// A psyche download prints a pending commune, keeps the drop and writes the on-disk context.
SUITE_CASE(psyche_download_appends_pending_commune) {
  const fixture::Sandbox sandbox = create_sandbox(case_context);
  const std::string agent_id = new_agent_id(case_context, "psdl");
  const fs::path work = create_work_directory(sandbox);
  const fs::path drop = fixture::drop_file_path(work, agent_id, "commune");
  fixture::place_drop_file(drop, "delta content for SC6");

  const process::RunResult result = run_psyche_download(case_context, sandbox, work, agent_id);
  const std::string stdout_text = decode(result.stdout_bytes);
  const std::string stderr_text = decode(result.stderr_bytes);

  harness::assert_eq(result.exit_code, std::optional<int>(0),
                     "psyche-download MUST exit 0 (Pending append makes payload Some); got code=" +
                         harness::optional_form(result.exit_code) + " stdout=" + stdout_text +
                         " stderr=" + stderr_text);
  if (!contains(stdout_text, "## Pending Commune (written ")) {
    fail("expected mtime-shaped Pending Commune header on stdout; got: " + stdout_text);
  }
  if (!contains(stdout_text, "delta content for SC6")) {
    fail("expected commune body on stdout; got: " + stdout_text);
  }
  if (!platform::path_exists(drop)) {
    fail("D-E-01: drop file must persist post-run (psyche-download is read-only); expected at " +
         platform::path_text(drop));
  }
  const fs::path vrk_home = framework_home(sandbox);
  const fs::path context = context_path(vrk_home, agent_id);
  if (!platform::path_exists(context)) {
    case_context.add_note(fixture::tree_note(vrk_home, sandbox.path()));
    fail("on-disk context file must be created at " + platform::path_text(context) +
         "; VRK_HOME contents under " + platform::path_text(vrk_home) + " = " +
         path_listing(vrk_home));
  }
  const std::string context_text = read_context(case_context, context);
  if (!contains(context_text, "## Pending Commune (written ")) {
    fail("on-disk context missing header; got: " + harness::quoted(context_text));
  }
  if (!contains(context_text, "delta content for SC6")) {
    fail("on-disk context missing body; got: " + harness::quoted(context_text));
  }
  return passed();
}

// With both kinds pending, the commune section precedes the signoff section, printed and on disk.
SUITE_CASE(psyche_download_appends_both_pending_when_both_exist) {
  const fixture::Sandbox sandbox = create_sandbox(case_context);
  const std::string agent_id = new_agent_id(case_context, "psdl2");
  const fs::path work = create_work_directory(sandbox);
  const fs::path commune_drop = fixture::drop_file_path(work, agent_id, "commune");
  fixture::place_drop_file(commune_drop, "commune body one");
  const fs::path signoff_drop = fixture::drop_file_path(work, agent_id, "signoff");
  fixture::write_drop_body(signoff_drop, "signoff body two");

  const process::RunResult result = run_psyche_download(case_context, sandbox, work, agent_id);
  const std::string stdout_text = decode(result.stdout_bytes);

  harness::assert_eq(result.exit_code, std::optional<int>(0),
                     "psyche-download exit 0; stdout=" + stdout_text);
  const std::size_t commune_at = stdout_text.find("## Pending Commune (written ");
  if (commune_at == std::string::npos) fail("missing Pending Commune mtime header");
  const std::size_t signoff_at = stdout_text.find("## Pending Signoff (written ");
  if (signoff_at == std::string::npos) fail("missing Pending Signoff mtime header");
  if (!(commune_at < signoff_at)) {
    fail("commune must precede signoff in append order (D11); commune@" +
         std::to_string(commune_at) + " signoff@" + std::to_string(signoff_at) +
         " stdout=" + stdout_text);
  }
  harness::assert_that(contains(stdout_text, "commune body one"),
                       R"(stdout.contains("commune body one"))");
  harness::assert_that(contains(stdout_text, "signoff body two"),
                       R"(stdout.contains("signoff body two"))");
  if (!platform::path_exists(commune_drop)) {
    fail("D-E-01: commune drop must persist: " + platform::path_text(commune_drop));
  }
  if (!platform::path_exists(signoff_drop)) {
    fail("D-E-01: signoff drop must persist: " + platform::path_text(signoff_drop));
  }
  const fs::path context = context_path(framework_home(sandbox), agent_id);
  if (!platform::path_exists(context)) {
    case_context.add_note(fixture::tree_note(framework_home(sandbox), sandbox.path()));
    fail("on-disk context file must be created: " + platform::path_text(context));
  }
  const std::string ctx_body = read_context(case_context, context);
  const std::size_t ctx_commune_at = ctx_body.find("## Pending Commune (written ");
  if (ctx_commune_at == std::string::npos) fail("on-disk context missing commune header");
  const std::size_t ctx_signoff_at = ctx_body.find("## Pending Signoff (written ");
  if (ctx_signoff_at == std::string::npos) fail("on-disk context missing signoff header");
  if (!(ctx_commune_at < ctx_signoff_at)) {
    fail("on-disk commune must precede signoff: " + harness::quoted(ctx_body));
  }
  harness::assert_that(contains(ctx_body, "commune body one"),
                       R"(ctx_body.contains("commune body one"))");
  harness::assert_that(contains(ctx_body, "signoff body two"),
                       R"(ctx_body.contains("signoff body two"))");
  return passed();
}

SUITE_IGNORED_CASE(wrapper_kind_validation_rejects_rogue_kind);
SUITE_IGNORED_CASE(wrapper_path_validation_rejects_non_claude_dir);

// A signoff drop older than the listener neither tears it down nor brings back the old marker.
SUITE_CASE(stale_signoff_md_does_not_kill_fresh_live_start) {
  const ListenerRun run = run_listener(case_context, "stalesig",
                                       "gen42-stale-signoff-body-marker-XYZ", StartMode::kPause);

  if (contains(run.stderr_text, "signoff dropped")) {
    fail(
        "listener exited via normal-flow signoff teardown — init-stale discriminator did NOT "
        "suppress the soft-stop. stdout=" +
        run.stdout_text + " stderr=" + run.stderr_text);
  }
  if (contains(run.stdout_text, "<kiv_pending_signoff")) {
    fail("stdout still emits the deprecated `<kiv_pending_signoff>` marker. stdout=" +
         run.stdout_text);
  }
  return passed();
}

// The listener reports a signoff drop older than itself as init-stale, never as dropped.
SUITE_CASE(listener_emits_init_stale_signoff_status_for_stale_file) {
  const ListenerRun run = run_listener(case_context, "inistale", "stale body", StartMode::kPause);

  const std::string marker = "INIT-STALE-SIGNOFF:" + run.agent_id;
  if (!contains(run.stderr_text, marker)) {
    fail("stderr missing `" + marker + "` — listener init-stale discriminator did not fire. code=" +
         harness::optional_form(run.exit_code) + " stdout=" + run.stdout_text +
         " stderr=" + run.stderr_text);
  }
  if (contains(run.stderr_text, "signoff dropped")) {
    fail(
        "both INIT-STALE-SIGNOFF and `signoff dropped` present — discriminator branches are not "
        "mutually exclusive. stderr=" +
        run.stderr_text);
  }
  return passed();
}

// ---- Catalogue and entry ---------------------------------------------------------------------

// The one body behind every ignored case.
CaseResult ignored_case_body(CaseContext& /*context*/) { return passed(); }

constexpr harness::CaseDescriptor active(std::string_view name, harness::SourceSpan span,
                                         harness::CaseFunction function) {
  harness::CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_file = kSourceFile;
  descriptor.span = span;
  descriptor.function = function;
  return descriptor;
}

constexpr harness::CaseDescriptor ignored(std::string_view name, harness::SourceSpan span,
                                          std::string_view reason) {
  harness::CaseDescriptor descriptor = active(name, span, ignored_case_body);
  descriptor.ignore = true;
  descriptor.ignore_reason = reason;
  return descriptor;
}

#define ACTIVE_CASE(name) active(#name, name##_span, name)
#define IGNORED_CASE(name, reason) ignored(#name, name##_span, reason)

constexpr harness::CaseDescriptor kListenerEmitsInitStale =
    ACTIVE_CASE(listener_emits_init_stale_signoff_status_for_stale_file);
constexpr harness::CaseDescriptor kPsycheDownloadBoth =
    ACTIVE_CASE(psyche_download_appends_both_pending_when_both_exist);
constexpr harness::CaseDescriptor kPsycheDownloadCommune =
    ACTIVE_CASE(psyche_download_appends_pending_commune);
constexpr harness::CaseDescriptor kScanEmits = ACTIVE_CASE(scan_emits_file_drop_event);
constexpr harness::CaseDescriptor kSignoffListener = ACTIVE_CASE(signoff_listener_exits_zero);
constexpr harness::CaseDescriptor kStaleSignoff =
    ACTIVE_CASE(stale_signoff_md_does_not_kill_fresh_live_start);
constexpr harness::CaseDescriptor kWrapperConsume = IGNORED_CASE(
    wrapper_consume_happy_path,
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract locked by "
    "Plan 02 file_drop_handler_tests (unit)");
constexpr harness::CaseDescriptor kWrapperKind =
    IGNORED_CASE(wrapper_kind_validation_rejects_rogue_kind,
                 "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H");
constexpr harness::CaseDescriptor kWrapperPath =
    IGNORED_CASE(wrapper_path_validation_rejects_non_claude_dir,
                 "path containment canonically covered by Plan 02 file_drop_handler_tests::G");
constexpr harness::CaseDescriptor kWrapperRetains = IGNORED_CASE(
    wrapper_retains_on_exit_nonzero,
    "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision locked by "
    "Plan 02 unit tests");

// Ascending byte order of name.
constexpr const harness::CaseDescriptor* kCatalogue[] = {
    &kListenerEmitsInitStale,
    &kPsycheDownloadBoth,
    &kPsycheDownloadCommune,
    &kScanEmits,
    &kSignoffListener,
    &kStaleSignoff,
    &kWrapperConsume,
    &kWrapperKind,
    &kWrapperPath,
    &kWrapperRetains,
};

static_assert(std::is_sorted(std::begin(kCatalogue), std::end(kCatalogue),
                             [](const auto* a, const auto* b) { return a->name < b->name; }));

// What --help adds about the kiv under test: first the one this run would use, and why.
std::string tool_help(const fixture::ToolChoice& tool) {
  std::string text =
      "This run would test the kiv at\n    " + platform::path_bytes(tool.path) + "\n";
  if (tool.from_variable) {
    text += "named by the environment variable " + std::string(fixture::kToolVariable) +
            ", instead of the kiv this suite was built with:\n    " +
            platform::path_bytes(tool.built_in) + "\n";
  } else {
    text += "the one this suite was built with. The environment variable " +
            std::string(fixture::kToolVariable) +
            ",\nwhen set and not empty, names another kiv to run instead (a relative path\nis "
            "taken from the current directory).\n";
  }
  // Read from the one command every case starts kiv with, so the text cannot drift from it.
  text +=
      "\nEach test runs kiv in a sandbox home of its own under TEST_TMPDIR when set,\n"
      "else the temporary directory (TMPDIR; TMP on Windows), removed when the test\n"
      "ends. kiv gets this program's environment with these set:\n";
  const process::Command command = fixture::make_tool_command(tool.path, "<sandbox>");
  for (const auto& [name, value] : command.env_changes()) {
    text += "    " + name + "=" + value + "\n";
  }
  text += "and without the test runner's own:\n   ";
  std::size_t column = 3;
  for (const std::string& name : command.env_removals()) {
    if (column + 1 + name.size() > 79) {
      text += "\n   ";
      column = 3;
    }
    text += " " + name;
    column += 1 + name.size();
  }
  text += "\n";
  text +=
      "\nOn Linux each kiv runs confined where the machine allows it: its writes to\n"
      "the home the password database names, /tmp, /var/tmp and /dev/shm land in a\n"
      "capture beside the sandbox and are named in the report, other writes outside\n"
      "the sandbox are refused. The run's first lines say how far this machine\n"
      "allows it. The environment variable " +
      std::string(fixture::kConfineVariable) +
      " chooses: on (the default), off, or\n"
      "strict (a write outside the sandbox fails the test).\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  harness::RunSubject subject{
      "kiv", platform::path_bytes(kTool.path),
      kTool.from_variable ? std::string(fixture::kToolVariable) : std::string("built in")};
  const fixture::ToolConfinement& confinement = tool_confinement();
  subject.facts.push_back({"kiv_confinement",
                           std::string(confinement.mode == fixture::ConfineMode::kOff
                                           ? process::level_name(process::ConfineLevel::kNone)
                                           : process::level_name(confinement.policy.level)),
                           confinement.line});
  subject.facts.push_back({"kiv_confinement_detail", confinement.line, ""});
  return harness::run_all(kCatalogue, argc, argv, "\n" + tool_help(kTool), subject);
}
