/*
 * Exercises read_drop, which looks up the drop file for an agent id and kind in a directory and
 * returns its body and modification time, or nothing. Each test gets a fresh temporary directory,
 * and SetUp creates its ".claude" subdirectory before any drop is written. Only a regular file up
 * to kMaxDropBytes counts, so a link, a directory, an oversized file and a pipe all read as
 * absent.
 */
#include "kiv/drops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os.h"
#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kiv {
namespace {

namespace fs = std::filesystem;
constexpr const char* kId = "psdl-1-2";
// A fixed time is stamped on the written file so that modified can be compared exactly.
const FileTime kWritten{std::chrono::seconds(1797307355)};

class ReadDropTest : public testing::Test {
 protected:
  fs::path dir() const { return dir_.path() / ".claude"; }
  fs::path commune() const { return drop_path(dir(), kId, DropKind::kCommune); }
  void SetUp() override { ASSERT_TRUE(platform::create_directories(dir()).ok()); }

  kiv_test::TempDir dir_;
};

TEST_F(ReadDropTest, APlainFileIsADrop) {
  kiv_test::write_drop(commune(), "delta content", kWritten);
  const auto drop = read_drop(dir(), kId, DropKind::kCommune);
  ASSERT_TRUE(drop.has_value());
  EXPECT_EQ(drop->body, "delta content");
  EXPECT_EQ(drop->modified, kWritten);
  // Each kind has its own path, so a commune file does not satisfy a signoff read.
  EXPECT_FALSE(read_drop(dir(), kId, DropKind::kSignoff).has_value());
}

TEST_F(ReadDropTest, ALinkIsNotFollowed) {
  const fs::path secret = dir_.path() / "secret.txt";
  ASSERT_TRUE(platform::write_file(secret, "not for the spool").ok());
  std::error_code ec;
  fs::create_symlink(secret, commune(), ec);
  // Where the platform refuses to create the link, the test is skipped rather than failed.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_FALSE(read_drop(dir(), kId, DropKind::kCommune).has_value());
}

TEST_F(ReadDropTest, ADirectoryOrAnOversizedFileIsNotADrop) {
  ASSERT_TRUE(platform::create_directories(commune()).ok());
  EXPECT_FALSE(read_drop(dir(), kId, DropKind::kCommune).has_value());

  const fs::path signoff = drop_path(dir(), kId, DropKind::kSignoff);
  // One byte over the limit is refused, and exactly the limit is accepted.
  kiv_test::write_drop(signoff, std::string(kMaxDropBytes + 1, 'x'), kWritten);
  EXPECT_FALSE(read_drop(dir(), kId, DropKind::kSignoff).has_value());
  kiv_test::write_drop(signoff, std::string(kMaxDropBytes, 'x'), kWritten);
  EXPECT_TRUE(read_drop(dir(), kId, DropKind::kSignoff).has_value());
}

#ifndef _WIN32
// Opening a pipe for reading would block until a writer comes: the listener would hang.
TEST_F(ReadDropTest, APipeIsNotOpened) {
  ASSERT_EQ(::mkfifo(commune().c_str(), 0600), 0);
  EXPECT_FALSE(read_drop(dir(), kId, DropKind::kCommune).has_value());
}
#endif

}  // namespace
}  // namespace kiv
