// The live children's trees of this process, so that an interrupt, a lost report or the
// watchdog can end them all at once.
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
/// (the watchdog).
class RegistryListener {
 public:
  virtual ~RegistryListener() = default;
  virtual void listed(const ProcessTree& tree) = 0;
  virtual void unlisted(const ProcessTree& tree) = 0;
  virtual void owned(const std::filesystem::path& directory) = 0;
  virtual void disowned(const std::filesystem::path& directory) = 0;
};

/// The live children's trees. Once interrupted it ends every tree listed and refuses new ones.
/// Thread-safe; a tree is only ever ended while it is listed. Holds pointers: a tree stays
/// where it is while listed.
class ChildRegistry {
 public:
  ChildRegistry() = default;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  /// Lists a started child's tree. After an interrupt, or when there is no memory to list it, the
  /// tree is ended at once and false returned. Never throws.
  bool add(const ProcessTree& tree);
  /// Takes the tree off the list; before the child is reaped (POSIX) or its job closed (Windows).
  void remove(const ProcessTree& tree);
  /// Marks the registry interrupted and ends every listed tree; true the first time only.
  bool interrupt();
  /// Ends every listed tree again (a second interrupt, or a clean-up that took too long).
  void end_all();
  /// True once interrupted: no child may start after that.
  bool interrupted() const;
  /// How many trees are listed now.
  std::size_t listed() const;
  /// Calls `visit` with the listed trees while nothing can be listed or unlisted.
  void visit_listed(const std::function<void(std::span<const ProcessTree* const>)>& visit) const;

  /// Held (shared) from a child's start until its tree is listed; held alone, no child is
  /// between the two.
  std::shared_mutex& starting() { return starting_; }

  /// A directory the run made for a child (a sandbox): removed by whoever owns it, or by the
  /// listener should this process end first. Disowned once removed, or when it is to be kept.
  void own_directory(const std::filesystem::path& directory);
  void disown_directory(const std::filesystem::path& directory);

  /// Tells `listener` (or nobody, with null) of every tree listed and directory owned from now on,
  /// after the trees listed already.
  void set_listener(RegistryListener* listener);
  /// The process that must never count as a child's leftover (the watchdog), or 0.
  void set_own_helper(int pid) { own_helper_.store(pid); }
  int own_helper() const { return own_helper_.load(); }

 private:
  mutable std::mutex mutex_;
  std::shared_mutex starting_;
  std::vector<const ProcessTree*> trees_;
  RegistryListener* listener_ = nullptr;
  bool interrupted_ = false;
  std::atomic<int> own_helper_{0};
};

/// The registry run_to_completion lists its children in: one per process, as interrupts are.
ChildRegistry& live_children();

/// A tree listed in a registry for this object's lifetime (or until unlist()).
class ListedChild {
 public:
  /// Lists `tree`; if the registry was interrupted already the tree is ended at once.
  ListedChild(ChildRegistry& registry, const ProcessTree& tree);
  ListedChild(const ListedChild&) = delete;
  ListedChild& operator=(const ListedChild&) = delete;
  ~ListedChild() { unlist(); }
  /// Takes the tree off the list early, e.g. right before reaping the child.
  void unlist();

 private:
  ChildRegistry* registry_;
  const ProcessTree* tree_;
  bool listed_;
};

}  // namespace process
