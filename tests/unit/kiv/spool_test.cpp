/*
 * Checks the SQLite spool that turns each consumed drop file into one undelivered messages row and
 * then removes the drop. Tests open it with Spool::open, where setup creates directories and
 * schema, feed drops written by the fixture's drop() helper to consume_drop, and inspect the
 * result through SpoolProbe, a connection of its own. They cover missing or tableless spools, a
 * failed insert that keeps the drop, refusal of a second row for the same drop across reopens, an
 * earlier digest-keyed spool whose rows and ids survive, and a drop rewritten between reading and
 * removal.
 */
#include "kiv/spool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "kiv/errors.h"
#include "platform/os.h"
#include "test_support.h"

namespace kiv {
namespace {

using kiv_test::count_of;
using kiv_test::SpoolProbe;
using kiv_test::write_drop;
constexpr const char* kId = "scan1-12345-1765770000123456789";
const FileTime kWritten{std::chrono::seconds(1797307355)};

// The table as kiv wrote it while it kept a SHA-256 digest of each drop in a column of its own.
constexpr const char* kEarlierSchema = R"sql(
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  body TEXT NOT NULL,
  delivered INTEGER NOT NULL DEFAULT 0,
  kind TEXT NOT NULL,
  source_digest TEXT NOT NULL UNIQUE,
  source_written_ns INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX messages_undelivered ON messages (delivered, id);
)sql";

// Quotes text as an SQL string literal by doubling each single quote, so recorded 'before' becomes
// 'recorded ''before'''.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class SpoolTest : public testing::Test {
 protected:
  std::filesystem::path db() const { return dir_.path() / "kivery" / "x-psyche" / "spool.db"; }

  // A spool in the earlier form holding the events of `drops` as rows 1, 2, ..., the first one
  // delivered, and a last row deleted again, so that the id sequence is ahead of the rows.
  void write_earlier_spool(const std::vector<Drop>& drops) {
    ASSERT_TRUE(platform::create_directories(db().parent_path()).ok());
    // SpoolProbe opens without create, so the file must exist first; SQLite takes an empty file as
    // an empty database.
    ASSERT_TRUE(platform::write_file(db(), "").ok());
    SpoolProbe probe(db());
    probe.exec(kEarlierSchema);
    int row = 0;
    for (const Drop& source : drops) {
      const SpoolEvent event = event_for_drop(source, kId);
      // Only the first row is marked delivered; each row's digest is 64 copies of one digit chosen
      // by its position, which keeps the UNIQUE column distinct for up to ten drops.
      probe.exec(
          "INSERT INTO messages (body, delivered, kind, source_digest, source_written_ns) "
          "VALUES (" +
          sql_text(event.body) + ", " + (row == 0 ? "1" : "0") + ", " +
          sql_text(kind_name(event.kind)) + ", " + sql_text(std::string(64, "0123456789"[row])) +
          ", " + std::to_string(event.source_written_ns) + ")");
      ++row;
    }
    // Inserting and deleting one more row advances the AUTOINCREMENT counter: with two drops the
    // next new id is 4, not 3.
    probe.exec(
        "INSERT INTO messages (body, kind, source_digest, source_written_ns) "
        "VALUES ('gone', 'commune', 'gone', 0)");
    probe.exec("DELETE FROM messages WHERE body = 'gone'");
  }
  std::filesystem::path drops() const { return dir_.path() / "claude"; }

  // Writes the drop file and reads it back as the listener would.
  Drop drop(DropKind kind, std::string_view body, FileTime when = kWritten) {
    EXPECT_TRUE(platform::create_directories(drops()).ok());
    write_drop(drop_path(drops(), kId, kind), body, when);
    auto read = read_drop(drops(), kId, kind);
    EXPECT_TRUE(read.has_value());
    // A failed read has already failed the test; an empty Drop lets the test run on.
    return read ? *read : Drop{};
  }

  kiv_test::TempDir dir_;
};

// Each of the first two opens sits in its own scope, so the spool is closed before it is set up
// again; the final open without setup shows the schema was kept.
TEST_F(SpoolTest, SetupCreatesDirectoriesAndSchemaAndCanRepeat) {
  { Spool::open(db(), true); }
  { Spool::open(db(), true); }
  Spool::open(db(), false);
  SpoolProbe probe(db());
  EXPECT_TRUE(probe.rows().empty());
}

TEST_F(SpoolTest, WithoutSetupAMissingSpoolIsAnErrorNamingThePath) {
  try {
    Spool::open(db(), false);
    FAIL() << "opened a spool that does not exist";
  } catch (const KivError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(platform::path_text(db())), std::string::npos) << message;
    EXPECT_NE(message.find("--setup"), std::string::npos) << message;
  }
  // The failed open must not leave a database file behind.
  EXPECT_FALSE(platform::path_exists(db()));
}

TEST_F(SpoolTest, WithoutSetupASpoolWithoutTheTableIsAnError) {
  ASSERT_TRUE(platform::create_directories(db().parent_path()).ok());
  ASSERT_TRUE(platform::write_file(db(), "").ok());  // an empty file is an empty database
  // Without setup the missing messages table is not created, so the open fails.
  EXPECT_THROW(Spool::open(db(), false), KivError);
}

TEST_F(SpoolTest, EachConsumedDropIsOneUndeliveredRowAndTheDropGoes) {
  Spool spool = Spool::open(db(), true);
  const Drop commune = drop(DropKind::kCommune, "look <here>");
  const Drop signoff = drop(DropKind::kSignoff, "done");
  const auto first = consume_drop(spool, commune, kId);
  const auto second = consume_drop(spool, signoff, kId);
  EXPECT_EQ(first.record, Spool::RecordResult::kRecorded);
  EXPECT_EQ(first.removal, RemoveResult::kRemoved);
  EXPECT_EQ(second.record, Spool::RecordResult::kRecorded);
  EXPECT_FALSE(platform::path_exists(commune.path));
  EXPECT_FALSE(platform::path_exists(signoff.path));

  const auto rows = SpoolProbe(db()).rows();
  ASSERT_EQ(rows.size(), 2u);
  const char* kinds[] = {"commune", "signoff"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].delivered, 0);
    EXPECT_EQ(rows[i].kind, kinds[i]);
    EXPECT_EQ(rows[i].body_type, "text");
    // Each body holds exactly one file_drop element naming its kind, and the text's angle brackets
    // are escaped as entities.
    EXPECT_EQ(count_of(rows[i].body, "type=\"file_drop\""), 1u);
    EXPECT_EQ(count_of(rows[i].body, "kind=\"" + std::string(kinds[i]) + "\""), 1u);
  }
  EXPECT_NE(rows[0].body.find("look &lt;here&gt;"), std::string::npos) << rows[0].body;
}

TEST_F(SpoolTest, InvalidUtf8IsStoredAsValidText) {
  Spool spool = Spool::open(db(), true);
  consume_drop(spool, drop(DropKind::kCommune, "bad \xFF byte"), kId);
  const auto rows = SpoolProbe(db()).rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body_type, "text");
  // The invalid byte becomes one replacement character and typeof(body) stays text rather than
  // blob.
  EXPECT_NE(rows[0].body.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST_F(SpoolTest, ADropStaysWhenItsEventCannotBeCommitted) {
  Spool spool = Spool::open(db(), true);
  // The trigger aborts every insert into messages, so recording fails, consume_drop throws and the
  // file must stay untouched.
  SpoolProbe(db()).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const Drop commune = drop(DropKind::kCommune, "keep me");
  EXPECT_THROW(consume_drop(spool, commune, kId), KivError);
  EXPECT_EQ(kiv_test::read_text(commune.path), "keep me");
  EXPECT_TRUE(SpoolProbe(db()).rows().empty());
}

TEST_F(SpoolTest, ADropRecordedButNotRemovedIsNotRecordedAgain) {
  Spool spool = Spool::open(db(), true);
  ASSERT_EQ(consume_drop(spool, drop(DropKind::kCommune, "once"), kId).record,
            Spool::RecordResult::kRecorded);
  // The state a crash between commit and removal leaves: the same drop, still there.
  const Drop again = drop(DropKind::kCommune, "once");
  // Reopening without setup shows that the refusal comes from what is stored, not from state held
  // by the first Spool.
  Spool reopened = Spool::open(db(), false);
  const auto rerun = consume_drop(reopened, again, kId);
  // The row found already stored is not added again, yet the file is still removed.
  EXPECT_EQ(rerun.record, Spool::RecordResult::kAlreadyRecorded);
  EXPECT_EQ(rerun.removal, RemoveResult::kRemoved);
  EXPECT_EQ(SpoolProbe(db()).rows().size(), 1u);
}

TEST_F(SpoolTest, TheDatabaseItselfRefusesASecondRowForTheSameDrop) {
  Spool spool = Spool::open(db(), true);
  consume_drop(spool, drop(DropKind::kCommune, "once"), kId);
  SpoolProbe probe(db());
  // Copying the stored row with the same kind and written time breaks a constraint; try_exec keeps
  // only the primary code, so an extended constraint code still equals SQLITE_CONSTRAINT.
  EXPECT_EQ(probe.try_exec("INSERT INTO messages (body, kind, source_written_ns) "
                           "SELECT body, kind, source_written_ns FROM messages"),
            SQLITE_CONSTRAINT);
  // The same copy with the written time one unit later is accepted, so that time is part of what
  // must differ between rows.
  EXPECT_EQ(probe.try_exec("INSERT INTO messages (body, kind, source_written_ns) "
                           "SELECT body, kind, source_written_ns + 1 FROM messages"),
            SQLITE_OK);
}

// A spool written by an earlier kiv opens, with or without --setup, keeps its rows and ids, and
// refuses both the drops it recorded and the new ones a second time.
TEST_F(SpoolTest, ASpoolOfTheEarlierFormOpensAndRefusesDuplicates) {
  // Each pass removes the spool directory and rebuilds the earlier form, with recorded as
  // delivered row 1 and the signoff as row 2.
  for (const bool setup : {false, true}) {
    SCOPED_TRACE(setup ? "with --setup" : "without --setup");
    std::filesystem::remove_all(db().parent_path());
    const Drop recorded = drop(DropKind::kCommune, "recorded 'before'");
    const Drop signoff = drop(DropKind::kSignoff, "bye", kWritten + std::chrono::seconds(2));
    write_earlier_spool({recorded, signoff});

    Spool spool = Spool::open(db(), setup);
    const Drop fresh = drop(DropKind::kCommune, "new", kWritten + std::chrono::seconds(1));
    EXPECT_EQ(consume_drop(spool, fresh, kId).record, Spool::RecordResult::kRecorded);
    EXPECT_EQ(consume_drop(spool, recorded, kId).record, Spool::RecordResult::kAlreadyRecorded);
    EXPECT_EQ(consume_drop(spool, signoff, kId).record, Spool::RecordResult::kAlreadyRecorded);
    // drop() writes the file again with the same text and time, the state a crash leaves, and the
    // reopened spool must still refuse it.
    const Drop again = drop(DropKind::kCommune, "new", kWritten + std::chrono::seconds(1));
    Spool reopened = Spool::open(db(), false);
    EXPECT_EQ(consume_drop(reopened, again, kId).record, Spool::RecordResult::kAlreadyRecorded);

    const auto rows = SpoolProbe(db()).rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].delivered, 1);
    EXPECT_EQ(rows[0].body, event_for_drop(recorded, kId).body);
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(rows[1].kind, "signoff");
    EXPECT_EQ(rows[2].id, 4);  // not 3, which the earlier spool had used already
    EXPECT_EQ(rows[2].delivered, 0);
  }
}

TEST_F(SpoolTest, TheSameTextWrittenAgainLaterIsANewEvent) {
  Spool spool = Spool::open(db(), true);
  // The later write of the same text and the same text as a signoff each count as new, so time and
  // kind both tell events apart.
  consume_drop(spool, drop(DropKind::kCommune, "ping"), kId);
  consume_drop(spool, drop(DropKind::kCommune, "ping", kWritten + std::chrono::seconds(1)), kId);
  consume_drop(spool, drop(DropKind::kSignoff, "ping"), kId);
  EXPECT_EQ(SpoolProbe(db()).rows().size(), 3u);
}

TEST_F(SpoolTest, ADropRewrittenAfterReadingIsLeftInPlace) {
  Spool spool = Spool::open(db(), true);
  const Drop first = drop(DropKind::kCommune, "first");
  // The file now has other text and a later time than the Drop being consumed; that Drop is still
  // recorded, but removal reports kChanged and keeps the new file.
  write_drop(first.path, "second", kWritten + std::chrono::seconds(1));
  const auto result = consume_drop(spool, first, kId);
  EXPECT_EQ(result.record, Spool::RecordResult::kRecorded);
  EXPECT_EQ(result.removal, RemoveResult::kChanged);
  EXPECT_EQ(kiv_test::read_text(first.path), "second");
}

}  // namespace
}  // namespace kiv
