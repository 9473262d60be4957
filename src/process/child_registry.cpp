/*
 * Keeps a mutex-guarded list of pointers to live children's process trees, plus a flag that
 * interrupt sets and that makes add end a later tree instead of listing it. Every method takes the
 * one mutex, so listener calls happen under it in the order the changes happened, and set_listener
 * replays the trees already listed before any new one. ListedChild ties one listing to an object's
 * lifetime, and live_children hands out a single static registry.
 */
#include "process/child_registry.h"

#include <algorithm>
#include <new>

namespace process {

bool ChildRegistry::add(const ProcessTree& tree) {
  std::lock_guard lock(mutex_);
  // Checking the flag under the same lock as interrupt's loop means each tree is ended either
  // there or here, never by neither.
  if (interrupted_) {
    tree.end();
    return false;
  }
  // The child exists already, so listing must not throw; one that cannot be listed could not be
  // ended by an interrupt, and is ended now instead.
  try {
    trees_.push_back(&tree);
  } catch (const std::bad_alloc&) {
    tree.end();
    return false;
  }
  if (listener_ != nullptr) listener_->listed(tree);
  return true;
}

void ChildRegistry::remove(const ProcessTree& tree) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(trees_.begin(), trees_.end(), &tree);
  // A tree that add refused was never listed, so nothing is erased and the listener hears nothing.
  if (found == trees_.end()) return;
  trees_.erase(found);
  if (listener_ != nullptr) listener_->unlisted(tree);
}

bool ChildRegistry::interrupt() {
  std::lock_guard lock(mutex_);
  const bool first = !interrupted_;
  interrupted_ = true;
  // Trees are ended on every call, but only the first call returns true; a second interrupt
  // returns false and still ends them all again.
  for (const ProcessTree* tree : trees_) tree->end();
  return first;
}

void ChildRegistry::end_all() {
  std::lock_guard lock(mutex_);
  for (const ProcessTree* tree : trees_) tree->end();
}

bool ChildRegistry::interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

std::size_t ChildRegistry::listed() const {
  std::lock_guard lock(mutex_);
  return trees_.size();
}

void ChildRegistry::visit_listed(
    const std::function<void(std::span<const ProcessTree* const>)>& visit) const {
  std::lock_guard lock(mutex_);
  // `visit` runs while the mutex is held, so calling back into this registry from it would
  // deadlock on the non-recursive mutex.
  visit(trees_);
}

void ChildRegistry::own_directory(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->owned(directory);
}

void ChildRegistry::disown_directory(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->disowned(directory);
}

void ChildRegistry::set_listener(RegistryListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  if (listener_ == nullptr) return;
  // Replayed under the lock, so no add or remove can slip between the replay and later calls.
  for (const ProcessTree* tree : trees_) listener_->listed(*tree);
}

ChildRegistry& live_children() {
  // One per process: an interrupt reaches the whole process, whichever thread started a child.
  static ChildRegistry registry;
  return registry;
}

ListedChild::ListedChild(ChildRegistry& registry, const ProcessTree& tree)
    : registry_(&registry), tree_(&tree), listed_(registry.add(tree)) {}

void ListedChild::unlist() {
  // `listed_` is false when add refused the tree, so remove is called only for a listed tree, and
  // a second unlist (e.g. the destructor's) does nothing.
  if (listed_) registry_->remove(*tree_);
  listed_ = false;
}

}  // namespace process
