/*
 * Implements the kiv test helpers: scratch directories removed on destruction, drop files with
 * exact modification times, and SpoolProbe, a raw SQLite connection for reading rows and running
 * SQL beside kiv's own code. Problems become gtest failures rather than exceptions, and the
 * helpers return empty values so a test can go on.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

#include "platform/os.h"

namespace kiv_test {

TempDir::TempDir() {
  std::random_device random;
  // Up to 100 names made of the process id and a random number are tried; the first directory
  // created is kept.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        platform::temp_directory().value() / ("kiv-unit-" + std::to_string(platform::current_process_id()) +
                                      "-" + std::to_string(random()));
    if (platform::create_private_directory(candidate).ok()) {
      path_ = candidate;
      return;
    }
  }
  // After 100 failures path_ stays empty, so path() returns an empty path and the destructor
  // removes nothing.
  ADD_FAILURE() << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  if (!path_.empty()) platform::remove_tree(path_);
}

void write_drop(const std::filesystem::path& path, std::string_view body, kiv::FileTime when) {
  // An ASSERT in a void helper returns only from the helper, so the calling test keeps running
  // after the recorded failure.
  ASSERT_TRUE(platform::write_file(path, body).ok()) << path;
  const auto set = platform::set_modification_time(path, when);
  ASSERT_TRUE(set.ok() && set.value()) << path;
  // Reading the time back confirms the filesystem stored it exactly, so tests can compare rendered
  // and stored times with the value given.
  ASSERT_EQ(platform::modification_time(path), when) << path;
}

std::string read_text(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  EXPECT_TRUE(bytes.ok()) << path;
  return bytes.ok() ? bytes.value() : std::string();
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  // Searching on from the end of each match keeps matches from overlapping: aa occurs twice in
  // aaaa.
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void SpoolProbe::Closer::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

SpoolProbe::SpoolProbe(const std::filesystem::path& db_path) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(platform::path_text(db_path).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(raw);
  EXPECT_EQ(rc, SQLITE_OK) << db_path;
}

SpoolProbe::~SpoolProbe() = default;

std::vector<SpoolRow> SpoolProbe::rows() {
  std::vector<SpoolRow> rows;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(
      db_.get(), "SELECT id, body, delivered, kind, typeof(body) FROM messages ORDER BY id", -1,
      &raw, nullptr);
  // The statement is finalized on every return path, including the early one below.
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db_.get());
  if (rc != SQLITE_OK) return rows;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    SpoolRow row;
    row.id = sqlite3_column_int64(raw, 0);
    row.body = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
    row.delivered = sqlite3_column_int64(raw, 2);
    row.kind = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
    row.body_type = reinterpret_cast<const char*>(sqlite3_column_text(raw, 4));
    rows.push_back(std::move(row));
  }
  return rows;
}

void SpoolProbe::exec(const std::string& sql) {
  char* raw = nullptr;
  // sqlite3_exec runs each statement in the text, so a whole schema script can be passed at once.
  const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &raw);
  const std::unique_ptr<char, void (*)(void*)> message(raw, sqlite3_free);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message.get() : "");
}

int SpoolProbe::try_exec(const std::string& sql) {
  // Masking the low byte turns an extended code, such as a unique-constraint failure, into its
  // primary code.
  return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) & 0xFF;
}

}  // namespace kiv_test
