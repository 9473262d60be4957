// Ending a run early. An interrupt (SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl-C, Ctrl-Break or
// closing the console on Windows) stops new children from starting and ends every live child's
// whole tree at once; the harness finishes its report and the process then ends as interrupted.
// interrupt_posix.cpp and interrupt_win32.cpp implement it, chosen by CMake.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace process {

#ifdef _WIN32
/// A child's tree as the registry ends it: the job that holds it.
using ProcessTree = void*;
#else
/// A child's tree as the registry ends it: the pid of the child, which leads its process group.
using ProcessTree = int;
#endif

/// What interrupted the run.
struct Interruption {
  int code = 0;           // the signal number, or the console control event
  std::string_view name;  // "SIGINT", "SIGTERM", "SIGHUP"; "Ctrl-C", "Ctrl-Break", "console closed"
};

/// The live children's trees. Once interrupted it ends every tree listed and refuses new ones.
/// Thread-safe; a tree is only ever ended while it is listed.
class ChildRegistry {
 public:
  ChildRegistry() = default;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  /// Lists a started child's tree. After an interrupt, or when there is no memory to list it, the
  /// tree is ended at once and false returned. Never throws.
  bool add(ProcessTree tree);
  /// Takes the tree off the list; before the child is reaped (POSIX) or its job closed (Windows).
  void remove(ProcessTree tree);
  /// Marks the registry interrupted and ends every listed tree; true the first time only.
  bool interrupt();
  /// Ends every listed tree again (a second interrupt, or a clean-up that took too long).
  void end_all();
  /// True once interrupted: no child may start after that.
  bool interrupted() const;
  /// How many trees are listed now.
  std::size_t listed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<ProcessTree> trees_;
  bool interrupted_ = false;
};

/// The registry run_to_completion lists its children in: one per process, as interrupts are.
ChildRegistry& live_children();

/// Ends a child's whole tree now, as at the time-out: SIGKILL to its process group (only while
/// its leader is not yet reaped), or TerminateJobObject with exit code 1.
void end_tree(ProcessTree tree);

/// A tree listed in a registry for this object's lifetime (or until unlist()).
class ListedChild {
 public:
  /// Lists `tree`; if the registry was interrupted already the tree is ended at once.
  ListedChild(ChildRegistry& registry, ProcessTree tree);
  ListedChild(const ListedChild&) = delete;
  ListedChild& operator=(const ListedChild&) = delete;
  ~ListedChild() { unlist(); }
  /// Takes the tree off the list early, e.g. right before reaping the child.
  void unlist();

 private:
  ChildRegistry* registry_;
  ProcessTree tree_;
  bool listed_;
};

/// While it lives, interrupts reach `children` and are recorded here. At most one at a time;
/// create it on the main thread before any other thread starts, so that every thread leaves the
/// interrupts to it. A second interrupt, or a clean-up longer than about two seconds, ends the
/// children again and the process at once, without waiting for the report.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(ChildRegistry& children);
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher();

  /// The first interrupt, once there was one.
  std::optional<Interruption> interruption() const;
  /// After an interrupt, ends the process as interrupted: POSIX by the same signal at its default
  /// action, Windows with STATUS_CONTROL_C_EXIT. Returns only when there was no interrupt.
  void end_process_if_interrupted();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

#ifdef _WIN32
/// What the console control handler does with an event (CTRL_C_EVENT, ...); for tests where no
/// console can deliver one. Returns FALSE for events it leaves to others or when no watcher lives.
int handle_console_event(unsigned long event);
#endif

}  // namespace process
