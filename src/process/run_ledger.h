// The run's containment ledger: the live children's trees, the directories the run made for them,
// whether the run was interrupted, and the helper (the watchdog) that must outlive a killed suite.
// An interrupt, a lost report or the watchdog ends what it lists.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "process/process_tree.h"

namespace process {

/// Told, in order, of every tree listed and unlisted and of every directory owned and disowned
/// (the watchdog). Called with the ledger's lock held: it must never wait.
class LedgerListener {
 public:
  virtual ~LedgerListener() = default;
  virtual void listed(const ProcessTree& tree) = 0;
  virtual void unlisted(const ProcessTree& tree) = 0;
  virtual void owned(const std::filesystem::path& directory) = 0;
  virtual void disowned(const std::filesystem::path& directory) = 0;
};

/// The live children's trees. Once interrupted it ends every tree listed and refuses new ones.
/// Thread-safe; a tree is only ever ended while it is listed. Holds pointers: a tree stays
/// where it is while listed.
class RunLedger {
 public:
  RunLedger() = default;
  RunLedger(const RunLedger&) = delete;
  RunLedger& operator=(const RunLedger&) = delete;

  /// Lists a started child's tree. After an interrupt, or when there is no memory to list it, the
  /// tree is ended at once and false returned. Never throws.
  bool add(const ProcessTree& tree);
  /// Takes the tree off the list; before the child is reaped (POSIX) or its job closed (Windows).
  void remove(const ProcessTree& tree);
  /// Marks the ledger interrupted, then ends every listed tree; true the first time only. The mark
  /// takes no lock, and the ending waits for the lock a bounded time only.
  bool interrupt();
  /// Ends every listed tree again (a second interrupt, or a clean-up that took too long); waits
  /// for the lock a bounded time only.
  void end_all();
  /// True once interrupted: no child may start after that.
  bool interrupted() const { return interrupted_.load(); }
  /// How many trees are listed now.
  std::size_t listed() const;
  /// Calls `visit` with the listed trees while nothing can be listed or unlisted; `visit` must
  /// not wait on anything (it holds every start and end of a child).
  void visit_listed(const std::function<void(std::span<const ProcessTree* const>)>& visit) const;

  /// Held (shared) from a child's start until its tree is listed; held alone, no child is
  /// between the two.
  std::shared_mutex& starting() { return starting_; }

  /// Tells `listener` (or nobody, with null) of every tree listed and directory owned from now on,
  /// after the trees listed already.
  void set_listener(LedgerListener* listener);
  /// The process that must never count as a child's leftover (the watchdog), or 0.
  void set_own_helper(int pid) { own_helper_.store(pid); }
  int own_helper() const { return own_helper_.load(); }

 private:
  friend class OwnedDirectory;
  void own_directory(const std::filesystem::path& directory);
  void disown_directory(const std::filesystem::path& directory);

  mutable std::mutex mutex_;
  std::shared_mutex starting_;
  std::vector<const ProcessTree*> trees_;
  LedgerListener* listener_ = nullptr;
  std::atomic<bool> interrupted_{false};
  std::atomic<int> own_helper_{0};
};

/// The ledger run_to_completion lists its children in: one per process, as interrupts are.
RunLedger& run_ledger();

/// A tree listed in a ledger for this object's lifetime (or until unlist()).
class ListedTree {
 public:
  /// Lists `tree`; if the ledger was interrupted already the tree is ended at once.
  ListedTree(RunLedger& ledger, const ProcessTree& tree);
  ListedTree(const ListedTree&) = delete;
  ListedTree& operator=(const ListedTree&) = delete;
  ~ListedTree() { unlist(); }
  /// Takes the tree off the list early, e.g. right before reaping the child.
  void unlist();

 private:
  RunLedger* ledger_;
  const ProcessTree* tree_;
  bool listed_;
};

/// A directory the run made (a sandbox), the run's from its creation: removed with everything
/// below it (never following a link out of it) when this handle goes, or by the watchdog should
/// the suite be killed first. Kept on purpose, it is released and no longer the run's.
class OwnedDirectory {
 public:
  OwnedDirectory() = default;
  /// Owns `path`, which this run has just created.
  explicit OwnedDirectory(std::filesystem::path path, RunLedger& ledger = run_ledger());
  OwnedDirectory(OwnedDirectory&& other) noexcept;
  OwnedDirectory& operator=(OwnedDirectory&& other) noexcept;
  OwnedDirectory(const OwnedDirectory&) = delete;
  OwnedDirectory& operator=(const OwnedDirectory&) = delete;
  ~OwnedDirectory() { remove(); }

  /// The directory; empty once removed or released.
  const std::filesystem::path& path() const { return path_; }
  /// Removes the directory with its contents (best effort), then disowns it.
  void remove() noexcept;
  /// Leaves the directory in place and disowns it; returns its path.
  std::filesystem::path release() noexcept;

 private:
  std::filesystem::path path_;
  RunLedger* ledger_ = nullptr;
};

}  // namespace process
