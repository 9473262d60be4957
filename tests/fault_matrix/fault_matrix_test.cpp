// The fault matrix: each row runs the suite built against faulty_kiv with one fault and one case
// (or every case), and expects the case's exact failure message, or a pass where a correct kiv
// may behave that way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fault_matrix/expected_report.h"
#include "fault_matrix/faulty_suite.h"
#include "platform/os.h"
#include "process/process.h"

#ifndef FAULTY_SUITE_PATH
#error "FAULTY_SUITE_PATH must name the suite built against faulty_kiv"
#endif
#ifndef FAULTY_KIV_PATH
#error "FAULTY_KIV_PATH must name faulty_kiv"
#endif
#if !defined(TOOL_MISSING_SUITE_PATH) || !defined(TOOL_NOT_EXECUTABLE_SUITE_PATH)
#error "the suites built with a kiv that cannot be started must be named"
#endif

namespace fault_matrix {
namespace {

// Both paths come from the build, and the #error checks above stop the build when either is
// missing.
constexpr std::string_view kSuitePath = FAULTY_SUITE_PATH;
constexpr std::string_view kFaultyKivPath = FAULTY_KIV_PATH;

/// A suite executable and the kiv path it was built with.
struct Suite {
  std::string_view path;
  std::string_view tool_path;
};

// kFaultySuite is the default suite of every row. The other two suites were built with a kiv path
// that cannot be started, and only fails_to_start rows use them. tool_as_run and stream_notes tell
// the suites apart by comparing paths.
constexpr Suite kFaultySuite{kSuitePath, kFaultyKivPath};
constexpr Suite kToolMissingSuite{TOOL_MISSING_SUITE_PATH, MISSING_TOOL_PATH};
constexpr Suite kToolNotExecutableSuite{TOOL_NOT_EXECUTABLE_SUITE_PATH, NOT_EXECUTABLE_TOOL_PATH};
// Longer than the suite's own 15 s listener time-out with room for a loaded machine.
constexpr std::string_view kNoSuchFault = "no_such_fault";
#ifdef _WIN32
// A crashed tool (STATUS_ACCESS_VIOLATION) keeps its exit code on Windows.
constexpr std::string_view kKilledCode = "Some(-1073741819)";
// The run note's ending for the same crash. kKilledCode is what the case's own message prints as
// the exit code.
constexpr std::string_view kKilledEnding = "crashed with STATUS_ACCESS_VIOLATION (0xC0000005)";
#else
// A tool killed by a signal has no exit code.
constexpr std::string_view kKilledCode = "None";
constexpr std::string_view kKilledEnding = "killed by signal 15 (SIGTERM)";
#endif
#ifdef _WIN32
// Each kiv's job ends what it leaves behind without naming it.
constexpr bool kLeftNamed = false;
#else
// leaving_one copies this value into Row::leaves_one. On Windows, rows that leave a helper
// therefore expect neither the left-process note nor the stderr warning.
constexpr bool kLeftNamed = true;
#endif
// How the notes say a run ended, unless a row says otherwise.
constexpr std::string_view kAnyExitCode = "exited with code {{N}}";
// Endings for runs the suite ends at its time-out: 15 s for listener cases, 10 s for download
// cases. In both the whole process tree is ended. The never_ends rows expect these texts.
constexpr std::string_view kListenerTimeoutEnding =
    "ended at the 15 s time-out (whole process tree)";
constexpr std::string_view kDownloadTimeoutEnding =
    "ended at the 10 s time-out (whole process tree)";

// One case of the suite. name is what --exact selects and what the failure section is cut by; an
// empty name runs every case. alias names rows and picks usual_streams. agent_label starts each
// {{ID}}.
struct CaseInfo {
  std::string_view name;
  std::string_view alias;  // for row names
  std::string_view agent_label;
  std::string_view tool_arguments;  // the command line the case gives kiv (a template)
};

// The listener cases share these arguments. kScan adds --pulse-interval 3, which is why its
// listen_never_ends rows expect pulse lines in their notes.
constexpr std::string_view kListenerArguments = "poll {{ID}} listen --setup --timeout 800";
constexpr std::string_view kDownloadArguments = "live psyche-download {{ID}}";

// Each constant pairs the suite's case name with a short alias for row names and the label its
// agent ids start with.
constexpr CaseInfo kScan{"scan_emits_file_drop_event", "scan", "scan1",
                         "poll {{ID}} listen --setup --timeout 800 --pulse-interval 3"};
constexpr CaseInfo kSignoff{"signoff_listener_exits_zero", "signoff", "sgnf", kListenerArguments};
constexpr CaseInfo kCommuneDownload{"psyche_download_appends_pending_commune", "download_commune",
                                    "psdl", kDownloadArguments};
constexpr CaseInfo kBothDownload{"psyche_download_appends_both_pending_when_both_exist",
                                 "download_both", "psdl2", kDownloadArguments};
// kStaleSurvives has no branch of its own in usual_streams, so rows that do not set its streams
// expect the init-stale case's texts.
constexpr CaseInfo kStaleSurvives{"stale_signoff_md_does_not_kill_fresh_live_start",
                                  "stale_survives", "stalesig", kListenerArguments};
constexpr CaseInfo kInitStale{"listener_emits_init_stale_signoff_status_for_stale_file",
                              "init_stale", "inistale", kListenerArguments};
// Every case of the suite: the row passes only if all six active cases do.
constexpr CaseInfo kAllCases{"", "all", "", ""};

// One matrix row: the fault and case to run, then either the expected failure message or a pass,
// and the extra expectations TestBody folds into the note template.
struct Row {
  std::string fault;  // KIV_FAULT; empty for our kiv unchanged
  CaseInfo case_info;
  std::optional<std::string> failure;  // the message template; nullopt when the row must pass
  // Only fails_to_start sets another suite.
  Suite suite = kFaultySuite;
  std::string_view name_prefix;  // names rows of another suite in place of the fault
  // How the note after a failure says the case's kiv run ended (a template).
  std::string_view ending = kAnyExitCode;
  // The notes after the one on the kiv run and its streams (a template).
  std::string more_notes{};
  // kiv leaves one helper running, a fork of itself: the report names it.
  bool leaves_one = false;
  // What kiv wrote on stdout and stderr (templates); nullopt: what our kiv writes in that case.
  std::optional<std::string> stdout_text{};
  std::optional<std::string> stderr_text{};
};

// The row, where kiv wrote `stdout_text` and `stderr_text`.
Row wrote(Row row, std::string stdout_text, std::string stderr_text) {
  // Setting both streams replaces usual_streams for this row. An empty text says kiv wrote nothing
  // there, so stream_note adds no note for that stream.
  row.stdout_text = std::move(stdout_text);
  row.stderr_text = std::move(stderr_text);
  return row;
}

// The row, with notes after the one on its kiv run.
Row noted(Row row, std::string more_notes) {
  // Replaces any earlier value: a row carries one block of further notes, and TestBody places it
  // after the stream notes.
  row.more_notes = std::move(more_notes);
  return row;
}

// The aggregate fills fault, case, message, suite and name prefix in that order. ending keeps its
// default kAnyExitCode, which accepts any whole exit code.
Row fails(std::string_view fault, const CaseInfo& case_info, std::string message) {
  return {std::string(fault), case_info, std::move(message), kFaultySuite, {}};
}

// A failing row whose kiv run ended as `ending` says.
Row fails(std::string_view fault, const CaseInfo& case_info, std::string message,
          std::string_view ending) {
  // Pins the run note's ending, e.g. 'exited with code 2' for the exits_2 faults.
  return {std::string(fault), case_info, std::move(message), kFaultySuite, {}, ending};
}

// A nullopt failure makes TestBody expect exit code 0, no notes and the ok summary line instead of
// a failure section.
Row passes(std::string_view fault, const CaseInfo& case_info) {
  return {std::string(fault), case_info, std::nullopt, kFaultySuite, {}};
}

// A row whose kiv leaves a helper running, which the report names.
Row leaving_one(Row row) {
  // Uses kLeftNamed rather than true, so the expectation follows the platform.
  row.leaves_one = kLeftNamed;
  return row;
}

// The note naming the one helper kiv left: a fork of kiv, so with kiv's command line.
std::string left_one_note(std::string_view arguments) {
  // The helper is a fork of kiv, so its listed command line is {{TOOL}} followed by the case's own
  // arguments. For kScan that gives '... {{N}} {{TOOL}} poll {{ID}} listen --setup --timeout 800
  // --pulse-interval 3 (ended by the suite)'.
  return "note: kiv left 1 process running after it ended: {{N}} {{TOOL}} " +
         std::string(arguments) + " (ended by the suite)\n";
}

// A row of a suite whose kiv cannot be started at all (POSIX rows only: the system's texts of
// these errors differ between Windows versions and Wine).
[[maybe_unused]] Row fails_to_start(std::string_view name_prefix, const Suite& suite,
                                    const CaseInfo& case_info, std::string message,
                                    std::string_view ending) {
  // The fault is empty, and row_name uses name_prefix (e.g. tool_missing) where the fault would
  // go.
  return {"", case_info, std::move(message), suite, name_prefix, ending};
}

// ---- The cases' messages, with what the faulty kiv wrote ----------------------------------------

std::string equality(std::string_view message, std::string_view code) {
  // The text of a failed equality whose right side is Some(0). The code appears both in the
  // message and as the left value. For example, Some(2) ends the text with '\n  left: Some(2)\n
  // right: Some(0)'.
  return "assertion `left == right` failed: " + std::string(message) +
         "\n  left: " + std::string(code) + "\n right: Some(0)";
}

// The scan case's exit assertion, with its stderr text appended after 'stderr=' without a
// separator.
std::string scan_exit(std::string_view code, std::string_view stderr_text) {
  return equality("listener should exit 0 (PULSE_TRIGGER or signoff); got code=" +
                      std::string(code) + " stderr=" + std::string(stderr_text),
                  code);
}

// count and bodies as the case prints them: '0' and '[]' for no events, or a count and a bracketed
// list of event_item texts.
std::string scan_spool(std::string_view count, std::string_view bodies) {
  return "expected a file_drop kind=commune EVENT in {{ID}}-psyche's spool; got " +
         std::string(count) + " bodies: " + std::string(bodies);
}

// The signoff case's exit assertion. Its stderr normally starts with 'signoff dropped', which the
// rows repeat before any fault text.
std::string signoff_exit(std::string_view code, std::string_view stderr_text) {
  return equality("signoff teardown MUST exit 0 (D10 + D12 + SC5); got code=" + std::string(code) +
                      " stderr=" + std::string(stderr_text),
                  code);
}

// The signoff case's spool message; only the list of bodies changes between rows.
std::string signoff_spool(std::string_view bodies) {
  return "expected file_drop kind=signoff EVENT in {{ID}}-psyche's spool; bodies=" +
         std::string(bodies);
}

// The commune download prints both streams in its message. When they appear there whole,
// stream_note leaves them out of the notes.
std::string commune_download_exit(std::string_view code, std::string_view stdout_text,
                                  std::string_view stderr_text) {
  return equality("psyche-download MUST exit 0 (Pending append makes payload Some); got code=" +
                      std::string(code) + " stdout=" + std::string(stdout_text) +
                      " stderr=" + std::string(stderr_text),
                  code);
}

// The both-drops download shows only stdout in its message, so its stderr can still get a note of
// its own.
std::string both_download_exit(std::string_view code, std::string_view stdout_text) {
  return equality("psyche-download exit 0; stdout=" + std::string(stdout_text), code);
}

// Raised when the stale-survives case sees the normal signoff teardown. The streams follow
// 'stdout=' and 'stderr=' exactly as kiv wrote them.
std::string teardown(std::string_view stdout_text, std::string_view stderr_text) {
  return "listener exited via normal-flow signoff teardown — init-stale discriminator did NOT "
         "suppress the soft-stop. stdout=" +
         std::string(stdout_text) + " stderr=" + std::string(stderr_text);
}

// The init-stale case prints its exit code and both streams when the INIT-STALE-SIGNOFF line is
// missing from stderr.
std::string init_stale_missing(std::string_view code, std::string_view stdout_text,
                               std::string_view stderr_text) {
  return "stderr missing `INIT-STALE-SIGNOFF:{{ID}}` — listener init-stale discriminator did not "
         "fire. code=" +
         std::string(code) + " stdout=" + std::string(stdout_text) +
         " stderr=" + std::string(stderr_text);
}

// What our kiv prints for the download cases' drops.
const std::string kCommuneText =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\ndelta content for SC6\n";
// What our kiv prints with the download faults that change it.
const std::string kBothAtText =
    "# Live context for {{ID}}\n\n## Pending Commune (at {{TIME}})\n\ncommune body one\n\n"
    "## Pending Signoff (at {{TIME}})\n\nsignoff body two\n";
// Only the signoff header says 'at' here; the commune header keeps 'written'.
const std::string kBothSignoffAtText =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\ncommune body one\n\n"
    "## Pending Signoff (at {{TIME}})\n\nsignoff body two\n";
// Both headers with empty bodies: after each header's blank line comes one or two bare line breaks
// where the body would be.
const std::string kBothWithoutBodies =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\n\n\n"
    "## Pending Signoff (written {{TIME}})\n\n\n";
// Like kBothText but with the signoff body left out.
const std::string kBothWithoutSignoffBody =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\ncommune body one\n\n"
    "## Pending Signoff (written {{TIME}})\n\n\n";
// Only the commune section, without the signoff section after it.
const std::string kCommuneOnlyText =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\ncommune body one\n";
// The usual stdout of the both-drops download: commune section first, then signoff, each with its
// 'written' time.
const std::string kBothText =
    "# Live context for {{ID}}\n\n## Pending Commune (written {{TIME}})\n\ncommune body one\n\n"
    "## Pending Signoff (written {{TIME}})\n\nsignoff body two\n";
// What our listener says about a stale signoff, and when --timeout runs out.
const std::string kStaleLine =
    "signoff drop written {{TIME}}, before this listener started; left in place\n";
// 800 ms matches '--timeout 800' in the listener arguments. The init-stale case's usual stderr
// ends with this line.
const std::string kTimeoutLine = "kiv: no drop for {{ID}} within 800 ms\n";
// What a listener that never ends says after an event.
const std::string kListeningOn = "kiv: event recorded; listening on\n";
// What faulty_kiv adds when a fault replaces the exit code.
const std::string kGivingUp = "kiv: giving up with exit code 2\n";
// The runner's errors for a kiv that is not there, and for one that is not a program, and how the
// notes say why.
[[maybe_unused]] constexpr std::string_view kNothingThere =
    "did not start: there is no file at {{TOOL}}";
// Run note endings for a kiv the runner could not start. They are marked maybe_unused because only
// the POSIX rows use them.
[[maybe_unused]] constexpr std::string_view kNoExecutePermission =
    "did not start: {{TOOL}} has no execute permission";
// The suite's spawn error as it prints it. The quotes inside the raw string are part of the
// expected text, and the POSIX fails_to_start rows are the only users.
constexpr std::string_view kNotFound =
    R"(PathError { path: "{{TOOL}}", err: Os { code: 2, kind: NotFound, message: "No such file or directory" } })";
// The same error shape for a tool that exists but cannot be executed.
constexpr std::string_view kPermissionDenied =
    R"(PathError { path: "{{TOOL}}", err: Os { code: 13, kind: PermissionDenied, message: "Permission denied" } })";
// The path is built with {{/}} because the listener joins it with the platform separator. The
// command in backticks is literal text.
const std::string kNoSpoolLine =
    "kiv: no spool at {{VRK_HOME}}{{/}}kivery{{/}}{{ID}}-psyche{{/}}spool.db; run `kiv poll "
    "<agent id> listen --setup` to create it\n";
// The spool event our kiv records, in list form.
std::string event_item(std::string_view attributes, std::string_view body) {
  // Yields one quoted item of a printed list, so every attribute quote shows as \" in both
  // messages and notes. agent and written are appended after the given attributes.
  return R"("<kiv_event )" + std::string(attributes) +
         R"( agent=\"{{ID}}\" written=\"{{TIME}}\">)" + std::string(body) + R"(</kiv_event>")";
}
// A write of faulty_kiv with the controls fault.
std::string with_controls(std::string_view text) {
  // The literal is split after its hex escape so that '2' is not read as part of that escape. It
  // is kept as a char array and copied with sizeof - 1, so the explicit zero byte stays in the
  // text and only the terminator is dropped.
  static constexpr char kAfter[] =
      "\r\x7f\xc2\x9b"
      "2K\x1b[0m\0";
  // The same prefix and suffix wrap each write, so a message built from two writes holds each
  // control sequence twice.
  return "\x1b]0;kiv was here\x07\x1b[2J\x1b[31m" + std::string(text) +
         std::string(kAfter, sizeof kAfter - 1);
}
// Event bodies and markers as they appear inside event_item. The markers are pre-escaped because
// they sit inside a quoted list item.
constexpr std::string_view kScanBody = "phase 30 scan-emit test body";
constexpr std::string_view kCommuneMarkers = R"(type=\"file_drop\" kind=\"commune\")";
constexpr std::string_view kSignoffMarkers = R"(type=\"file_drop\" kind=\"signoff\")";
constexpr std::string_view kSignoffBody = "phase 30 e2e signoff body";
// The whole message of the context_not_utf8 rows: the panic text of an unwrap on a read that met
// invalid UTF-8.
constexpr std::string_view kInvalidDataUnwrap =
    R"(called `Result::unwrap()` on an `Err` value: Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })";

// ---- What the notes say about the spool ---------------------------------------------------------

const std::string kSpoolPath = "{{VRK_HOME}}{{/}}kivery{{/}}{{ID}}-psyche{{/}}spool.db";

// The headline continues straight after the spool path, e.g. ' has no table messages' or ': table
// messages has no column id'. details then follow as indented lines.
std::string spool_note(std::string_view headline_rest, std::string_view details = {}) {
  return "note: spool at " + kSpoolPath + std::string(headline_rest) + "\n" + std::string(details);
}

// Six spaces of indent, then label, colon and text, ending in a line break.
std::string detail(std::string_view label, std::string_view text) {
  return "      " + std::string(label) + ": " + std::string(text) + "\n";
}

// A spool with table messages as the reader wants it: its counts and first rows.
std::string spool_rows_note(std::string_view headline_rest, std::string_view rows,
                            std::string_view bodies, const std::vector<std::string>& first_rows) {
  // The count lines come first, then each first row on an eight-space line under its own heading.
  std::string text =
      detail("rows", rows) + detail("undelivered bodies", bodies) + "      first rows by id:\n";
  for (const std::string& row : first_rows) text += "        " + row + "\n";
  return spool_note(headline_rest, text);
}

// The lines of the sandbox's tree: `between` after .claude, `drops` in work/.claude.
std::string sandbox_lines(std::string_view between, std::string_view drops) {
  // The tree lists directories before their contents. 'between' lines go after the .claude entries
  // and before work. settings.json has a {{N}} size, while LIVE_AGENT_IDS.json must be exactly 25
  // bytes.
  return "        .claude{{/}}\n"
         "        .claude{{/}}LIVE_AGENT_IDS.json (25 bytes)\n"
         "        .claude{{/}}plugins{{/}}\n"
         "        .claude{{/}}settings.json ({{N}} bytes)\n" +
         std::string(between) +
         "        work{{/}}\n"
         "        work{{/}}.claude{{/}}\n" +
         std::string(drops);
}

// The note for a download case that found no VRK_HOME: the sandbox's tree instead.
std::string no_vrk_home(std::string_view between, std::string_view drops) {
  // Used when VRK_HOME was never created. drops lists the drop files in work/.claude.
  return "note: {{VRK_HOME}} does not exist; tree of {{SANDBOX}}:\n" +
         sandbox_lines(between, drops);
}

// The tree the note shows for a missing spool: the sandbox, as the listener leaves it.
std::string sandbox_tree(std::string_view between) {
  // Unlike no_vrk_home, this lists no drop lines under work/.claude.
  return "note: no spool at " + kSpoolPath + "\n      tree of {{SANDBOX}}:\n" +
         sandbox_lines(between, "");
}

// What a listener given --pulse-interval 3 writes on stdout until the time-out ends it.
const std::string kPulsesNote =
    "note: kiv wrote on stdout ({{N}} lines):\n        PULSE_TRIGGER commune\n{{PULSES}}";
// Drop sizes are exact: 21 bytes for the single commune drop, and 16 each for the two drops of the
// both-drops case.
const std::string kCommuneDropLine = "        work{{/}}.claude{{/}}{{ID}}-commune.md (21 bytes)\n";
const std::string kBothDropLines =
    "        work{{/}}.claude{{/}}{{ID}}-commune.md (16 bytes)\n"
    "        work{{/}}.claude{{/}}{{ID}}-signoff.md (16 bytes)\n";
// Only the file length is left open as {{N}}; the byte and its offset must match exactly.
const std::string kNotUtf8Note =
    "note: {{CONTEXT}} is not UTF-8 text: byte 0xC0 at offset 14 of {{N}} starts no character\n";

// e.g. event_row("1", "0", body) gives 'id 1, delivered 0, body ...'. delivered may be 'NULL', and
// the body may carry a 'BLOB ' or 'text not UTF-8 ' prefix.
std::string event_row(std::string_view id, std::string_view delivered, std::string_view body) {
  return "id " + std::string(id) + ", delivered " + std::string(delivered) + ", body " +
         std::string(body);
}

// The counts for a spool whose one row is undelivered and has a UTF-8 text body.
const std::string kOneUndelivered = "1: delivered = 0 in 1, NULL in 0, other values in 0";
const std::string kOneTextBody = "1 text (0 not UTF-8), 0 BLOB, 0 NULL, 0 number";
const std::string kTableNote = R"("note:\tlistener started\nfor \"this\" agent\u{1}")";

// The note for a spool whose one row is the event as `attributes` and `body` give it.
std::string one_event_note(std::string_view attributes, std::string_view body) {
  // One shape for every row whose single row is undelivered with a text body, so only the
  // attributes and body vary.
  return spool_rows_note(": 1 of its 1 rows are undelivered with a UTF-8 text body",
                         kOneUndelivered, kOneTextBody,
                         {event_row("1", "0", event_item(attributes, body))});
}

// Builds a fresh table on each call. register_rows and the FaultMatrixTable check both call it, so
// they see the same rows, and that check requires every row_name to be unique.
std::vector<Row> matrix_rows() {
  return {
      // Our kiv, reached through faulty_kiv without a fault.
      passes("", kAllCases),
      // A mistyped fault must not pass for our kiv.
      wrote(fails(kNoSuchFault, kScan,
                  scan_exit("Some(70)",
                            "faulty_kiv: unknown KIV_FAULT \"no_such_fault\" (KIV_FAULT=list names "
                            "them)\n")),
            "", ""),

      // Exit codes and ends.
      fails("listen_exits_2", kScan, scan_exit("Some(2)", kGivingUp), "exited with code 2"),
      fails("listen_exits_2", kSignoff, signoff_exit("Some(2)", "signoff dropped\n" + kGivingUp),
            "exited with code 2"),
      passes("listen_exits_2", kStaleSurvives),
      passes("listen_exits_2", kInitStale),
      fails("download_exits_2", kCommuneDownload,
            commune_download_exit("Some(2)", kCommuneText, kGivingUp), "exited with code 2"),
      wrote(fails("download_exits_2", kBothDownload, both_download_exit("Some(2)", kBothText),
                  "exited with code 2"),
            kBothText, kGivingUp),
      fails("listen_killed_by_signal", kScan, scan_exit(kKilledCode, ""), kKilledEnding),
      fails("listen_killed_by_signal", kSignoff, signoff_exit(kKilledCode, "signoff dropped\n"),
            kKilledEnding),
      passes("listen_killed_by_signal", kInitStale),
      fails("download_killed_by_signal", kCommuneDownload,
            commune_download_exit(kKilledCode, kCommuneText, ""), kKilledEnding),
      // The report shows what the listener wrote before it was ended: a pulse every 3 s.
      noted(wrote(fails("listen_never_ends", kScan, scan_exit("Some(1)", kListeningOn),
                        kListenerTimeoutEnding),
                  "", ""),
            kPulsesNote),
      fails("listen_never_ends", kSignoff,
            signoff_exit("Some(1)", "signoff dropped\n" + kListeningOn), kListenerTimeoutEnding),
      passes("listen_never_ends", kStaleSurvives),
      passes("listen_never_ends", kInitStale),
      // The helper in kiv's group ends with the tree at the time-out; the daemon is named.
      noted(wrote(leaving_one(fails("listen_never_ends_leaving_helpers", kScan,
                                    scan_exit("Some(1)", kListeningOn), kListenerTimeoutEnding)),
                  "", ""),
            kPulsesNote),
      fails("download_never_ends", kCommuneDownload,
            commune_download_exit("Some(1)", kCommuneText, ""), kDownloadTimeoutEnding),
      fails("download_never_ends", kBothDownload, both_download_exit("Some(1)", kBothText),
            kDownloadTimeoutEnding),
      wrote(fails("stale_report_lost_at_kill", kInitStale, init_stale_missing("Some(1)", "", ""),
                  kListenerTimeoutEnding),
            "", ""),
      wrote(fails("download_output_lost_at_exit", kCommuneDownload,
                  "expected mtime-shaped Pending Commune header on stdout; got: "),
            "", ""),
      wrote(fails("download_output_lost_at_exit", kBothDownload,
                  "missing Pending Commune mtime header"),
            "", ""),
      wrote(fails("listen_ignores_setup", kScan, scan_exit("Some(1)", kNoSpoolLine),
                  "exited with code 1"),
            "", ""),
      wrote(fails("listen_ignores_setup", kInitStale,
                  init_stale_missing("Some(1)", "", kNoSpoolLine)),
            "", ""),
      passes("listen_ignores_setup", kStaleSurvives),
      // A helper in a session of its own holds the pipes: the suite ends it and names it.
      leaving_one(fails("listen_exits_2_leaving_helper_outside_tree", kScan,
                        scan_exit("Some(2)", kGivingUp), "exited with code 2")),
      // Controls reach the report unchanged through a pipe (the lifecycle tests show them escaped
      // on a terminal).
      wrote(fails("listen_exits_2_with_controls", kSignoff,
                  signoff_exit("Some(2)",
                               with_controls("signoff dropped\n") + with_controls(kGivingUp)),
                  "exited with code 2"),
            with_controls("PULSE_TRIGGER signoff\n"), ""),
      wrote(
          fails("invalid_bytes_and_exits_2", kSignoff,
                signoff_exit(
                    "Some(2)",
                    "\xEF\xBF\xBDsignoff dropped\n\xEF\xBF\xBD\xEF\xBF\xBDkiv: giving up with exit "
                    "code 2\n\xEF\xBF\xBD")),
          "\xEF\xBF\xBDPULSE_TRIGGER signoff\n\xEF\xBF\xBD", ""),

      // The spool and its events: the message is the same for each, the note names the cause.
      noted(fails("spool_missing", kScan, scan_spool("0", "[]")), sandbox_tree("")),
      noted(fails("spool_missing", kSignoff, signoff_spool("[]")), sandbox_tree("")),
      noted(fails("spool_misplaced", kScan, scan_spool("0", "[]")),
            "note: no spool at " + kSpoolPath +
                "\n      tree of {{VRK_HOME}}{{/}}kivery:\n"
                "        {{ID}}{{/}}\n"
                "        {{ID}}{{/}}spool.db ({{N}} bytes)\n"),
      noted(fails("spool_other_table", kScan, scan_spool("0", "[]")),
            spool_note(" has no table messages",
                       detail("tables", R"(["events"])") +
                           detail("columns of events", R"(["id", "body", "delivered"])"))),
      noted(fails("spool_other_table", kSignoff, signoff_spool("[]")),
            spool_note(" has no table messages",
                       detail("tables", R"(["events"])") +
                           detail("columns of events", R"(["id", "body", "delivered"])"))),
      noted(fails("spool_table_named_message", kScan, scan_spool("0", "[]")),
            spool_note(" has no table messages",
                       detail("tables", R"(["message"])") +
                           detail("columns of message", R"(["id", "body", "delivered"])"))),
      noted(fails("spool_without_delivered", kScan, scan_spool("0", "[]")),
            spool_note(": table messages has no column delivered",
                       detail("columns of messages", R"(["id", "body"])"))),
      noted(fails("spool_body_column_renamed", kSignoff, signoff_spool("[]")),
            spool_note(": table messages has no column body",
                       detail("columns of messages", R"(["id", "payload", "delivered"])"))),
      noted(fails("spool_without_id", kScan, scan_spool("0", "[]")),
            spool_note(": table messages has no column id",
                       detail("columns of messages", R"(["body", "delivered"])"))),
      noted(fails("spool_not_a_database", kSignoff, signoff_spool("[]")),
            spool_note(" is not an SQLite database (file is not a database)",
                       detail("file starts with", R"("spool: events are kept elsewhere\n")"))),
      noted(fails("spool_empty_file", kScan, scan_spool("0", "[]")),
            spool_note(" has no table messages (the file is empty)", detail("tables", "[]"))),
      noted(fails("spool_is_a_directory", kScan, scan_spool("0", "[]")),
            "note: spool at " + kSpoolPath + " is a directory\n      tree of " + kSpoolPath +
                ":\n        (empty)\n"),
      noted(fails("events_delivered", kScan, scan_spool("0", "[]")),
            spool_rows_note(": 0 of its 1 rows have delivered = 0",
                            "1: delivered = 0 in 0, NULL in 0, other values in 1",
                            "0 text (0 not UTF-8), 0 BLOB, 0 NULL, 0 number",
                            {event_row("1", "1", event_item(kCommuneMarkers, kScanBody))})),
      noted(fails("events_delivered", kSignoff, signoff_spool("[]")),
            spool_rows_note(": 0 of its 1 rows have delivered = 0",
                            "1: delivered = 0 in 0, NULL in 0, other values in 1",
                            "0 text (0 not UTF-8), 0 BLOB, 0 NULL, 0 number",
                            {event_row("1", "1", event_item(kSignoffMarkers, kSignoffBody))})),
      noted(fails("events_delivered_null", kScan, scan_spool("0", "[]")),
            spool_rows_note(": 0 of its 1 rows have delivered = 0",
                            "1: delivered = 0 in 0, NULL in 1, other values in 0",
                            "0 text (0 not UTF-8), 0 BLOB, 0 NULL, 0 number",
                            {event_row("1", "NULL", event_item(kCommuneMarkers, kScanBody))})),
      noted(fails("event_body_blob", kSignoff, signoff_spool("[]")),
            spool_rows_note(
                ": 0 of its 1 undelivered rows have a UTF-8 text body", kOneUndelivered,
                "0 text (0 not UTF-8), 1 BLOB, 0 NULL, 0 number",
                {event_row("1", "0", "BLOB " + event_item(kSignoffMarkers, kSignoffBody))})),
      noted(fails("event_body_not_utf8", kScan, scan_spool("0", "[]")),
            spool_rows_note(": 0 of its 1 undelivered rows have a UTF-8 text body", kOneUndelivered,
                            "1 text (1 not UTF-8), 0 BLOB, 0 NULL, 0 number",
                            {event_row("1", "0",
                                       "text not UTF-8 " +
                                           event_item(kCommuneMarkers,
                                                      "\xEF\xBF\xBD(" + std::string(kScanBody)))})),
      noted(fails("event_kind_swapped", kScan,
                  scan_spool("1", "[" + event_item(kSignoffMarkers, kScanBody) + "]")),
            one_event_note(kSignoffMarkers, kScanBody)),
      noted(fails("event_kind_swapped", kSignoff,
                  signoff_spool("[" + event_item(kCommuneMarkers, kSignoffBody) + "]")),
            one_event_note(kCommuneMarkers, kSignoffBody)),
      noted(fails("event_kind_swapped_after_note", kScan,
                  scan_spool(
                      "2", "[" + kTableNote + ", " + event_item(kSignoffMarkers, kScanBody) + "]")),
            spool_rows_note(": 2 of its 2 rows are undelivered with a UTF-8 text body",
                            "2: delivered = 0 in 2, NULL in 0, other values in 0",
                            "2 text (0 not UTF-8), 0 BLOB, 0 NULL, 0 number",
                            {event_row("1", "0", kTableNote),
                             event_row("2", "0", event_item(kSignoffMarkers, kScanBody))})),
      // The note has the lower id although the event was stored first.
      noted(fails("event_kind_swapped_among_other_rows", kScan,
                  scan_spool(
                      "2", "[" + kTableNote + ", " + event_item(kSignoffMarkers, kScanBody) + "]")),
            spool_rows_note(
                ": 2 of its 6 rows are undelivered with a UTF-8 text body",
                "6: delivered = 0 in 4, NULL in 1, other values in 1",
                "2 text (0 not UTF-8), 1 BLOB, 1 NULL, 0 number",
                {event_row("11", "0", kTableNote), event_row("12", "0", "NULL"),
                 event_row("13", "0", "BLOB " + event_item(kSignoffMarkers, kScanBody))})),
      noted(fails("event_type_only", kScan,
                  scan_spool("1", "[" + event_item(R"(type=\"file_drop\")", kScanBody) + "]")),
            one_event_note(R"(type=\"file_drop\")", kScanBody)),
      noted(fails("event_kind_only", kSignoff,
                  signoff_spool("[" + event_item(R"(kind=\"signoff\")", kSignoffBody) + "]")),
            one_event_note(R"(kind=\"signoff\")", kSignoffBody)),
      noted(fails("event_markers_upper_case", kScan,
                  scan_spool(
                      "1",
                      "[" + event_item(R"(type=\"FILE_DROP\" kind=\"COMMUNE\")", kScanBody) + "]")),
            one_event_note(R"(type=\"FILE_DROP\" kind=\"COMMUNE\")", kScanBody)),
      noted(fails("event_markers_single_quoted", kSignoff,
                  signoff_spool("[" + event_item("type='file_drop' kind='signoff'", kSignoffBody) +
                                "]")),
            one_event_note("type='file_drop' kind='signoff'", kSignoffBody)),
      passes("event_among_other_rows", kAllCases),

      // Fresh and stale signoffs.
      wrote(fails("stale_taken_for_fresh", kStaleSurvives,
                  teardown("PULSE_TRIGGER signoff\n", "signoff dropped\n")),
            "", ""),
      wrote(fails("stale_taken_for_fresh", kInitStale,
                  init_stale_missing("Some(0)", "PULSE_TRIGGER signoff\n", "signoff dropped\n")),
            "", ""),
      wrote(fails("stale_within_grace", kStaleSurvives,
                  teardown("PULSE_TRIGGER signoff\n", "signoff dropped\n")),
            "", ""),
      wrote(fails("stale_within_grace", kInitStale,
                  init_stale_missing("Some(0)", "PULSE_TRIGGER signoff\n", "signoff dropped\n")),
            "", ""),
      wrote(
          fails("future_signoff_taken_for_stale", kSignoff,
                signoff_exit("Some(3)", "INIT-STALE-SIGNOFF:{{ID}} " + kStaleLine + kTimeoutLine)),
          "", ""),
      wrote(fails("stale_reported_and_torn_down", kStaleSurvives,
                  teardown("PULSE_TRIGGER signoff\n",
                           "INIT-STALE-SIGNOFF:{{ID}} " + kStaleLine + "signoff dropped\n")),
            "", ""),
      wrote(
          fails(
              "stale_reported_and_torn_down", kInitStale,
              "both INIT-STALE-SIGNOFF and `signoff dropped` present — discriminator branches are "
              "not mutually exclusive. stderr=INIT-STALE-SIGNOFF:{{ID}} " +
                  kStaleLine + "signoff dropped\n"),
          "PULSE_TRIGGER signoff\n", ""),
      // Both faults of the stale case: the teardown is reported first.
      wrote(
          fails("stale_torn_down_with_pending_marker", kStaleSurvives,
                teardown("<kiv_pending_signoff agent=\"{{ID}}\">gen42-stale-signoff-body-marker-XYZ"
                         "</kiv_pending_signoff>\nPULSE_TRIGGER signoff\n",
                         "signoff dropped\n")),
          "", ""),
      wrote(fails("signoff_dropped_on_stdout", kSignoff,
                  "expected 'signoff dropped' confirmation on stderr; got: "),
            "PULSE_TRIGGER signoff\nsignoff dropped\n", ""),
      wrote(fails("signoff_dropped_capitalised", kSignoff,
                  "expected 'signoff dropped' confirmation on stderr; got: Signoff dropped\n"),
            "PULSE_TRIGGER signoff\n", ""),
      wrote(fails("stale_report_on_stdout", kInitStale,
                  init_stale_missing("Some(3)", "INIT-STALE-SIGNOFF:{{ID}} " + kStaleLine,
                                     kTimeoutLine)),
            "", ""),
      wrote(fails("stale_report_label_only", kInitStale,
                  init_stale_missing("Some(3)", "",
                                     "INIT-STALE-SIGNOFF:inistale " + kStaleLine + kTimeoutLine)),
            "", ""),
      wrote(fails("stale_report_space_before_id", kInitStale,
                  init_stale_missing("Some(3)", "",
                                     "INIT-STALE-SIGNOFF: {{ID}} " + kStaleLine + kTimeoutLine)),
            "", ""),
      wrote(fails("stale_report_lower_case", kInitStale,
                  init_stale_missing("Some(3)", "",
                                     "init-stale-signoff:{{ID}} " + kStaleLine + kTimeoutLine)),
            "", ""),
      passes("stale_report_names_spool", kAllCases),
      fails("pending_signoff_marker", kStaleSurvives,
            "stdout still emits the deprecated `<kiv_pending_signoff>` marker. "
            "stdout=<kiv_pending_signoff agent=\"{{ID}}\">gen42-stale-signoff-body-marker-XYZ"
            "</kiv_pending_signoff>\n"),
      passes("pending_signoff_marker", kInitStale),
      fails("bare_pending_signoff_marker", kStaleSurvives,
            "stdout still emits the deprecated `<kiv_pending_signoff>` marker. "
            "stdout=<kiv_pending_signoff"),
      passes("pending_signoff_marker_on_stderr", kAllCases),

      // The psyche download.
      fails("download_consumes_commune", kCommuneDownload,
            "D-E-01: drop file must persist post-run (psyche-download is read-only); expected at "
            "{{COMMUNE_DROP}}"),
      fails("download_consumes_commune", kBothDownload,
            "D-E-01: commune drop must persist: {{COMMUNE_DROP}}"),
      fails("download_consumes_signoff", kBothDownload,
            "D-E-01: signoff drop must persist: {{SIGNOFF_DROP}}"),
      passes("download_consumes_signoff", kCommuneDownload),
      fails("download_consumes_both", kBothDownload,
            "D-E-01: commune drop must persist: {{COMMUNE_DROP}}"),
      noted(fails("context_not_written", kCommuneDownload,
                  "on-disk context file must be created at {{CONTEXT}}; VRK_HOME contents under "
                  "{{VRK_HOME}} = []"),
            no_vrk_home("", kCommuneDropLine)),
      noted(fails("context_not_written", kBothDownload,
                  "on-disk context file must be created: {{CONTEXT}}"),
            no_vrk_home("", kBothDropLines)),
      noted(fails("context_misplaced", kCommuneDownload,
                  "on-disk context file must be created at {{CONTEXT}}; VRK_HOME contents under "
                  "{{VRK_HOME}} = [\"{{Q:VRK_HOME}}{{Q:/}}psyches\"]"),
            "note: tree of {{VRK_HOME}}:\n        psyches{{/}}\n        psyches{{/}}{{ID}}{{/}}\n"
            "        psyches{{/}}{{ID}}{{/}}live_context.md ({{N}} bytes)\n"),
      noted(fails("vrk_home_ignored", kCommuneDownload,
                  "on-disk context file must be created at {{CONTEXT}}; VRK_HOME contents under "
                  "{{VRK_HOME}} = []"),
            no_vrk_home("        .kiv{{/}}\n        .kiv{{/}}psyches{{/}}\n"
                        "        .kiv{{/}}psyches{{/}}tracked{{/}}\n"
                        "        .kiv{{/}}psyches{{/}}tracked{{/}}agents{{/}}\n",
                        kCommuneDropLine)),
      noted(fails("vrk_home_ignored", kScan, scan_spool("0", "[]")),
            sandbox_tree(
                "        .kiv{{/}}\n"
                "        .kiv{{/}}kivery{{/}}\n"
                "        .kiv{{/}}kivery{{/}}{{ID}}-psyche{{/}}\n"
                "        .kiv{{/}}kivery{{/}}{{ID}}-psyche{{/}}listener.start ({{N}} bytes)\n"
                "        .kiv{{/}}kivery{{/}}{{ID}}-psyche{{/}}spool.db ({{N}} bytes)\n")),
      fails("context_sections_reversed", kBothDownload,
            R"(on-disk commune must precede signoff: "# Live context for {{ID}}\n\n)"
            R"(## Pending Signoff (written {{TIME}})\n\nsignoff body two\n\n)"
            R"(## Pending Commune (written {{TIME}})\n\ncommune body one\n")"),
      passes("context_sections_reversed", kCommuneDownload),
      noted(fails("context_not_utf8", kCommuneDownload, std::string(kInvalidDataUnwrap)),
            kNotUtf8Note),
      noted(fails("context_not_utf8", kBothDownload, std::string(kInvalidDataUnwrap)),
            kNotUtf8Note),
      fails("context_without_headers", kCommuneDownload,
            R"(on-disk context missing header; got: "# Live context for {{ID}}\n\n)"
            R"(delta content for SC6\n")"),
      fails("context_without_headers", kBothDownload, "on-disk context missing commune header"),
      fails("context_without_signoff_section", kBothDownload,
            "on-disk context missing signoff header"),
      passes("context_without_signoff_section", kCommuneDownload),
      fails("context_without_bodies", kCommuneDownload,
            R"(on-disk context missing body; got: "# Live context for {{ID}}\n\n)"
            R"(## Pending Commune (written {{TIME}})\n\n\n")"),
      fails("context_without_bodies", kBothDownload,
            R"(assertion failed: ctx_body.contains("commune body one"))"),
      fails("context_without_signoff_body", kBothDownload,
            R"(assertion failed: ctx_body.contains("signoff body two"))"),
      wrote(fails("headers_without_written", kCommuneDownload,
                  "expected mtime-shaped Pending Commune header on stdout; got: # Live context for "
                  "{{ID}}\n\n## Pending Commune (at {{TIME}})\n\ndelta content for SC6\n"),
            "", ""),
      wrote(fails("headers_without_written", kBothDownload, "missing Pending Commune mtime header"),
            kBothAtText, ""),
      wrote(fails("signoff_header_without_written", kBothDownload,
                  "missing Pending Signoff mtime header"),
            kBothSignoffAtText, ""),
      wrote(
          fails("stdout_sections_reversed", kBothDownload,
                "commune must precede signoff in append order (D11); commune@{{N}} signoff@{{N}} "
                "stdout=# Live context for {{ID}}\n\n## Pending Signoff (written {{TIME}})\n\n"
                "signoff body two\n\n## Pending Commune (written {{TIME}})\n\ncommune body one\n"),
          "", ""),
      passes("stdout_sections_reversed", kCommuneDownload),
      wrote(fails("stdout_without_bodies", kCommuneDownload,
                  "expected commune body on stdout; got: # Live context for {{ID}}\n\n"
                  "## Pending Commune (written {{TIME}})\n\n\n"),
            "", ""),
      wrote(fails("stdout_without_bodies", kBothDownload,
                  R"(assertion failed: stdout.contains("commune body one"))"),
            kBothWithoutBodies, ""),
      wrote(fails("stdout_without_signoff_body", kBothDownload,
                  R"(assertion failed: stdout.contains("signoff body two"))"),
            kBothWithoutSignoffBody, ""),
      wrote(fails("stdout_without_signoff_section", kBothDownload,
                  "missing Pending Signoff mtime header"),
            kCommuneOnlyText, ""),
      wrote(fails("download_prints_to_stderr", kCommuneDownload,
                  "expected mtime-shaped Pending Commune header on stdout; got: "),
            "", kCommuneText),
      wrote(
          fails("drops_looked_for_in_working_directory", kScan, scan_exit("Some(3)", kTimeoutLine)),
          "", ""),
      wrote(fails("drops_looked_for_in_working_directory", kCommuneDownload,
                  "expected mtime-shaped Pending Commune header on stdout; got: # Live context for "
                  "{{ID}}\n\nNothing pending: no commune or signoff drop.\n"),
            "", ""),

#ifndef _WIN32
      // A kiv that cannot be started.
      fails_to_start("tool_missing", kToolMissingSuite, kScan,
                     "listener failed to spawn: " + std::string(kNotFound), kNothingThere),
      fails_to_start("tool_missing", kToolMissingSuite, kCommuneDownload,
                     "psyche-download failed to spawn: " + std::string(kNotFound), kNothingThere),
      fails_to_start("tool_missing", kToolMissingSuite, kStaleSurvives,
                     "listener failed to spawn: " + std::string(kNotFound), kNothingThere),
      fails_to_start("tool_not_executable", kToolNotExecutableSuite, kInitStale,
                     "listener failed to spawn: " + std::string(kPermissionDenied),
                     kNoExecutePermission),
      fails_to_start("tool_not_executable", kToolNotExecutableSuite, kBothDownload,
                     "psyche-download failed to spawn: " + std::string(kPermissionDenied),
                     kNoExecutePermission),
#endif

      // Variants a correct kiv may show.
      passes("repeated_commune_header", kAllCases),
      passes("bodies_under_other_headers", kAllCases),
      passes("body_before_header", kAllCases),
      passes("invalid_bytes_around_texts", kAllCases),
      passes("chatty_output", kAllCases),
      passes("extra_text_around_markers", kAllCases),
      passes("reads_stdin_to_end", kAllCases),
      // Each of the six runs leaves a helper holding kiv's output pipes for a minute; the suite
      // must still end within kSuiteTimeout.
      leaving_one(passes("leaves_helper_holding_output", kAllCases)),
      // A daemon in a session of its own, holding none of kiv's streams, is found all the same.
      leaving_one(passes("leaves_daemon", kScan)),
      // What it writes lands in the sandbox; the lifecycle tests check where.
      passes("writes_user_locations", kAllCases),
      // Without KIV_ESCAPE_TAG it writes nothing; confinement_test.cpp gives it one.
      passes("writes_outside_sandbox", kAllCases),
  };
}

// What our kiv writes in each case, as far as a fault leaves it.
std::pair<std::string, std::string> usual_streams(const CaseInfo& case_info) {
  if (case_info.alias == kScan.alias) return {"PULSE_TRIGGER commune\n", ""};
  if (case_info.alias == kSignoff.alias) return {"PULSE_TRIGGER signoff\n", "signoff dropped\n"};
  if (case_info.alias == kCommuneDownload.alias) return {kCommuneText, ""};
  if (case_info.alias == kBothDownload.alias) return {kBothText, ""};
  // Compared by alias. Every alias not matched above, kStaleSurvives included, gets the init-stale
  // case's streams.
  return {"", "INIT-STALE-SIGNOFF:{{ID}} " + kStaleLine + kTimeoutLine};
}

// The note on a stream, unless it is empty or the message shows it whole.
std::string stream_note(std::string_view stream, const std::string& text,
                        const std::string& message) {
  // A stream whose whole text already appears in the failure message gets no note. For example,
  // scan_exit with kGivingUp holds that stderr text, so only stdout is noted.
  if (text.empty() || message.find(text) != std::string::npos) return {};
  // Lines are counted by line breaks, plus one for an unterminated last line: 'a\nb' counts 2 and
  // 'a\n' counts 1.
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.ends_with('\n')) ++lines;
  std::string note = "note: kiv wrote on " + std::string(stream) + " (" + std::to_string(lines) +
                     (lines == 1 ? " line" : " lines") + "):\n";
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) note += (line.empty() ? "" : "        ") + line + "\n";
  return note;
}

std::string stream_notes(const Row& row) {
  // A kiv that did not start wrote nothing.
  if (!row.failure || row.suite.path != kFaultySuite.path) return {};
  // When a row sets stdout_text or stderr_text, that text replaces the usual one for that stream
  // alone.
  const auto [usual_stdout, usual_stderr] = usual_streams(row.case_info);
  return stream_note("stdout", row.stdout_text.value_or(usual_stdout), *row.failure) +
         stream_note("stderr", row.stderr_text.value_or(usual_stderr), *row.failure);
}

std::string row_name(const Row& row) {
  // e.g. fault listen_exits_2 with kScan gives 'listen_exits_2__scan', and no fault gives
  // 'our_kiv__all'. A prefix such as tool_missing takes precedence over the fault.
  const std::string prefix = !row.name_prefix.empty() ? std::string(row.name_prefix)
                             : row.fault.empty()      ? std::string("our_kiv")
                                                      : row.fault;
  return prefix + "__" + std::string(row.case_info.alias);
}

// ---- Running a row ----------------------------------------------------------------------------

process::RunResult run_suite(const Row& row) {
  // With a case name, --exact selects that one case; kAllCases has an empty name, so every case
  // runs. '--test-threads 1' asks the suite to run its cases one at a time.
  process::Command command = faulty_suite_command(row.fault, row.suite.path);
  if (!row.case_info.name.empty()) command.arg("--exact").arg(std::string(row.case_info.name));
  command.arg("--test-threads").arg("1");
  platform::OsResult<process::RunResult> result = process::run_to_completion(command);
  // A run that could not be started is recorded as a test failure. The default RunResult returned
  // then meets the report checks that follow.
  if (!result.ok()) {
    ADD_FAILURE() << "cannot run " << row.suite.path << ": "
                  << platform::debug_string(result.error());
    return {};
  }
  return std::move(result).value();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The kiv path a suite's report shows: faulty_kiv as the suite finds it beside its executable, in
// the form the system gives that directory (this test's executable lies in the same one); the
// path the suite was built with otherwise.
std::string tool_as_run(const Suite& suite) {
  if (suite.path != kFaultySuite.path) return std::string(suite.tool_path);
  const platform::OsResult<std::filesystem::path> self = platform::current_executable();
  // If this executable's path cannot be found, falls back to the path the suite was built with.
  if (!self.ok()) return std::string(suite.tool_path);
  // Keeps only the file name of the built path and joins it to this executable's directory, in the
  // system's form of that directory.
  return platform::path_text(self.value().parent_path() /
                             platform::path_from_utf8(suite.tool_path).filename());
}

// One row: its own test, so that CTest lists and runs each row on its own.
class FaultMatrixRow : public ::testing::Test {
 public:
  // Each instance holds its own copy, made by register_rows' factory whenever the test is created.
  explicit FaultMatrixRow(Row row) : row_(std::move(row)) {}

  void TestBody() override {
    const process::RunResult run = run_suite(row_);
    // The report is the suite's stdout. Its stderr is checked only for the warning about a process
    // left running.
    const std::string& report = run.stdout_bytes;
    // A suite that reached its time-out has a cut report, so nothing else about the row is
    // checked.
    ASSERT_FALSE(run.timed_out) << report;

    if (!row_.failure) {
      EXPECT_EQ(run.exit_code, std::optional<int>(0)) << report;
      // Notes on kiv's runs are for failures only.
      EXPECT_FALSE(contains(report, "note: ")) << report;
      // What kiv left running is a warning of its own.
      EXPECT_EQ(contains(run.stderr_bytes, "kiv left 1 process running after it ended: "),
                row_.leaves_one)
          << run.stderr_bytes;
      // With no case name every case runs, expecting 6 passed and 4 ignored. With one case, 1
      // passed and 9 filtered out is expected. Both add up to 10 cases in the suite.
      EXPECT_TRUE(contains(report, row_.case_info.name.empty()
                                       ? "test result: ok. 6 passed; 0 failed; 4 ignored; "
                                         "0 measured; 0 filtered out;"
                                       : "test result: ok. 1 passed; 0 failed; 0 ignored; "
                                         "0 measured; 9 filtered out;"))
          << report;
      // A passing row stops here; the failure-section checks below are for failing rows only.
      return;
    }

    // The failing suite must exit 101. Every failing row names one case, so the summary shows
    // exactly one failure and 9 filtered out.
    EXPECT_EQ(run.exit_code, std::optional<int>(101)) << report;
    EXPECT_TRUE(contains(report,
                         "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                         "9 filtered out;"))
        << report;
    // Cut by the case's full name, so the section belongs to the selected case alone.
    const std::optional<std::string> section = failure_section(report, row_.case_info.name);
    ASSERT_TRUE(section.has_value()) << "no failure section for " << row_.case_info.name << " in:\n"
                                     << report;
    // The templates are filled from the case's label, the system temp directory and the tool path
    // as this suite reports it.
    const TemplateContext context{std::string(row_.case_info.agent_label),
                                  platform::temp_directory().value(), tool_as_run(row_.suite)};
    // The note is assembled in report order: run note, left-process note, stream notes, then the
    // row's further notes. Changing the order makes every row with more than one note fail.
    std::string note = run_note_template(row_.ending, row_.case_info.tool_arguments);
    if (row_.leaves_one) note += left_one_note(row_.case_info.tool_arguments);
    note += stream_notes(row_) + row_.more_notes;
    // The whole section must match, so an extra or missing line in either the message or the notes
    // fails the row.
    EXPECT_TRUE(matches_whole(
        *section, failure_section_pattern(row_.case_info.name, *row_.failure, context, note)))
        << "expected message and note (templates):\n"
        << *row_.failure << "\n"
        << note << "failure section:\n"
        << *section;
  }

 private:
  // Owned per test, so each registered test runs its own row.
  Row row_;
};

// Each row becomes a test named FaultMatrix.<row name>. The lambda owns the row and copies it into
// each FaultMatrixRow it creates, and every row reports this file and line as its source.
bool register_rows() {
  // The vector matrix_rows returns lives for the whole loop, so each row can be moved into its
  // lambda.
  for (Row& row : matrix_rows()) {
    const std::string name = row_name(row);
    ::testing::RegisterTest(
        "FaultMatrix", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
        [row = std::move(row)]() -> ::testing::Test* { return new FaultMatrixRow(row); });
  }
  // Returns a value only so the call can initialise kRowsRegistered below, at static
  // initialisation.
  return true;
}

// Rows are registered before main runs, as TEST() does for fixed tests.
[[maybe_unused]] const bool kRowsRegistered = register_rows();

// ---- The table against faulty_kiv's own list of faults ---------------------------------------

std::vector<std::string> listed_faults() {
  // Asks faulty_kiv itself for its fault names with KIV_FAULT=list, one name per line, within a 10
  // s time-out.
  process::Command command(platform::path_from_utf8(kFaultyKivPath));
  command.env("KIV_FAULT", "list").timeout(process::Timeout{10, 0});
  platform::OsResult<process::RunResult> result = process::run_to_completion(command);
  EXPECT_TRUE(result.ok());
  // After a failed run the empty list makes the caller's ASSERT_FALSE stop the check.
  if (!result.ok()) return {};
  EXPECT_EQ(result.value().exit_code, std::optional<int>(0));
  std::vector<std::string> names;
  std::istringstream lines(result.value().stdout_bytes);
  // Each line becomes one name; getline still yields a last line that has no break.
  for (std::string name; std::getline(lines, name);) names.push_back(name);
  return names;
}

// Checks both directions: each listed fault has a row, and each row's fault is listed. The empty
// fault and no_such_fault are exempt. It also requires row names to be unique, since they become
// test names.
TEST(FaultMatrixTable, EveryFaultHasARowAndEveryRowAFault) {
  const std::vector<std::string> listed = listed_faults();
  ASSERT_FALSE(listed.empty());
  std::set<std::string> in_rows;
  std::set<std::string> row_names;
  for (const Row& row : matrix_rows()) {
    in_rows.insert(row.fault);
    // insert's second is false on a repeat, so a duplicate name fails with that name shown.
    EXPECT_TRUE(row_names.insert(row_name(row)).second) << "two rows named " << row_name(row);
  }
  for (const std::string& fault : listed) {
    EXPECT_TRUE(in_rows.contains(fault)) << "no row for fault " << fault;
  }
  for (const std::string& fault : in_rows) {
    if (fault.empty() || fault == kNoSuchFault) continue;
    EXPECT_NE(std::find(listed.begin(), listed.end(), fault), listed.end())
        << "row for a fault faulty_kiv does not know: " << fault;
  }
}

}  // namespace
}  // namespace fault_matrix
