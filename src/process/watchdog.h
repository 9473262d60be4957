// A process that outlives the suite by design, so that a suite killed outright (SIGKILL, a crash)
// leaves nothing behind: while the suite lives it is told of every child's tree and every sandbox,
// and when the suite ends with some still listed it ends those trees, every process that carries
// one of those sandboxes in its environment (what left the trees: a case's kiv has its sandbox as
// its home, and its descendants inherit that), then removes those sandboxes, and nothing else.
// POSIX only; on Windows each child's job, closed with the suite, ends its tree.
#pragma once

#include <filesystem>
#include <memory>

#include "process/child_registry.h"

namespace process {

class Watchdog : private RegistryListener {
 public:
  /// Starts the watchdog and has `children` tell it everything. Create it on the main thread
  /// before any other thread starts (it forks); without it (a failed start) the run goes on.
  explicit Watchdog(ChildRegistry& children);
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

  ChildRegistry& children_;
  std::unique_ptr<State> state_;
};

}  // namespace process
