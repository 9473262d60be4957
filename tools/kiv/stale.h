// Whether a signoff drop belongs to this listener or was left over from before it started.
// Judged on the file system's own clock: file times can lag the process clock.
#pragma once

#include <filesystem>
#include <optional>

#include "kiv/drops.h"

namespace kiv {

/// Writes the listener's start marker and returns its modification time as the file system
/// recorded it. Throws KivError when the marker cannot be written or read back.
FileTime mark_listener_start(const std::filesystem::path& marker);

enum class SignoffVerdict {
  kFresh,       // written at or after the start, or rewritten since it was judged stale
  kStaleNew,    // older than the start, seen for the first time: report it
  kStaleKnown,  // the same stale drop as already reported
};

/// Judges signoff drops against the start marker's time, remembering the stale one it saw.
class StaleJudge {
 public:
  explicit StaleJudge(FileTime start) : start_(start) {}

  /// A drop strictly older than the start is stale until its modification time changes.
  SignoffVerdict judge(FileTime drop_modified);

 private:
  FileTime start_;
  std::optional<FileTime> stale_seen_;
};

}  // namespace kiv
