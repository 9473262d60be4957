/*
 * Checks the Markdown live context built from pending commune and signoff drops, the atomic write
 * that saves it, and the psyche download run that prints and saves it. A table of drop lists pins
 * the exact rendered text, including the empty case and the repair of bad UTF-8 bytes. The file
 * tests each work in a fresh temporary directory, and drop files get fixed modification times
 * through write_drop so that the header times come out exact.
 */
#include "kiv/pending.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/utf8.h"
#include "kiv/context_file.h"
#include "kiv/errors.h"
#include "kiv/psyche_download.h"
#include "platform/os.h"
#include "test_support.h"

namespace kiv {
namespace {

using kiv_test::read_text;
using kiv_test::write_drop;
constexpr const char* kId = "scan1-1-2";
// The headers print these times in UTC with nine fractional digits, so the extra 5 ms of the
// signoff time appears as .005000000.
const FileTime kCommuneTime{std::chrono::seconds(1797307355)};
const FileTime kSignoffTime{std::chrono::seconds(1797307356) + std::chrono::milliseconds(5)};

Drop make_drop(DropKind kind, std::string body, FileTime when) {
  return Drop{kind, {}, std::move(body), when};
}

struct ContextCase {
  const char* name;
  std::vector<Drop> drops;
  std::string expected;
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const ContextCase& row, std::ostream* os) { *os << row.name; }

class LiveContextTest : public testing::TestWithParam<ContextCase> {};

TEST_P(LiveContextTest, RendersHeadersAndBodiesInOrder) {
  const std::string text = render_live_context(kId, GetParam().drops);
  EXPECT_EQ(text, GetParam().expected);
  EXPECT_TRUE(common::is_valid_utf8(text));
}

// With no drops the text is the header and a nothing-pending line; an empty body still gets its
// section, which then ends in three newlines. In the lossy case the literal is split after \xFF
// because a hex escape would otherwise take in the following b; each bad byte becomes one
// replacement character, so one follows a and three follow b.
INSTANTIATE_TEST_SUITE_P(
    Drops, LiveContextTest,
    testing::Values(
        ContextCase{
            "none",
            {},
            "# Live context for scan1-1-2\n\nNothing pending: no commune or signoff drop.\n"},
        ContextCase{
            "both",
            {make_drop(DropKind::kCommune, "please rebase", kCommuneTime),
             make_drop(DropKind::kSignoff, "all done", kSignoffTime)},
            "# Live context for scan1-1-2\n"
            "\n## Pending Commune (written 2026-12-15T04:02:35.000000000Z)\n\nplease rebase\n"
            "\n## Pending Signoff (written 2026-12-15T04:02:36.005000000Z)\n\nall done\n"},
        ContextCase{"signoff_only",
                    {make_drop(DropKind::kSignoff, "", kSignoffTime)},
                    "# Live context for scan1-1-2\n"
                    "\n## Pending Signoff (written 2026-12-15T04:02:36.005000000Z)\n\n\n"},
        ContextCase{"lossy_body",
                    {make_drop(DropKind::kCommune,
                               "a\xFF"
                               "b\xED\xA0\x80",
                               kCommuneTime)},
                    "# Live context for scan1-1-2\n"
                    "\n## Pending Commune (written 2026-12-15T04:02:35.000000000Z)\n\n"
                    "a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"}),
    [](const testing::TestParamInfo<ContextCase>& param_info) {
      // Test names come from the row names, so each must stay distinct and made only of letters,
      // digits and underscores.
      return std::string(param_info.param.name);
    });

TEST(AtomicWriteTest, CreatesDirectoriesAndReplacesWholly) {
  kiv_test::TempDir dir;
  const auto target = dir.path() / "a" / "b" / "live_context.md";
  // The directories a and b do not exist yet, so the first write has to create them.
  write_file_atomically(target, "first");
  EXPECT_EQ(read_text(target), "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(read_text(target), "second, longer");
  // A single entry in the directory means no temporary file was left beside the target.
  EXPECT_EQ(platform::list_directory(target.parent_path()).size(), 1u) << "temporary file left";
}

TEST(AtomicWriteTest, FailsWhenTheDirectoryCannotBeMade) {
  kiv_test::TempDir dir;
  // A regular file stands where a parent directory is needed, so making the directories fails and
  // must surface as KivError.
  ASSERT_TRUE(platform::write_file(dir.path() / "file", "x").ok());
  EXPECT_THROW(write_file_atomically(dir.path() / "file" / "live_context.md", "y"), KivError);
}

TEST(PsycheDownloadTest, PrintsAndSavesTheSameTextAndLeavesDrops) {
  kiv_test::TempDir home;
  const auto cwd = home.path() / "work";
  const auto drops = drop_dir(cwd);
  ASSERT_TRUE(platform::create_directories(drops).ok());
  // The signoff file is written before the commune file, so the commune-before-signoff order
  // checked below is not just the order of writing.
  write_drop(drop_path(drops, kId, DropKind::kSignoff), "sign", kSignoffTime);
  write_drop(drop_path(drops, kId, DropKind::kCommune), "talk", kCommuneTime);

  CapturedOutput output;
  const auto vrk_home = home.path() / ".vrk";  // does not exist yet
  // The run has to create the context file's directories under the missing home and still exit
  // with kExitOk.
  EXPECT_EQ(run_psyche_download(kId, cwd, vrk_home, output), kExitOk);
  const std::string& text = output.out_text();
  const auto commune = text.find("## Pending Commune (written 2026-12-15T04:02:35.000000000Z)");
  const auto signoff = text.find("## Pending Signoff (written 2026-12-15T04:02:36.005000000Z)");
  ASSERT_NE(commune, std::string::npos) << text;
  ASSERT_NE(signoff, std::string::npos) << text;
  EXPECT_LT(commune, signoff);
  EXPECT_EQ(read_text(agent_paths(vrk_home, kId).context_file), text);
  // Both drops keep their bodies and the commune drop keeps its modification time, so the download
  // only reads them.
  EXPECT_EQ(read_text(drop_path(drops, kId, DropKind::kCommune)), "talk");
  EXPECT_EQ(read_text(drop_path(drops, kId, DropKind::kSignoff)), "sign");
  EXPECT_EQ(platform::modification_time(drop_path(drops, kId, DropKind::kCommune)), kCommuneTime);
}

}  // namespace
}  // namespace kiv
