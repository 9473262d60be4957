// `kiv poll <agent id> listen`: waits for the agent's drops and turns each into a spool event.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "kiv/cli.h"
#include "kiv/output.h"
#include "kiv/spool.h"
#include "kiv/stale.h"

namespace kiv {

/// Pause between two scans of the drop directory.
inline constexpr std::chrono::milliseconds kScanInterval{10};

enum class ScanOutcome { kNothing, kEvent };

/// Watches one agent's drops. Lines for the user go to `output`: "PULSE_TRIGGER <kind>" on
/// stdout per event, "signoff dropped" and "INIT-STALE-SIGNOFF:<id> ..." on stderr.
class Listener {
 public:
  Listener(std::string agent_id, std::filesystem::path drop_dir, Spool& spool, StaleJudge judge,
           Output& output);

  /// One pass: a commune drop (any age), then a fresh signoff, each recorded and removed;
  /// a stale signoff is reported once and left in place. kEvent when anything was recorded.
  ScanOutcome scan_once();

 private:
  void consume(const Drop& drop);

  std::string agent_id_;
  std::filesystem::path drop_dir_;
  Spool& spool_;
  StaleJudge judge_;
  Output& output_;
};

/// Runs the listen command: opens (or with --setup creates) the spool, marks the start, then
/// scans every kScanInterval until an event (exit 0) or the time-out (exit 3).
/// Throws KivError on failure.
int run_listen(const ListenCommand& command, const std::filesystem::path& cwd,
               const std::filesystem::path& vrk_home, Output& output);

}  // namespace kiv
