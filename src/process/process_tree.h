// A started child's whole tree, as the runner, an interrupt or the watchdog ends it: on POSIX the
// child's process group (the child leads it), on Windows the kill-on-close job that holds it.
// process_tree_posix.cpp and process_tree_win32.cpp implement it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace process {

/// The environment changes a child started with: what its descendants carry along, and so what
/// tells them apart from other processes.
using RunMarks = std::vector<std::pair<std::string, std::string>>;

#ifdef _WIN32
/// The kill-on-close job and the child's process (handles, owned by the runner).
struct TreeId {
  void* job = nullptr;
  void* child = nullptr;
};
#else
/// The process group the child leads, whose id is the child's pid.
struct TreeId {
  int group = 0;
};
#endif

class ProcessTree {
 public:
  /// The tree `id` of a child started with `marks` (may be null: none known).
  explicit ProcessTree(TreeId id, const RunMarks* marks = nullptr) : id_(id), marks_(marks) {}

  const TreeId& id() const { return id_; }
  const RunMarks* marks() const { return marks_; }
  /// Ends every process of the tree (Windows: with exit code 1); finding them ended already is no
  /// error. POSIX: only while the leader is not yet reaped, which keeps the group id from being
  /// reused.
  void end() const;

 private:
  TreeId id_;
  const RunMarks* marks_;
};

}  // namespace process
