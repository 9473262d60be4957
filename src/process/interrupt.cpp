#include "process/interrupt.h"

#include <algorithm>
#include <new>

namespace process {

bool ChildRegistry::add(ProcessTree tree) {
  std::lock_guard lock(mutex_);
  if (interrupted_) {
    end_tree(tree);
    return false;
  }
  // The child exists already, so listing must not throw; one that cannot be listed could not be
  // ended by an interrupt, and is ended now instead.
  try {
    trees_.push_back(tree);
  } catch (const std::bad_alloc&) {
    end_tree(tree);
    return false;
  }
  return true;
}

void ChildRegistry::remove(ProcessTree tree) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(trees_.begin(), trees_.end(), tree);
  if (found != trees_.end()) trees_.erase(found);
}

bool ChildRegistry::interrupt() {
  std::lock_guard lock(mutex_);
  const bool first = !interrupted_;
  interrupted_ = true;
  for (const ProcessTree tree : trees_) end_tree(tree);
  return first;
}

void ChildRegistry::end_all() {
  std::lock_guard lock(mutex_);
  for (const ProcessTree tree : trees_) end_tree(tree);
}

bool ChildRegistry::interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

std::size_t ChildRegistry::listed() const {
  std::lock_guard lock(mutex_);
  return trees_.size();
}

ChildRegistry& live_children() {
  // One per process: an interrupt reaches the whole process, whichever thread started a child.
  static ChildRegistry registry;
  return registry;
}

ListedChild::ListedChild(ChildRegistry& registry, ProcessTree tree)
    : registry_(&registry), tree_(tree), listed_(registry.add(tree)) {}

void ListedChild::unlist() {
  if (listed_) registry_->remove(tree_);
  listed_ = false;
}

}  // namespace process
