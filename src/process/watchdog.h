// A process that outlives the suite by design, so that a suite killed outright (SIGKILL, a crash)
// leaves nothing behind: while the suite lives it is told of every child's tree (with the marks
// its processes carry) and every sandbox, and when the suite ends with some still listed it ends
// those trees and every process that belongs to one of those runs (run_attribution_posix.h), then
// removes those sandboxes, and nothing else.
// watchdog_posix.cpp and watchdog_win32.cpp implement it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "process/run_ledger.h"

namespace process {

class Watchdog : private LedgerListener {
 public:
  /// Starts the watchdog and has `ledger` tell it everything; `warn` gets one line should the
  /// watchdog go before the suite. Create it on the main thread before any other thread starts;
  /// without it (a failed start) the run goes on.
  Watchdog(RunLedger& ledger, std::function<void(std::string_view)> warn);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  /// Stops telling it; it ends what is still listed (normally nothing), and is waited for.
  ~Watchdog() override;

  /// The watchdog's process id; 0 when it is not running.
  int pid() const;

  struct State;

 private:
  void listed(const ProcessTree& tree) override;
  void unlisted(const ProcessTree& tree) override;
  void owned(const std::filesystem::path& directory) override;
  void disowned(const std::filesystem::path& directory) override;

  RunLedger& ledger_;
  std::unique_ptr<State> state_;
};

}  // namespace process
