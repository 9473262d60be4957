#include "kiv/spool.h"

#include <sqlite3.h>

#include <limits>
#include <string>

#include "kiv/errors.h"
#include "kiv/event_body.h"
#include "kiv/time_text.h"
#include "platform/os.h"

namespace kiv {
namespace {

// SQLite takes a file name as the system's own bytes on POSIX and as UTF-8 on Windows; a lossy
// text form would open another file.
std::string sqlite_file_name(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string name = path.u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
#else
  return path.string();
#endif
}

constexpr int kBusyTimeoutMs = 5000;

// A drop is known by its kind, its modification time and its text; the event recorded for it holds
// all three, and a unique index over them lets SQLite itself refuse a drop recorded before.
constexpr std::string_view kColumns = R"sql(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  body TEXT NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL,
  source_written_ns INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
)sql";
constexpr std::string_view kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS messages_undelivered ON messages (delivered, id);
CREATE UNIQUE INDEX IF NOT EXISTS messages_source ON messages (kind, source_written_ns, body);
)sql";

std::string schema_sql() {
  return "CREATE TABLE IF NOT EXISTS messages (" + std::string(kColumns) + ");" +
         std::string(kIndexes);
}

// Spools written before kept a hex digest of each drop in a column of its own. The table is
// rebuilt without it, keeping every row with its id, and the id sequence, so that no id is used
// twice. Of rows whose kind, time and text are equal (drops that differed only in bytes the text
// shows as U+FFFD) the first is kept, since the index now refuses the others.
constexpr const char* kHasDigestColumn =
    "SELECT 1 FROM pragma_table_info('messages') WHERE name = 'source_digest'";

std::string without_digest_sql() {
  return "CREATE TABLE messages_rebuilt (" + std::string(kColumns) + ");" + R"sql(
CREATE UNIQUE INDEX messages_source ON messages_rebuilt (kind, source_written_ns, body);
INSERT OR IGNORE INTO messages_rebuilt (id, body, delivered, kind, source_written_ns, created_at)
  SELECT id, body, delivered, kind, source_written_ns, created_at FROM messages ORDER BY id;
DELETE FROM sqlite_sequence WHERE name = 'messages_rebuilt';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'messages_rebuilt', seq FROM sqlite_sequence WHERE name = 'messages';
DROP TABLE messages;
ALTER TABLE messages_rebuilt RENAME TO messages;
)sql" + std::string(kIndexes);
}

constexpr const char* kInsert =
    "INSERT INTO messages (body, kind, source_written_ns) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (kind, source_written_ns, body) DO NOTHING";

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

struct SqliteFree {
  void operator()(char* text) const noexcept { sqlite3_free(text); }
};

[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& path, const std::string& what) {
  throw KivError(what + " (" + platform::path_text(path) +
                 "): " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

void exec(sqlite3* db, const std::filesystem::path& path, const char* sql,
          const std::string& what) {
  char* raw_message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &raw_message);
  const std::unique_ptr<char, SqliteFree> message(raw_message);
  if (rc != SQLITE_OK) {
    throw KivError(what + " (" + platform::path_text(path) +
                   "): " + (message ? message.get() : sqlite3_errstr(rc)));
  }
}

// Rolls back unless committed, so an error or exception leaves no half-written event.
class Transaction {
 public:
  Transaction(sqlite3* db, const std::filesystem::path& path) : db_(db), path_(path) {
    exec(db_, path_, "BEGIN IMMEDIATE", "cannot start a transaction on the spool");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, path_, "COMMIT", "cannot commit to the spool");
    committed_ = true;
  }

 private:
  sqlite3* db_;
  const std::filesystem::path& path_;
  bool committed_ = false;
};

bool has_digest_column(sqlite3* db, const std::filesystem::path& path) {
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, kHasDigestColumn, -1, &raw, nullptr);
  const Statement statement(raw);
  if (prepared != SQLITE_OK) fail(db, path, "cannot read the spool's tables");
  const int stepped = sqlite3_step(raw);
  if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
    fail(db, path, "cannot read the spool's tables");
  return stepped == SQLITE_ROW;
}

}  // namespace

void Spool::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

SpoolEvent event_for_drop(const Drop& drop, std::string_view agent_id) {
  return SpoolEvent{drop.kind, render_event_body(drop.kind, agent_id, drop.modified, drop.body),
                    unix_nanos(drop.modified)};
}

Spool Spool::open(const std::filesystem::path& db_path, bool setup) {
  if (setup) {
    if (auto made = platform::create_directories(db_path.parent_path()); !made.ok()) {
      throw KivError("cannot create " + platform::path_text(db_path.parent_path()) + ": " +
                     platform::debug_string(made.error()));
    }
  } else if (!platform::path_exists(db_path)) {
    throw KivError("no spool at " + platform::path_text(db_path) +
                   "; run `kiv poll <agent id> listen --setup` to create it");
  }
  const int flags = SQLITE_OPEN_READWRITE | (setup ? SQLITE_OPEN_CREATE : 0);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(sqlite_file_name(db_path).c_str(), &raw, flags, nullptr);
  std::unique_ptr<sqlite3, Closer> db(raw);
  if (rc != SQLITE_OK) fail(db.get(), db_path, "cannot open the spool");
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // A spool of the earlier form is brought to this one whether or not --setup was given.
  if (const bool earlier = has_digest_column(db.get(), db_path); setup || earlier) {
    Transaction transaction(db.get(), db_path);
    if (earlier && has_digest_column(db.get(), db_path)) {
      exec(db.get(), db_path, without_digest_sql().c_str(), "cannot update the spool's tables");
    }
    exec(db.get(), db_path, schema_sql().c_str(), "cannot create the spool's tables");
    transaction.commit();
  }
  // Preparing the insert checks that the schema has what kiv writes.
  sqlite3_stmt* raw_statement = nullptr;
  const int prepared = sqlite3_prepare_v2(db.get(), kInsert, -1, &raw_statement, nullptr);
  const Statement probe(raw_statement);
  if (prepared != SQLITE_OK) {
    throw KivError("the spool at " + platform::path_text(db_path) +
                   " has no usable messages table (" + sqlite3_errmsg(db.get()) +
                   "); run `kiv poll <agent id> listen --setup` to create it");
  }
  return Spool(db_path, std::move(db));
}

Spool::RecordResult Spool::record(const SpoolEvent& event) {
  if (event.body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw KivError("the event is too large for the spool (" + platform::path_text(path_) + ")");
  }
  sqlite3* db = db_.get();
  Transaction transaction(db, path_);
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, kInsert, -1, &raw, nullptr);
  const Statement statement(raw);
  if (prepared != SQLITE_OK) fail(db, path_, "cannot prepare the spool insert");
  const std::string_view kind = kind_name(event.kind);
  if (sqlite3_bind_text(raw, 1, event.body.data(), static_cast<int>(event.body.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(raw, 2, kind.data(), static_cast<int>(kind.size()), SQLITE_TRANSIENT) !=
          SQLITE_OK ||
      sqlite3_bind_int64(raw, 3, event.source_written_ns) != SQLITE_OK) {
    fail(db, path_, "cannot bind the spool event");
  }
  if (sqlite3_step(raw) != SQLITE_DONE) fail(db, path_, "cannot store the event in the spool");
  const bool inserted = sqlite3_changes(db) == 1;
  transaction.commit();
  return inserted ? RecordResult::kRecorded : RecordResult::kAlreadyRecorded;
}

Consumption consume_drop(Spool& spool, const Drop& drop, std::string_view agent_id) {
  const auto record = spool.record(event_for_drop(drop, agent_id));
  return Consumption{record, remove_drop_if_unchanged(drop)};
}

}  // namespace kiv
