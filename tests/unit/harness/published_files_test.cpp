// The files the harness writes for others (the JUnit file, shard status files, the premature-exit
// marker): what the path names stays what it is, and a report that cannot be written is refused
// before any case runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"

#include "run_capture.h"
#include "sample_catalogue.h"
#include "temp_dir.h"

namespace harness_test {
namespace {

namespace fs = std::filesystem;

std::string junit_document() {
  return run_captured(passing_catalogue(), {"--format", "junit", "--deterministic", "alpha"}).out;
}

Captured run_with_junit(const fs::path& target, const harness::Environment& environment = {}) {
  return run_captured(passing_catalogue(),
                      {"--junit", platform::path_text(target), "--deterministic", "-q", "alpha"},
                      environment);
}

TEST(PublishedFiles, UnwritableJunitTargetIsRefusedBeforeAnyCaseRuns) {
  const fixture_test::TempDir dir;
  for (const fs::path& target : {dir.path() / "missing" / "r.xml", dir.path()}) {
    SCOPED_TRACE(platform::path_text(target));
    const Captured refused = run_with_junit(target);
    EXPECT_EQ(refused.status, 101);
    EXPECT_EQ(refused.out, "") << "no case runs";
    EXPECT_EQ(refused.err.rfind("error: cannot write the JUnit report to ", 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << "one line: " << refused.err;
  }
  EXPECT_EQ(platform::list_directory(dir.path()).size(), 0u) << "the check leaves nothing";
}

// Two outputs named by one file would leave only the second: refused before any case runs,
// however the two names are spelt.
TEST(PublishedFiles, OneFileForTwoOutputsIsRefusedBeforeAnyCaseRuns) {
  const fixture_test::TempDir dir;
  const fs::path file = dir.path() / "out";
  ASSERT_TRUE(platform::create_directories(dir.path() / "sub").ok());
  const std::string text = platform::path_text(file);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> xml_output_file;
    bool linked = false;
  };
  const std::vector<Row> rows = {
      {"one path twice", {"--junit", text, "--trace", text}, std::nullopt},
      {"a detour through ..",
       {"--junit", platform::path_text(dir.path() / "sub" / ".." / "out"), "--trace", text},
       std::nullopt},
      {"XML_OUTPUT_FILE and --trace", {"--trace", text}, text},
#ifndef _WIN32
      {"a link to the other",
       {"--junit", platform::path_text(dir.path() / "link"), "--trace", text},
       std::nullopt,
       true},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.linked) {
      ASSERT_TRUE(platform::write_file(file, "").ok());
      fs::create_symlink(file, dir.path() / "link");
    }
    harness::Environment environment;
    environment.xml_output_file = row.xml_output_file;
    std::vector<std::string> args = row.args;
    for (const char* more : {"--deterministic", "-q", "alpha"}) args.emplace_back(more);
    const Captured refused = run_captured(passing_catalogue(), args, environment);
    EXPECT_EQ(refused.status, 101);
    EXPECT_EQ(refused.out, "") << "no case runs";
    EXPECT_EQ(refused.err,
              "error: cannot write the JUnit report and the trace to one file: " + text + "\n");
    EXPECT_EQ(platform::path_exists(file), row.linked);
  }
  const fs::path other = dir.path() / "other";
  const Captured both = run_captured(
      passing_catalogue(),
      {"--junit", text, "--trace", platform::path_text(other), "--deterministic", "-q", "alpha"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(platform::path_exists(other));
}

#ifdef _WIN32
// NUL is a device: written in place, never renamed onto.
TEST(PublishedFiles, NulDeviceIsWrittenInPlace) {
  const Captured run = run_with_junit("NUL");
  EXPECT_EQ(run.status, 0) << run.err;
}
#else

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::string read_text(const fs::path& path) {
  const auto read = platform::read_file(path);
  return read.ok() ? read.value() : "<unreadable>";
}

// A regular file is replaced whole and keeps its permissions; nothing else is left beside it.
TEST(PublishedFiles, RegularFileIsReplacedKeepingItsMode) {
  const fixture_test::TempDir dir;
  const fs::path target = dir.path() / "report.xml";
  ASSERT_TRUE(platform::write_file(target, "old").ok());
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  EXPECT_EQ(run_with_junit(target).status, 0);
  EXPECT_EQ(read_text(target), junit_document());
  EXPECT_EQ(mode_of(target), S_IFREG | 0640);
  EXPECT_EQ(platform::list_directory(dir.path()).size(), 1u);
}

// A link is written through: its target gets the document, the link stays a link.
TEST(PublishedFiles, LinkIsWrittenThroughToItsTarget) {
  const fixture_test::TempDir dir;
  ASSERT_TRUE(platform::write_file(dir.path() / "real.xml", "keep").ok());
  const fs::path link = dir.path() / "link.xml";
  fs::create_symlink("real.xml", link);
  EXPECT_EQ(run_with_junit(link).status, 0);
  EXPECT_TRUE(S_ISLNK(mode_of(link)));
  EXPECT_EQ(read_text(dir.path() / "real.xml"), junit_document());
}

// A FIFO with a reader: the reader gets the document and the FIFO stays a FIFO.
TEST(PublishedFiles, FifoReaderGetsTheDocument) {
  const fixture_test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened without blocking before the run, so the writer finds a reader; the document fits in
  // the pipe's buffer and is read once the run is over, so no thread is needed.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run_with_junit(fifo).status, 0);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(got, junit_document());
  EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

// A link planted where the old fixed temporary name would be is never followed.
TEST(PublishedFiles, PlantedLinkAtATemporaryNameIsNotFollowed) {
  const fixture_test::TempDir dir;
  const fs::path victim = dir.path() / "victim.txt";
  ASSERT_TRUE(platform::write_file(victim, "precious data").ok());
  const fs::path target = dir.path() / "j.xml";
  const std::string pid = std::to_string(platform::current_process_id());
  for (const std::string& planted : {"j.xml.tmp-" + pid, ".j.xml.tmp-" + pid}) {
    fs::create_symlink(victim, dir.path() / planted);
  }
  EXPECT_EQ(run_with_junit(target).status, 0);
  EXPECT_EQ(read_text(victim), "precious data");
  EXPECT_EQ(read_text(target), junit_document());
  EXPECT_EQ(platform::list_directory(dir.path()).size(), 4u) << "victim, two links, report";
}

// A device node named as the JUnit file, a shard status file and the premature-exit marker
// stays a device (needs the right to make one: root, as CI runs).
TEST(PublishedFiles, DeviceStaysADevice) {
  const fixture_test::TempDir dir;
  const fs::path device = dir.path() / "null";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (errno " << errno << ")";
  }
  harness::Environment environment;
  environment.shard_status_file = platform::path_text(device);
  environment.premature_exit_file = platform::path_text(device);
  EXPECT_EQ(run_with_junit(device, environment).status, 0);
  EXPECT_TRUE(S_ISCHR(mode_of(device)));
  EXPECT_EQ(platform::list_directory(dir.path()).size(), 1u);
}

// A shard status file is touched, never emptied: Bazel asks only that it exist.
TEST(PublishedFiles, StatusFileKeepsItsContent) {
  const fixture_test::TempDir dir;
  const fs::path status = dir.path() / "status";
  ASSERT_TRUE(platform::write_file(status, "kept").ok());
  harness::Environment environment;
  environment.gtest_shard_status_file = platform::path_text(status);
  EXPECT_EQ(run_captured(passing_catalogue(), {"-q", "alpha"}, environment).status, 0);
  EXPECT_EQ(read_text(status), "kept");
}

#endif  // _WIN32

}  // namespace
}  // namespace harness_test
