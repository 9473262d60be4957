/*
 * Runs the listen loop. run_listen opens the agent's spool, marks the listener start and polls the
 * drop directory through a Listener. It stops when a scan records an event or the deadline passes.
 * Each Listener pass reads the commune drop and then the signoff drop, and consume records each
 * accepted drop with consume_drop and reports how recording and removal went. A StaleJudge built
 * from the start time decides whether a signoff is fresh, newly stale, or stale and already judged
 * so.
 */
#include "kiv/listener.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "kiv/errors.h"
#include "kiv/paths.h"
#include "kiv/time_text.h"
#include "platform/os.h"

namespace kiv {

Listener::Listener(std::string agent_id, std::filesystem::path drop_dir, Spool& spool,
                   StaleJudge judge, Output& output)
    : agent_id_(std::move(agent_id)),
      drop_dir_(std::move(drop_dir)),
      spool_(spool),
      judge_(judge),
      output_(output) {}

// The warnings below go to stderr and do not change the result: PULSE_TRIGGER is still printed
// when removal failed or the file changed.
void Listener::consume(const Drop& drop) {
  const std::string kind(kind_name(drop.kind));
  const Consumption done = consume_drop(spool_, drop, agent_id_);
  // kAlreadyRecorded means the spool already held this drop, so only the removal step still
  // applies.
  if (done.record == Spool::RecordResult::kAlreadyRecorded) {
    output_.err("kiv: the " + kind + " drop was already in the spool (an earlier run stopped " +
                "before removing it); not recorded twice\n");
  }
  switch (done.removal) {
    case RemoveResult::kRemoved:
    case RemoveResult::kGone:
      break;
    case RemoveResult::kChanged:
      output_.err("kiv: the " + kind + " drop changed while it was recorded; the new one is " +
                  "left in place for the next listener\n");
      break;
    case RemoveResult::kFailed:
      output_.err("kiv: warning: cannot remove " + platform::path_text(drop.path) +
                  " after recording it\n");
      break;
  }
  output_.out("PULSE_TRIGGER " + kind + "\n");
  if (drop.kind == DropKind::kSignoff) output_.err("signoff dropped\n");
}

// Both kinds are checked on every pass, so a commune and a fresh signoff present together are both
// recorded and give one kEvent.
ScanOutcome Listener::scan_once() {
  ScanOutcome outcome = ScanOutcome::kNothing;
  if (auto commune = read_drop(drop_dir_, agent_id_, DropKind::kCommune)) {
    consume(*commune);
    outcome = ScanOutcome::kEvent;
  }
  if (auto signoff = read_drop(drop_dir_, agent_id_, DropKind::kSignoff)) {
    switch (judge_.judge(signoff->modified)) {
      case SignoffVerdict::kFresh:
        consume(*signoff);
        outcome = ScanOutcome::kEvent;
        break;
      case SignoffVerdict::kStaleNew:
        output_.err("INIT-STALE-SIGNOFF:" + agent_id_ + " signoff drop written " +
                    format_utc_rfc3339(signoff->modified) +
                    ", before this listener started; left in place\n");
        break;
      // Only kStaleNew prints, so a signoff left in place is reported once, not on every 10 ms
      // pass.
      case SignoffVerdict::kStaleKnown:
        break;
    }
  }
  return outcome;
}

int run_listen(const ListenCommand& command, const std::filesystem::path& cwd,
               const std::filesystem::path& vrk_home, Output& output) {
  using Clock = std::chrono::steady_clock;
  const AgentPaths paths = agent_paths(vrk_home, command.agent_id);
  Spool spool = Spool::open(paths.spool_db, command.setup);
  // A signoff modified before this returned time is judged stale by the StaleJudge below.
  const FileTime start = mark_listener_start(paths.start_marker);
  Listener listener(command.agent_id, drop_dir(cwd), spool, StaleJudge(start), output);

  const auto began = Clock::now();
  const auto deadline = began + command.timeout;
  // Without --pulse-interval, next_pulse is time_point::max(). The pulse branch then never runs,
  // and that term never limits the sleep.
  auto next_pulse =
      command.pulse_interval ? began + *command.pulse_interval : Clock::time_point::max();
  for (;;) {
    // The scan comes first, so a drop already present returns at once, and a time-out of 0 still
    // gets one scan.
    if (listener.scan_once() == ScanOutcome::kEvent) return kExitOk;
    const auto now = Clock::now();
    if (now >= deadline) {
      output.err("kiv: no drop for " + command.agent_id + " within " +
                 std::to_string(command.timeout.count()) + " ms\n");
      return kExitTimeout;
    }
    if (now >= next_pulse) {
      output.out("PULSE " + command.agent_id + "\n");
      // Adding the interval to the scheduled time, not to now, keeps pulses on a fixed grid. With
      // 5 s they fall at 5, 10 and 15 s after the start even if a scan ran late.
      next_pulse += *command.pulse_interval;
    }
    // Sleeps at most kScanInterval and never past the deadline or the next pulse. For example, 4
    // ms before the deadline it sleeps 4 ms, then scans once more before timing out.
    std::this_thread::sleep_for(
        std::min<Clock::duration>({kScanInterval, deadline - now, next_pulse - now}));
  }
}

}  // namespace kiv
