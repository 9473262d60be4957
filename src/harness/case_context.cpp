/*
 * Holds one case's notes, sandboxes and labels. finish() turns each sandbox into a kept-sandbox
 * note or removes it, then filters the notes by the verdict and by the failure message.
 */
#include "harness/case_context.h"

#include <algorithm>

#include "platform/os.h"

namespace harness {

void CaseContext::hand_over_sandbox(process::OwnedDirectory directory) {
  try {
    sandboxes_.push_back(std::move(directory));
  } catch (...) {
    // Out of memory: the directory goes now rather than stay unnamed.
    directory.remove();
  }
}

void CaseContext::add_label(std::string key, std::string value) {
  // A linear search keeps keys in the order they first came; a repeated key has its value replaced
  // in place.
  for (auto& [known, old] : labels_) {
    if (known == key) {
      old = std::move(value);
      return;
    }
  }
  labels_.emplace_back(std::move(key), std::move(value));
}

std::vector<CaseNote> CaseContext::finish(bool failed, std::string_view message) {
  // kFailed keeps sandboxes only for a failed case; kNone never keeps them.
  const bool keep = keep_ == KeepSandboxes::kAll || (keep_ == KeepSandboxes::kFailed && failed);
  for (process::OwnedDirectory& sandbox : sandboxes_) {
    if (!keep) {
      sandbox.remove();
      continue;
    }
    CaseNote note;
    // release() gives up ownership so that the directory survives. The note has failure_only
    // false, so a passed case shows the path too.
    note.kept_sandbox = platform::path_bytes(sandbox.release());
    note.headline = "sandbox kept at " + note.kept_sandbox;
    note.failure_only = false;
    notes_.push_back(std::move(note));
  }
  sandboxes_.clear();
  // Clearing after the move leaves notes_ in a known empty state, so a second finish() returns
  // nothing that was already returned.
  std::vector<CaseNote> notes = std::move(notes_);
  notes_.clear();
  if (!failed) std::erase_if(notes, [](const CaseNote& note) { return note.failure_only; });
  // Applies to every verdict. An empty unless_message_has never matches, so notes without one
  // stay.
  std::erase_if(notes, [message](const CaseNote& note) {
    return !note.unless_message_has.empty() &&
           message.find(note.unless_message_has) != std::string_view::npos;
  });
  return notes;
}

}  // namespace harness
