/*
 * Runs the listen command as kiv does, but with a ListenFlaws set worked into it.
 * run_faulty_listen opens the flawed event store, marks the start and loops over
 * FaultyListener::scan_once until an event, the timeout, or forever. Each pass reads the commune
 * drop and then the signoff drop; a commune is always recorded, while a signoff is recorded only
 * when judged fresh and is otherwise reported in the flaw's form. event_text bends the recorded
 * body and judge bends kiv's StaleJudge. The flaws, store and output are held by reference and
 * must outlive the listener.
 */
#include "faulty_kiv/listener.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/utf8.h"
#include "faulty_kiv/stores.h"
#include "faulty_kiv/text.h"
#include "kiv/drops.h"
#include "kiv/errors.h"
#include "kiv/event_body.h"
#include "kiv/listener.h"
#include "kiv/paths.h"
#include "kiv/spool.h"
#include "kiv/stale.h"
#include "kiv/time_text.h"

namespace faulty_kiv {
namespace {

using kiv::Drop;
using kiv::DropKind;
using kiv::FileTime;
using kiv::SignoffVerdict;

// Moving the judge's start back by this much makes a drop written up to one second before the
// start count as fresh under kOneSecondGrace.
constexpr auto kGrace = std::chrono::seconds(1);
// Further ahead than this, a drop's time is taken for clock skew.
constexpr auto kSkewLimit = std::chrono::seconds(5);

DropKind other_kind(DropKind kind) {
  return kind == DropKind::kCommune ? DropKind::kSignoff : DropKind::kCommune;
}

// Each form edits kiv's real body by text replacement, so it depends on the exact attribute
// spelling render_event_body produces; a pattern that matches nothing leaves the real text
// unchanged.
std::string event_text(EventForm form, const Drop& drop, std::string_view agent_id) {
  const std::string real = kiv::render_event_body(drop.kind, agent_id, drop.modified, drop.body);
  const std::string kind(kiv::kind_name(drop.kind));
  const std::string kind_attribute = "kind=\"" + kind + "\"";
  switch (form) {
    case EventForm::kReal:
      return real;
    case EventForm::kKindSwapped:
      return kiv::render_event_body(other_kind(drop.kind), agent_id, drop.modified, drop.body);
    case EventForm::kTypeOnly:
      // The leading space goes too, so ` kind="commune"` disappears without leaving a double
      // space.
      return replace_all(real, " " + kind_attribute, "");
    case EventForm::kKindOnly:
      return replace_all(real, "type=\"file_drop\" ", "");
    case EventForm::kUpperCase:
      return replace_all(replace_all(real, "type=\"file_drop\"", "type=\"FILE_DROP\""),
                         kind_attribute, "kind=\"" + upper_case(kind) + "\"");
    case EventForm::kSingleQuotes:
      return replace_all(replace_all(real, "type=\"file_drop\"", "type='file_drop'"),
                         kind_attribute, "kind='" + kind + "'");
    case EventForm::kMarkersReversed: {
      // The type attribute is cut, then put back just before the first '>', that is, after kind
      // and any other attributes of the opening tag.
      std::string text = replace_all(real, "type=\"file_drop\" ", "");
      text.insert(text.find('>'), " type=\"file_drop\"");
      return text;
    }
  }
  // Reached only for a value outside the enum.
  return real;
}

class FaultyListener {
 public:
  // judge_ starts one grace period early only for kOneSecondGrace; every other rule keeps kiv's
  // start marker.
  FaultyListener(const ListenFlaws& flaws, std::string agent_id, std::filesystem::path drop_dir,
                 EventStore& store, FileTime start, kiv::Output& output)
      : flaws_(flaws),
        agent_id_(std::move(agent_id)),
        drop_dir_(std::move(drop_dir)),
        store_(store),
        start_(start),
        judge_(flaws.stale_rule == StaleRule::kOneSecondGrace ? start - kGrace : start),
        output_(output) {}

  // One pass over the drops; true when an event was recorded.
  bool scan_once() {
    bool event = false;
    // Both kinds are read in the same pass, so one pass can record a commune and a signoff
    // together.
    if (auto commune = kiv::read_drop(drop_dir_, agent_id_, DropKind::kCommune)) {
      consume(*commune);
      event = true;
    }
    if (auto signoff = kiv::read_drop(drop_dir_, agent_id_, DropKind::kSignoff)) {
      switch (judge(signoff->modified)) {
        case SignoffVerdict::kFresh:
          consume(*signoff);
          event = true;
          break;
        case SignoffVerdict::kStaleNew:
          // A teardown flaw that records the stale drop counts as an event; `|| event` keeps a
          // commune already found in this pass.
          event = report_stale(*signoff) || event;
          break;
        // Already reported, so later passes stay silent about the same drop.
        case SignoffVerdict::kStaleKnown:
          break;
      }
    }
    return event;
  }

 private:
  SignoffVerdict judge(FileTime modified) {
    switch (flaws_.stale_rule) {
      case StaleRule::kNeverStale:
        return SignoffVerdict::kFresh;
      case StaleRule::kFutureIsStale:
        // Example: with the start at 12:00:00, a drop dated 12:00:07 is kStaleNew, and on the next
        // pass, with the same time, it is kStaleKnown; a drop at 12:00:04 goes to kiv's judge.
        if (modified > start_ + kSkewLimit) {
          if (skewed_seen_ == modified) return SignoffVerdict::kStaleKnown;
          skewed_seen_ = modified;
          return SignoffVerdict::kStaleNew;
        }
        return judge_.judge(modified);
      case StaleRule::kStartMarker:
      case StaleRule::kOneSecondGrace:
        return judge_.judge(modified);
    }
    return judge_.judge(modified);
  }

  void consume(const Drop& drop) {
    kiv::SpoolEvent event = kiv::event_for_drop(drop, agent_id_);
    event.body = event_text(flaws_.event, drop, agent_id_);
    store_.record(event);
    (void)kiv::remove_drop_if_unchanged(drop);
    output_.out("PULSE_TRIGGER " + std::string(kiv::kind_name(drop.kind)) + "\n");
    // Only a signoff gets the confirmation line, whose stream and case DroppedLine picks.
    if (drop.kind != DropKind::kSignoff) return;
    switch (flaws_.dropped) {
      case DroppedLine::kStderr:
        output_.err("signoff dropped\n");
        break;
      case DroppedLine::kStdout:
        output_.out("signoff dropped\n");
        break;
      case DroppedLine::kCapitalised:
        output_.err("Signoff dropped\n");
        break;
    }
  }

  // Reports a stale signoff; true when the flaw records it all the same.
  bool report_stale(const Drop& drop) {
    std::string marker = "INIT-STALE-SIGNOFF:";
    std::string id = agent_id_;
    switch (flaws_.stale) {
      case StaleHandling::kReportLabelOnly:
        // Example: "alpha-7" becomes "alpha"; an id without a hyphen stays whole, since find gives
        // npos and substr then keeps everything.
        id = id.substr(0, id.find('-'));
        break;
      case StaleHandling::kReportSpaceBeforeId:
        marker += ' ';
        break;
      case StaleHandling::kReportLowerCase:
        marker = "init-stale-signoff:";
        break;
      case StaleHandling::kReportSpoolName:
        id += "-psyche";
        break;
      default:
        break;
    }
    const std::string line = marker + id + " signoff drop written " +
                             kiv::format_utc_rfc3339(drop.modified) +
                             ", before this listener started; left in place\n";
    // kPendingMarkerAndTeardown prints no report line at all; every other handling except
    // kReportOnStdout writes it on stderr.
    if (flaws_.stale == StaleHandling::kReportOnStdout) {
      output_.out(line);
    } else if (flaws_.stale != StaleHandling::kPendingMarkerAndTeardown) {
      output_.err(line);
    }
    const std::string pending = "<kiv_pending_signoff agent=\"" + agent_id_ + "\">" +
                                kiv::escape_markup(common::decode_utf8_lossy(drop.body)) +
                                "</kiv_pending_signoff>\n";
    switch (flaws_.stale) {
      case StaleHandling::kReportAndPendingMarker:
        output_.out(pending);
        return false;
      case StaleHandling::kReportAndPendingMarkerOnStderr:
        output_.err(pending);
        return false;
      case StaleHandling::kReportAndBarePendingMarker:
        // No newline and no closing tag.
        output_.out("<kiv_pending_signoff");
        return false;
      case StaleHandling::kReportAndTeardown:
        // Consuming also prints PULSE_TRIGGER and the dropped line, as for a fresh drop.
        consume(drop);
        return true;
      case StaleHandling::kPendingMarkerAndTeardown:
        output_.out(pending);
        consume(drop);
        return true;
      default:
        return false;
    }
  }

  const ListenFlaws& flaws_;
  std::string agent_id_;
  std::filesystem::path drop_dir_;
  EventStore& store_;
  FileTime start_;
  kiv::StaleJudge judge_;
  // Time of the last skewed drop reported, so the same drop is reported only once.
  std::optional<FileTime> skewed_seen_;
  kiv::Output& output_;
};

}  // namespace

int run_faulty_listen(const kiv::ListenCommand& command, const ListenFlaws& flaws,
                      const std::filesystem::path& drop_dir, const std::filesystem::path& vrk_home,
                      kiv::Output& output) {
  using Clock = std::chrono::steady_clock;
  const kiv::AgentPaths paths = kiv::agent_paths(vrk_home, command.agent_id);
  // The store is set up only when the command asks for it and the flaw does not ignore it.
  const auto store = open_store(flaws.store, paths.spool_db, command.setup && !flaws.ignores_setup);
  // Without a psyche directory there is nowhere to put the start marker.
  const FileTime start = creates_psyche_dir(flaws.store)
                             ? kiv::mark_listener_start(paths.start_marker)
                             : std::chrono::system_clock::now();
  FaultyListener listener(flaws, command.agent_id, drop_dir, *store, start, output);

  // When set, neither an event nor the deadline ends the loop.
  const bool never_ends = flaws.ending.never_ends;
  const auto began = Clock::now();
  const auto deadline = began + command.timeout;
  // Without an interval no pulse is due, and each sleep is bounded by the scan interval alone.
  auto next_pulse =
      command.pulse_interval ? began + *command.pulse_interval : Clock::time_point::max();
  for (;;) {
    if (listener.scan_once()) {
      if (!never_ends) return kiv::kExitOk;
      output.err("kiv: event recorded; listening on\n");
    }
    const auto now = Clock::now();
    if (now >= deadline && !never_ends) {
      output.err("kiv: no drop for " + command.agent_id + " within " +
                 std::to_string(command.timeout.count()) + " ms\n");
      return kiv::kExitTimeout;
    }
    if (now >= next_pulse) {
      output.out("PULSE " + command.agent_id + "\n");
      // Advancing from the schedule rather than from now keeps the pulses on their grid; if a pass
      // runs late, any pulses still owed are printed one per pass.
      next_pulse += *command.pulse_interval;
    }
    const Clock::duration until_pulse = next_pulse - now;
    // A pulse already due gives a non-positive wait, and the next pass then follows at once.
    std::this_thread::sleep_for(std::min<Clock::duration>(kiv::kScanInterval, until_pulse));
  }
}

}  // namespace faulty_kiv
