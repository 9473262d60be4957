/*
 * Holds the fixed catalogue of faults faulty_kiv can play, each a named bundle of flaws for the
 * listen run, the download run and the process around them. The table is built at compile time,
 * and callers reach it only through all_faults, which yields every entry in listing order, and
 * find_fault, which picks one by its name. The names are what the suite passes in KIV_FAULT, for
 * example "writes_user_locations", so an entry's name is the key that ties a test case to the
 * flaws it expects; renaming one changes what every caller must ask for.
 */
#include "faulty_kiv/faults.h"

#include <algorithm>

namespace faulty_kiv {
namespace {

// Each entry names only the fields it changes; every field left out keeps the value its
// declaration gives it, so an entry such as chatty_output differs from a correct kiv only in its
// noise. C++ requires designators to follow the fields' declaration order, which is why, in every
// entry, listen comes before download, and buffers_output, leaves_helper, noise and the later
// flags follow in a fixed sequence. Entries under "Variants the cases must accept" are outputs the
// suite must treat as correct, while the other groups hold behaviour the suite has to catch.
constexpr Fault kFaults[] = {
    // How the process ends.
    {.name = "listen_exits_2", .listen = {.ending = {.exit_code = 2}}},
    {.name = "download_exits_2", .download = {.ending = {.exit_code = 2}}},
    {.name = "listen_killed_by_signal", .listen = {.ending = {.killed_by_signal = true}}},
    {.name = "download_killed_by_signal", .download = {.ending = {.killed_by_signal = true}}},
    {.name = "listen_never_ends", .listen = {.ending = {.never_ends = true}}},
    {.name = "download_never_ends", .download = {.ending = {.never_ends = true}}},
    {.name = "stale_report_lost_at_kill",
     .listen = {.ending = {.never_ends = true}},
     .buffers_output = true},
    {.name = "download_output_lost_at_exit",
     .download = {.ending = {.quick_exit = true}},
     .buffers_output = true},
    {.name = "listen_ignores_setup", .listen = {.ignores_setup = true}},
    {.name = "listen_exits_2_leaving_helper_outside_tree",
     .listen = {.ending = {.exit_code = 2}},
     .leaves_helper = true,
     .helper_leaves_tree = true},
    {.name = "listen_exits_2_with_controls",
     .listen = {.ending = {.exit_code = 2}},
     .noise = Noise::kControls},
    {.name = "invalid_bytes_and_exits_2",
     .listen = {.ending = {.exit_code = 2}},
     .noise = Noise::kInvalidBytes},

    // The spool and its events.
    {.name = "spool_missing", .listen = {.store = StoreForm::kNone}},
    {.name = "spool_other_table", .listen = {.store = StoreForm::kOtherTable}},
    {.name = "spool_table_named_message", .listen = {.store = StoreForm::kTableNamedMessage}},
    {.name = "spool_misplaced", .listen = {.store = StoreForm::kMisplaced}},
    {.name = "spool_without_delivered", .listen = {.store = StoreForm::kNoDeliveredColumn}},
    {.name = "spool_body_column_renamed", .listen = {.store = StoreForm::kBodyColumnRenamed}},
    {.name = "spool_without_id", .listen = {.store = StoreForm::kNoIdColumn}},
    {.name = "spool_not_a_database", .listen = {.store = StoreForm::kNotADatabase}},
    {.name = "spool_empty_file", .listen = {.store = StoreForm::kEmptyFile}},
    {.name = "spool_is_a_directory", .listen = {.store = StoreForm::kDirectory}},
    {.name = "events_delivered", .listen = {.store = StoreForm::kDelivered}},
    {.name = "events_delivered_null", .listen = {.store = StoreForm::kDeliveredNull}},
    {.name = "event_body_blob", .listen = {.store = StoreForm::kBlobBody}},
    {.name = "event_body_not_utf8", .listen = {.store = StoreForm::kBodyNotUtf8}},
    {.name = "event_kind_swapped", .listen = {.event = EventForm::kKindSwapped}},
    {.name = "event_kind_swapped_after_note",
     .listen = {.store = StoreForm::kNoteBeforeEvent, .event = EventForm::kKindSwapped}},
    {.name = "event_kind_swapped_among_other_rows",
     .listen = {.store = StoreForm::kAmongOtherRows, .event = EventForm::kKindSwapped}},
    {.name = "event_type_only", .listen = {.event = EventForm::kTypeOnly}},
    {.name = "event_kind_only", .listen = {.event = EventForm::kKindOnly}},
    {.name = "event_markers_upper_case", .listen = {.event = EventForm::kUpperCase}},
    {.name = "event_markers_single_quoted", .listen = {.event = EventForm::kSingleQuotes}},
    {.name = "event_among_other_rows",
     .listen = {.store = StoreForm::kAmongOtherRows, .event = EventForm::kMarkersReversed}},

    // Fresh and stale signoffs.
    {.name = "stale_taken_for_fresh", .listen = {.stale_rule = StaleRule::kNeverStale}},
    {.name = "stale_within_grace", .listen = {.stale_rule = StaleRule::kOneSecondGrace}},
    {.name = "future_signoff_taken_for_stale", .listen = {.stale_rule = StaleRule::kFutureIsStale}},
    {.name = "stale_reported_and_torn_down",
     .listen = {.stale = StaleHandling::kReportAndTeardown}},
    {.name = "stale_torn_down_with_pending_marker",
     .listen = {.stale = StaleHandling::kPendingMarkerAndTeardown}},
    {.name = "signoff_dropped_on_stdout", .listen = {.dropped = DroppedLine::kStdout}},
    {.name = "signoff_dropped_capitalised", .listen = {.dropped = DroppedLine::kCapitalised}},
    {.name = "stale_report_on_stdout", .listen = {.stale = StaleHandling::kReportOnStdout}},
    {.name = "stale_report_label_only", .listen = {.stale = StaleHandling::kReportLabelOnly}},
    {.name = "stale_report_space_before_id",
     .listen = {.stale = StaleHandling::kReportSpaceBeforeId}},
    {.name = "stale_report_lower_case", .listen = {.stale = StaleHandling::kReportLowerCase}},
    {.name = "stale_report_names_spool", .listen = {.stale = StaleHandling::kReportSpoolName}},
    {.name = "pending_signoff_marker", .listen = {.stale = StaleHandling::kReportAndPendingMarker}},
    {.name = "bare_pending_signoff_marker",
     .listen = {.stale = StaleHandling::kReportAndBarePendingMarker}},
    {.name = "pending_signoff_marker_on_stderr",
     .listen = {.stale = StaleHandling::kReportAndPendingMarkerOnStderr}},

    // The psyche download.
    {.name = "download_consumes_commune", .download = {.consumes = Consumes::kCommune}},
    {.name = "download_consumes_signoff", .download = {.consumes = Consumes::kSignoff}},
    {.name = "download_consumes_both", .download = {.consumes = Consumes::kBoth}},
    {.name = "context_not_written", .download = {.place = ContextPlace::kNowhere}},
    {.name = "context_misplaced", .download = {.place = ContextPlace::kUntracked}},
    {.name = "vrk_home_ignored", .home = HomeRule::kHomeDotKiv},
    {.name = "context_sections_reversed", .download = {.saved = SectionsForm::kReversed}},
    {.name = "context_not_utf8", .download = {.saved = SectionsForm::kNotUtf8}},
    {.name = "context_without_headers", .download = {.saved = SectionsForm::kNoHeaders}},
    {.name = "context_without_signoff_section", .download = {.saved = SectionsForm::kCommuneOnly}},
    {.name = "context_without_bodies", .download = {.saved = SectionsForm::kNoBodies}},
    {.name = "context_without_signoff_body", .download = {.saved = SectionsForm::kNoSignoffBody}},
    {.name = "headers_without_written",
     .download = {.printed = SectionsForm::kNoWrittenStamp,
                  .saved = SectionsForm::kNoWrittenStamp}},
    {.name = "signoff_header_without_written",
     .download = {.printed = SectionsForm::kNoSignoffWrittenStamp}},
    {.name = "stdout_sections_reversed", .download = {.printed = SectionsForm::kReversed}},
    {.name = "stdout_without_bodies", .download = {.printed = SectionsForm::kNoBodies}},
    {.name = "stdout_without_signoff_body", .download = {.printed = SectionsForm::kNoSignoffBody}},
    {.name = "stdout_without_signoff_section", .download = {.printed = SectionsForm::kCommuneOnly}},
    {.name = "download_prints_to_stderr", .download = {.prints_to_stderr = true}},
    {.name = "drops_looked_for_in_working_directory", .drop_dir = DropDirRule::kWorkingDirectory},

    // Variants the cases must accept.
    {.name = "repeated_commune_header",
     .download = {.printed = SectionsForm::kRepeatedCommuneHeader,
                  .saved = SectionsForm::kRepeatedCommuneHeader}},
    {.name = "bodies_under_other_headers",
     .download = {.printed = SectionsForm::kSwappedBodies, .saved = SectionsForm::kSwappedBodies}},
    {.name = "body_before_header",
     .download = {.printed = SectionsForm::kBodyBeforeHeader,
                  .saved = SectionsForm::kBodyBeforeHeader}},
    {.name = "invalid_bytes_around_texts",
     .download = {.printed = SectionsForm::kInvalidBytesAround},
     .noise = Noise::kInvalidBytes},
    {.name = "chatty_output", .noise = Noise::kChatty},
    {.name = "extra_text_around_markers", .noise = Noise::kExtraLines},
    {.name = "reads_stdin_to_end", .reads_stdin = true},
    {.name = "leaves_helper_holding_output", .leaves_helper = true},
    {.name = "leaves_daemon", .leaves_daemon = true},
    {.name = "listen_never_ends_leaving_helpers",
     .listen = {.ending = {.never_ends = true}},
     .leaves_helper = true,
     .leaves_daemon = true,
     .leaves_first = true},
    {.name = "writes_user_locations", .writes_user_locations = true},
    {.name = "writes_outside_sandbox", .writes_outside_sandbox = true},
};

}  // namespace

// The span covers the whole static array, so it stays valid for the life of the program and lists
// the faults in the order they are written above; adding an entry makes it appear here with no
// other change.
std::span<const Fault> all_faults() { return kFaults; }

// Names are compared exactly, with no folding of case. If two entries ever shared a name, find_if
// would stop at the first one in the table and the later one could never be found by name, so
// every name must be unique.
const Fault* find_fault(std::string_view name) {
  const auto found = std::find_if(std::begin(kFaults), std::end(kFaults),
                                  [&](const Fault& fault) { return fault.name == name; });
  // A name that matches no entry gives nullptr, which the caller must check; otherwise the pointer
  // refers into the static table and never dangles.
  return found == std::end(kFaults) ? nullptr : &*found;
}

}  // namespace faulty_kiv
