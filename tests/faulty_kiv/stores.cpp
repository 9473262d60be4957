/*
 * Gives a faulty listener somewhere to record spool events: kiv's own spool, a spool at the wrong
 * path, nothing at all, a file or directory where the database should be, or an SQLite database
 * whose table or rows differ from what kiv expects. open_store picks one EventStore implementation
 * per StoreForm, and each one does its setup in its constructor, so a store that cannot be set up
 * throws kiv::KivError before any event is recorded. SqlStore keeps one connection open and runs
 * each statement through run, which binds a list of Value objects in order.
 */
#include "faulty_kiv/stores.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kiv/errors.h"
#include "platform/os.h"

namespace faulty_kiv {
namespace {

// A note among the events, with characters that the list form has to escape.
constexpr std::string_view kNote = "note:\tlistener started\nfor \"this\" agent\x01";

class SpoolStore final : public EventStore {
 public:
  explicit SpoolStore(kiv::Spool spool) : spool_(std::move(spool)) {}
  // The value that Spool::record returns is discarded, so a refused write is not reported from
  // here.
  void record(const kiv::SpoolEvent& event) override { (void)spool_.record(event); }

 private:
  kiv::Spool spool_;
};

// Records nothing; open_store returns it for kNone and for kDirectory, where a directory stands in
// place of spool.db.
class NullStore final : public EventStore {
 public:
  void record(const kiv::SpoolEvent&) override {}
};

// Creates the directory that will hold db_path, along with any missing ancestors; on failure
// throws kiv::KivError naming that directory and the platform error.
void create_parent(const std::filesystem::path& db_path) {
  if (auto made = platform::create_directories(db_path.parent_path()); !made.ok()) {
    throw kiv::KivError("cannot create " + platform::path_text(db_path.parent_path()) + ": " +
                        platform::debug_string(made.error()));
  }
}

// A spool.db that SQLite opens but that holds no usable messages table.
class FileStore final : public EventStore {
 public:
  // Makes the parent directory, then writes content as the whole file at db_path; the store keeps
  // no handle, so record has nothing to write to.
  FileStore(const std::filesystem::path& db_path, std::string_view content) {
    create_parent(db_path);
    if (auto written = platform::write_file(db_path, content); !written.ok()) {
      throw kiv::KivError("cannot write " + platform::path_text(db_path) + ": " +
                          platform::debug_string(written.error()));
    }
  }
  void record(const kiv::SpoolEvent&) override {}
};

// Deleters that let unique_ptr close the connection and finalize statements on every exit path,
// including the throws from fail.
struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// One value of a row to insert; nullopt stands for NULL.
struct Value {
  // type picks the field in use: bytes for kText and kBlob, integer for kInteger, and neither for
  // kNull, which is what a default-constructed Value holds.
  enum class Type { kText, kBlob, kInteger, kNull } type = Type::kNull;
  std::string bytes;
  std::int64_t integer = 0;
};

// Shorthands for building the Values that run binds; null() gives the default kNull value.
Value text(std::string bytes) { return {Value::Type::kText, std::move(bytes), 0}; }
Value blob(std::string bytes) { return {Value::Type::kBlob, std::move(bytes), 0}; }
Value integer(std::int64_t number) { return {Value::Type::kInteger, {}, number}; }
Value null() { return {}; }

// Returns the CREATE statement for form. Each named form departs from the messages(id, body,
// delivered) layout in one way, such as another table name, a missing column or a renamed one, and
// every other form gets the untyped layout. IF NOT EXISTS leaves a table that is already there
// untouched.
std::string_view schema_for(StoreForm form) {
  switch (form) {
    case StoreForm::kOtherTable:
      return "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, body TEXT, delivered "
             "INTEGER NOT NULL DEFAULT 0)";
    case StoreForm::kTableNamedMessage:
      return "CREATE TABLE IF NOT EXISTS message (id INTEGER PRIMARY KEY, body TEXT, delivered "
             "INTEGER NOT NULL DEFAULT 0)";
    case StoreForm::kNoDeliveredColumn:
      return "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, body TEXT)";
    case StoreForm::kBodyColumnRenamed:
      return "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, payload TEXT, "
             "delivered INTEGER)";
    case StoreForm::kNoIdColumn:
      return "CREATE TABLE IF NOT EXISTS messages (body TEXT, delivered INTEGER)";
    default:
      // Untyped columns keep blobs, NULLs and odd integers exactly as inserted.
      return "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY, body, delivered)";
  }
}

// Spools of another shape or with rows the suite must not take.
class SqlStore final : public EventStore {
 public:
  SqlStore(StoreForm form, const std::filesystem::path& db_path) : form_(form), path_(db_path) {
    create_parent(db_path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(platform::path_text(db_path).c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is kept before rc is checked: SQLite usually returns a connection even when
    // opening fails, fail needs it for sqlite3_errmsg, and the deleter then closes it. A null
    // handle is reported as out of memory.
    db_.reset(raw);
    if (rc != SQLITE_OK) fail("cannot open");
    // The schema goes in at construction, so each later record call finds its table already
    // present.
    run(std::string(schema_for(form)), {});
  }

  // Each form writes the event body in the shape that form stands for; the forms from kDelivered
  // on all use the untyped messages table and differ only in the values bound.
  void record(const kiv::SpoolEvent& event) override {
    const std::string& body = event.body;
    switch (form_) {
      case StoreForm::kOtherTable:
        run("INSERT INTO events (body) VALUES (?1)", {text(body)});
        break;
      case StoreForm::kTableNamedMessage:
        run("INSERT INTO message (body) VALUES (?1)", {text(body)});
        break;
      case StoreForm::kNoDeliveredColumn:
        run("INSERT INTO messages (body) VALUES (?1)", {text(body)});
        break;
      case StoreForm::kBodyColumnRenamed:
        run("INSERT INTO messages (payload, delivered) VALUES (?1, 0)", {text(body)});
        break;
      case StoreForm::kNoIdColumn:
        run("INSERT INTO messages (body, delivered) VALUES (?1, 0)", {text(body)});
        break;
      case StoreForm::kDelivered:
        insert(text(body), integer(1));
        break;
      case StoreForm::kDeliveredNull:
        insert(text(body), null());
        break;
      case StoreForm::kBlobBody:
        insert(blob(body), integer(0));
        break;
      case StoreForm::kBodyNotUtf8: {
        std::string broken = body;
        // Two bytes go right after the first '>' in the body; if the body has no '>', npos + 1
        // wraps to 0 and they go at the front.
        broken.insert(broken.find('>') + 1, "\xc3\x28");
        insert(text(std::move(broken)), integer(0));
        break;
      }
      case StoreForm::kNoteBeforeEvent:
        // The note row goes in first, so it takes the lower id and sits ahead of the event.
        insert(text(std::string(kNote)), integer(0));
        insert(text(body), integer(0));
        break;
      case StoreForm::kAmongOtherRows: {
        // Inserted out of id order; only the highest id is an undelivered text event.
        const std::int64_t base = next_base_;
        next_base_ += 10;
        insert_at(base + 5, text(body), integer(0));
        insert_at(base + 1, text(std::string(kNote)), integer(0));
        insert_at(base + 2, null(), integer(0));
        insert_at(base + 3, blob(body), integer(0));
        insert_at(base + 4, text(body), integer(1));
        insert_at(base + 6, text(body), null());
        break;
      }
      // Forms without a case of their own write no rows.
      default:
        break;
    }
  }

 private:
  // Leaves id out, so SQLite assigns the next rowid.
  void insert(Value body, Value delivered) {
    run("INSERT INTO messages (body, delivered) VALUES (?1, ?2)",
        {std::move(body), std::move(delivered)});
  }
  // Sets id explicitly; inserting an id that is already present fails the primary key, and run
  // then throws.
  void insert_at(std::int64_t id, Value body, Value delivered) {
    run("INSERT INTO messages (id, body, delivered) VALUES (?1, ?2, ?3)",
        {integer(id), std::move(body), std::move(delivered)});
  }

  // Prepares sql, binds values to ?1, ?2 and so on in list order, and steps once, expecting
  // SQLITE_DONE because only statements without result rows are run. Any failure throws through
  // fail, and the unique_ptr finalizes the statement on the way out.
  void run(const std::string& sql, std::initializer_list<Value> values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      fail("cannot prepare");
    }
    const std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(raw);
    int index = 1;
    for (const Value& value : values) {
      int rc = SQLITE_OK;
      const int size = static_cast<int>(value.bytes.size());
      switch (value.type) {
        case Value::Type::kText:
          // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound Value need not outlive the
          // call.
          rc = sqlite3_bind_text(raw, index, value.bytes.data(), size, SQLITE_TRANSIENT);
          break;
        case Value::Type::kBlob:
          rc = sqlite3_bind_blob(raw, index, value.bytes.data(), size, SQLITE_TRANSIENT);
          break;
        case Value::Type::kInteger:
          rc = sqlite3_bind_int64(raw, index, value.integer);
          break;
        case Value::Type::kNull:
          rc = sqlite3_bind_null(raw, index);
          break;
      }
      if (rc != SQLITE_OK) fail("cannot bind");
      ++index;
    }
    if (sqlite3_step(raw) != SQLITE_DONE) fail("cannot run");
  }

  // Builds messages like "cannot run (<path>): <SQLite message>", falling back to "out of memory"
  // when there is no connection to ask.
  [[noreturn]] void fail(const std::string& what) {
    throw kiv::KivError(what + " (" + platform::path_text(path_) +
                        "): " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
  }

  StoreForm form_;
  std::filesystem::path path_;
  std::unique_ptr<sqlite3, DbCloser> db_;
  // Base for the ids that kAmongOtherRows assigns; it advances by 10 per event, so the batches
  // never share an id.
  std::int64_t next_base_ = 10;
};

}  // namespace

bool creates_psyche_dir(StoreForm form) {
  return form != StoreForm::kNone && form != StoreForm::kMisplaced;
}

std::unique_ptr<EventStore> open_store(StoreForm form, const std::filesystem::path& db_path,
                                       bool setup) {
  switch (form) {
    case StoreForm::kSpool:
      return std::make_unique<SpoolStore>(kiv::Spool::open(db_path, setup));
    case StoreForm::kNone:
      return std::make_unique<NullStore>();
    case StoreForm::kMisplaced: {
      // <id>-psyche/spool.db becomes <id>/spool.db beside it.
      std::string name = platform::path_text(db_path.parent_path().filename());
      // Strips the last seven characters, the length of "-psyche", from the parent directory's
      // name.
      name.erase(name.size() - std::string_view("-psyche").size());
      const std::filesystem::path off =
          db_path.parent_path().parent_path() / platform::path_from_utf8(name) / "spool.db";
      return std::make_unique<SpoolStore>(kiv::Spool::open(off, setup));
    }
    case StoreForm::kNotADatabase:
      return std::make_unique<FileStore>(db_path, "spool: events are kept elsewhere\n");
    case StoreForm::kEmptyFile:
      return std::make_unique<FileStore>(db_path, "");
    // A directory occupies the path where spool.db belongs, so it cannot be opened as a file, and
    // events then go nowhere.
    case StoreForm::kDirectory:
      if (auto made = platform::create_directories(db_path); !made.ok()) {
        throw kiv::KivError("cannot create " + platform::path_text(db_path) + ": " +
                            platform::debug_string(made.error()));
      }
      return std::make_unique<NullStore>();
    // Every remaining form is a differently shaped SQLite spool.
    default:
      return std::make_unique<SqlStore>(form, db_path);
  }
}

}  // namespace faulty_kiv
