/*
 * Records when the listener started, as the file system timed its marker, and classifies signoff
 * drop times against that start, remembering the first stale time.
 */
#include "kiv/stale.h"

#include <string>

#include "kiv/errors.h"
#include "platform/os.h"

namespace kiv {

FileTime mark_listener_start(const std::filesystem::path& marker) {
  // Non-empty content: some file systems leave the time alone when nothing is written.
  const std::string content = "listener " + std::to_string(platform::current_process_id()) + "\n";
  if (auto written = platform::write_file(marker, content); !written.ok()) {
    throw KivError("cannot write the start marker " + platform::path_text(marker) + ": " +
                   platform::debug_string(written.error()));
  }
  const auto time = platform::modification_time(marker);
  if (!time) throw KivError("cannot read the time of " + platform::path_text(marker));
  return *time;
}

SignoffVerdict StaleJudge::judge(FileTime drop_modified) {
  if (drop_modified >= start_) return SignoffVerdict::kFresh;
  if (!stale_seen_) {
    stale_seen_ = drop_modified;
    return SignoffVerdict::kStaleNew;
  }
  // With start 10, a drop at 8 gives kStaleNew, then 8 again gives kStaleKnown, but 9 gives
  // kFresh: only the first stale time is kept.
  return *stale_seen_ == drop_modified ? SignoffVerdict::kStaleKnown : SignoffVerdict::kFresh;
}

}  // namespace kiv
