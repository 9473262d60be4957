// An agent's spool: an SQLite database whose `messages` table holds the events for the agent,
// each row undelivered (delivered = 0) until a reader takes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kiv/drops.h"

struct sqlite3;

namespace kiv {

/// One event ready to be stored. Its kind, body and source drop's time identify the drop, so a
/// drop that was recorded but not removed (a crash in between) is not recorded again.
struct SpoolEvent {
  DropKind kind = DropKind::kCommune;
  std::string body;  // valid UTF-8
  std::int64_t source_written_ns = 0;
};

/// The event that records `drop` for `agent_id`.
SpoolEvent event_for_drop(const Drop& drop, std::string_view agent_id);

/// An open spool.
class Spool {
 public:
  enum class RecordResult { kRecorded, kAlreadyRecorded };

  /// Opens the spool. With `setup`, first creates the missing directories, the file and the
  /// schema (safe to repeat); without it, a missing spool is a KivError suggesting --setup. A
  /// spool written by an earlier kiv (a digest column per drop) is brought to the current form.
  static Spool open(const std::filesystem::path& db_path, bool setup);

  /// Stores the event in one transaction; an event of the same kind, time and body as a stored
  /// one is skipped. Throws KivError when the database refuses.
  RecordResult record(const SpoolEvent& event);

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  Spool(std::filesystem::path path, std::unique_ptr<sqlite3, Closer> db)
      : path_(std::move(path)), db_(std::move(db)) {}

  std::filesystem::path path_;
  std::unique_ptr<sqlite3, Closer> db_;
};

/// What became of a consumed drop.
struct Consumption {
  Spool::RecordResult record;
  RemoveResult removal;
};

/// Records the drop's event and, only once that is committed, removes the drop (if unchanged).
Consumption consume_drop(Spool& spool, const Drop& drop, std::string_view agent_id);

}  // namespace kiv
