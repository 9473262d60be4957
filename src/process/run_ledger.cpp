#include "process/run_ledger.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>
#include <utility>

#include "platform/os.h"

namespace process {
namespace {

// An interrupt waits this long at most for a lister to let go; nothing holds the lock longer
// unless something is badly wrong, and the interrupt's own deadline ends the process then.
constexpr std::chrono::milliseconds kEndingLockWait{500};

}  // namespace

bool RunLedger::add(const ProcessTree& tree) {
  std::lock_guard lock(mutex_);
  if (interrupted_.load()) {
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

void RunLedger::remove(const ProcessTree& tree) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(trees_.begin(), trees_.end(), &tree);
  if (found == trees_.end()) return;
  trees_.erase(found);
  if (listener_ != nullptr) listener_->unlisted(tree);
}

bool RunLedger::interrupt() {
  const bool first = !interrupted_.exchange(true);
  end_all();
  return first;
}

void RunLedger::end_all() {
  // Polled with try_lock rather than a timed lock: the sanitizers do not all see a lock taken by
  // pthread_mutex_clocklock, and then report its unlock as a fault.
  std::unique_lock lock(mutex_, std::defer_lock);
  const auto bound = std::chrono::steady_clock::now() + kEndingLockWait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= bound) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const ProcessTree* tree : trees_) tree->end();
}

std::size_t RunLedger::listed() const {
  std::lock_guard lock(mutex_);
  return trees_.size();
}

void RunLedger::visit_listed(
    const std::function<void(std::span<const ProcessTree* const>)>& visit) const {
  std::lock_guard lock(mutex_);
  visit(trees_);
}

void RunLedger::own_directory(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->owned(directory);
}

void RunLedger::disown_directory(const std::filesystem::path& directory) {
  std::lock_guard lock(mutex_);
  if (listener_ != nullptr) listener_->disowned(directory);
}

void RunLedger::set_listener(LedgerListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  if (listener_ == nullptr) return;
  for (const ProcessTree* tree : trees_) listener_->listed(*tree);
}

RunLedger& run_ledger() {
  // One per process: an interrupt reaches the whole process, whichever thread started a child.
  static RunLedger ledger;
  return ledger;
}

ListedTree::ListedTree(RunLedger& ledger, const ProcessTree& tree)
    : ledger_(&ledger), tree_(&tree), listed_(ledger.add(tree)) {}

void ListedTree::unlist() {
  if (listed_) ledger_->remove(*tree_);
  listed_ = false;
}

OwnedDirectory::OwnedDirectory(std::filesystem::path path, RunLedger& ledger)
    : path_(std::move(path)), ledger_(&ledger) {
  ledger_->own_directory(path_);
}

OwnedDirectory::OwnedDirectory(OwnedDirectory&& other) noexcept
    : path_(std::move(other.path_)), ledger_(std::exchange(other.ledger_, nullptr)) {
  other.path_.clear();
}

OwnedDirectory& OwnedDirectory::operator=(OwnedDirectory&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    ledger_ = std::exchange(other.ledger_, nullptr);
  }
  return *this;
}

void OwnedDirectory::remove() noexcept {
  if (path_.empty()) return;
  platform::remove_tree(path_);
  release();
}

std::filesystem::path OwnedDirectory::release() noexcept {
  std::filesystem::path released = std::move(path_);
  path_.clear();
  // Out of memory telling the watchdog: it may then remove a kept directory at a killed suite's
  // end, which is the lesser harm than ending the run here.
  try {
    if (ledger_ != nullptr && !released.empty()) ledger_->disown_directory(released);
  } catch (...) {
  }
  return released;
}

}  // namespace process
