#include "harness/case_context.h"

#include <algorithm>

#include "platform/os.h"
#include "process/child_registry.h"

namespace harness {

namespace {

// Removed, or kept on purpose: no longer the run's to remove should it be killed.
void remove_sandbox(const std::filesystem::path& sandbox) {
  platform::remove_tree(sandbox);
  process::live_children().disown_directory(sandbox);
}

}  // namespace

CaseContext::~CaseContext() {
  for (const std::filesystem::path& sandbox : sandboxes_) remove_sandbox(sandbox);
}

void CaseContext::hand_over_sandbox(std::filesystem::path directory) {
  try {
    sandboxes_.push_back(std::move(directory));
  } catch (...) {
    // Out of memory: the directory goes now rather than stay unnamed.
    remove_sandbox(directory);
  }
}

std::vector<CaseNote> CaseContext::finish(bool failed, std::string_view message) {
  const bool keep = keep_ == KeepSandboxes::kAll || (keep_ == KeepSandboxes::kFailed && failed);
  for (const std::filesystem::path& sandbox : sandboxes_) {
    if (!keep) {
      remove_sandbox(sandbox);
      continue;
    }
    process::live_children().disown_directory(sandbox);
    CaseNote note;
    note.kept_sandbox = platform::path_bytes(sandbox);
    note.headline = "sandbox kept at " + note.kept_sandbox;
    note.failure_only = false;
    notes_.push_back(std::move(note));
  }
  sandboxes_.clear();
  std::vector<CaseNote> notes = std::move(notes_);
  notes_.clear();
  if (!failed) std::erase_if(notes, [](const CaseNote& note) { return note.failure_only; });
  std::erase_if(notes, [message](const CaseNote& note) {
    return !note.unless_message_has.empty() &&
           message.find(note.unless_message_has) != std::string_view::npos;
  });
  return notes;
}

}  // namespace harness
