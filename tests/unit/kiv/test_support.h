// Shared by kiv's unit tests: scratch directories, drop files and a look into a spool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/drops.h"

struct sqlite3;

namespace kiv_test {

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Writes a drop file with `body` and sets its modification time to `when`.
void write_drop(const std::filesystem::path& path, std::string_view body, kiv::FileTime when);

/// The file's bytes; fails the test when it cannot be read.
std::string read_text(const std::filesystem::path& path);

/// Number of non-overlapping occurrences of `needle` in `text`.
std::size_t count_of(std::string_view text, std::string_view needle);

/// One row of a spool's messages table.
struct SpoolRow {
  std::int64_t id = 0;
  std::string body;
  std::int64_t delivered = 0;
  std::string kind;
  std::string body_type;  // SQLite's typeof(body)
};

/// A direct connection to a spool file, independent of kiv's own code.
class SpoolProbe {
 public:
  explicit SpoolProbe(const std::filesystem::path& db_path);
  ~SpoolProbe();
  SpoolProbe(const SpoolProbe&) = delete;
  SpoolProbe& operator=(const SpoolProbe&) = delete;

  /// All rows by id; fails the test on an SQLite error.
  std::vector<SpoolRow> rows();
  /// Runs SQL with no parameters; fails the test on an SQLite error.
  void exec(const std::string& sql);
  /// Runs SQL with no parameters and returns SQLite's primary result code.
  int try_exec(const std::string& sql);

 private:
  struct Closer {
    void operator()(sqlite3* db) const noexcept;
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace kiv_test
