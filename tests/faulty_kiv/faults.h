// The faults faulty_kiv can be told to have, one per run, named by KIV_FAULT. Each is a set of
// flaws on top of our kiv's own pieces; a default-constructed Fault is our kiv unchanged.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace faulty_kiv {

/// How the process ends once its command is done.
struct Ending {
  std::optional<int> exit_code;   // replaces the command's own code, with a line on stderr
  bool killed_by_signal = false;  // dies of SIGTERM (POSIX) or a crash (Windows) instead of exiting
  bool never_ends = false;        // keeps running until the runner ends it
  bool quick_exit = false;        // leaves without flushing the C streams
};

/// Where the agent's spool events go, and in what shape.
enum class StoreForm {
  kSpool,              // kiv's own spool
  kNone,               // no spool file at all
  kOtherTable,         // table `events`
  kTableNamedMessage,  // table `message`, one letter short
  kMisplaced,          // kiv's own spool in VRK_HOME/kivery/<agent id>, without "-psyche"
  kNoDeliveredColumn,  // messages(id, body)
  kBodyColumnRenamed,  // messages(id, payload, delivered)
  kNoIdColumn,         // messages(body, delivered)
  kNotADatabase,       // spool.db holds plain text
  kDirectory,          // spool.db is a directory, which SQLite cannot open
  kEmptyFile,          // spool.db of zero bytes
  kDelivered,          // each event stored with delivered = 1
  kDeliveredNull,      // each event stored with delivered = NULL
  kBlobBody,           // body stored as a blob
  kBodyNotUtf8,        // body text with an invalid byte in it
  kAmongOtherRows,     // the event last in id order, after rows that must not count
  kNoteBeforeEvent,    // an undelivered note with control characters, then the event
};

/// The text of a spool event.
enum class EventForm {
  kReal,
  kKindSwapped,      // commune recorded as signoff and the other way round
  kTypeOnly,         // no kind attribute
  kKindOnly,         // no type attribute
  kUpperCase,        // type="FILE_DROP" kind="COMMUNE"
  kSingleQuotes,     // type='file_drop' kind='commune'
  kMarkersReversed,  // kind before type, other attributes between them
};

/// How a signoff drop is judged stale.
enum class StaleRule {
  kStartMarker,     // older than the listener's start marker: kiv's rule
  kNeverStale,      // every signoff is taken for a fresh one
  kOneSecondGrace,  // drops up to a second before the start still count as fresh
  kFutureIsStale,   // drops dated after the start are taken for clock skew, hence stale
};

/// What the listener does with a signoff drop it judged stale.
enum class StaleHandling {
  kReport,                  // "INIT-STALE-SIGNOFF:<id> ..." on stderr, drop left
  kReportOnStdout,          // the same line on stdout
  kReportLabelOnly,         // the id cut at its first hyphen
  kReportSpaceBeforeId,     // "INIT-STALE-SIGNOFF: <id>"
  kReportLowerCase,         // "init-stale-signoff:<id>"
  kReportSpoolName,         // "INIT-STALE-SIGNOFF:<id>-psyche"
  kReportAndPendingMarker,  // plus "<kiv_pending_signoff ...>" on stdout
  kReportAndPendingMarkerOnStderr,
  kReportAndBarePendingMarker,  // plus "<kiv_pending_signoff" alone, unclosed, on stdout
  kReportAndTeardown,           // reported, then consumed as if fresh
  kPendingMarkerAndTeardown,    // the old pending marker on stdout, then consumed as if fresh
};

/// The line confirming a fresh signoff.
enum class DroppedLine { kStderr, kStdout, kCapitalised };

struct ListenFlaws {
  StoreForm store = StoreForm::kSpool;
  EventForm event = EventForm::kReal;
  StaleRule stale_rule = StaleRule::kStartMarker;
  StaleHandling stale = StaleHandling::kReport;
  DroppedLine dropped = DroppedLine::kStderr;
  bool ignores_setup = false;  // opens the spool as if --setup were missing
  Ending ending;               // never_ends: ignores --timeout and keeps scanning after events
};

/// The Markdown text of the agent's pending drops.
enum class SectionsForm {
  kReal,
  kReversed,     // signoff section first
  kCommuneOnly,  // no signoff section
  kNoBodies,     // headers without bodies
  kNoSignoffBody,
  kNoHeaders,       // bodies without headers
  kNoWrittenStamp,  // "## Pending Commune (at ...)"
  kNoSignoffWrittenStamp,
  kRepeatedCommuneHeader,  // the commune header once more after the signoff section
  kSwappedBodies,          // each body under the other kind's header
  kBodyBeforeHeader,       // bodies first; the last header prefix ends the text
  kInvalidBytesAround,     // invalid UTF-8 right before and after each header and body
  kNotUtf8,                // an invalid byte in the title line
};

/// Where the download saves the live context.
enum class ContextPlace {
  kTracked,    // VRK_HOME/psyches/tracked/agents/<id>/live_context.md
  kUntracked,  // VRK_HOME/psyches/<id>/live_context.md
  kNowhere,
};

/// Which drops the download removes after reading them.
enum class Consumes { kNothing, kCommune, kSignoff, kBoth };

struct DownloadFlaws {
  SectionsForm printed = SectionsForm::kReal;
  SectionsForm saved = SectionsForm::kReal;
  ContextPlace place = ContextPlace::kTracked;
  Consumes consumes = Consumes::kNothing;
  bool prints_to_stderr = false;
  Ending ending;
};

/// Extra bytes around everything written.
enum class Noise {
  kNone,
  kChatty,        // megabytes on both streams before and after the real output
  kInvalidBytes,  // invalid UTF-8 right before and after each write
  kExtraLines,    // each write embedded in a line of other text, among other lines
  kControls,      // escape sequences and other control characters before and after each write
};

enum class HomeRule { kVrkHome, kHomeDotKiv };
enum class DropDirRule { kClaude, kWorkingDirectory };

struct Fault {
  std::string_view name;
  ListenFlaws listen;
  DownloadFlaws download;
  Noise noise = Noise::kNone;
  HomeRule home = HomeRule::kVrkHome;
  DropDirRule drop_dir = DropDirRule::kClaude;
  bool reads_stdin = false;         // reads standard input to its end before anything else
  bool buffers_output = false;      // fully buffered C streams, flushed only at a normal exit
  bool leaves_helper = false;       // leaves a process behind that holds the output pipes
  bool helper_leaves_tree = false;  // POSIX: the helper starts a session of its own, out of reach
  bool leaves_daemon = false;       // a daemon (POSIX: setsid and a second fork) holding no stream
  bool leaves_first = false;        // the helper and the daemon are left before the command runs
  bool writes_user_locations = false;   // writes into the per-user locations (XDG, APPDATA)
  bool writes_outside_sandbox = false;  // writes into the real home, /tmp and elsewhere
};

/// Every fault, in table order.
std::span<const Fault> all_faults();

/// The fault of that name, or nullptr.
const Fault* find_fault(std::string_view name);

}  // namespace faulty_kiv
