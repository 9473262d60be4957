// The suite's catalogue as its executable reports it: ten cases in name order, the four ignored
// ones with their reasons, and source positions that point at each case's name in the source.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "process/process.h"

namespace {

// Lines and columns are 1-based: the position test subtracts 1 before indexing.
struct Listed {
  std::string name;
  bool ignore = false;
  std::string reason;
  std::string source_path;
  std::size_t line = 0, start_col = 0, end_line = 0, end_col = 0;
};

process::RunResult run_suite(std::vector<std::string> args) {
  process::Command command{platform::path_from_utf8(SUITE_EXECUTABLE)};
  for (std::string& arg : args) command.arg(std::move(arg));
  // An empty KIV_EXECUTABLE makes the suite use its built-in kiv, whatever the test's own
  // environment holds.
  command.env("KIV_EXECUTABLE", "").timeout({60, 0});
  auto result = process::run_to_completion(command);
  EXPECT_TRUE(result.ok()) << platform::debug_string(result.error());
  return result.ok() ? std::move(result).value() : process::RunResult{};
}

// Reads one discovery line of the exact shape runners parse; nullopt for any other line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  bool literal(std::string_view text) {
    // A failure latches: once ok_ is false, every later call fails too. The assignment inside the
    // return both records the failure and yields false.
    if (!ok_ || !rest_.starts_with(text)) return ok_ = false;
    rest_.remove_prefix(text.size());
    return true;
  }
  // A JSON string without escapes, as the listing writes every value here.
  std::string quoted() {
    // Takes everything up to the next quote. Escapes are not decoded, so a value holding `\"`
    // would be cut short.
    if (!literal("\"")) return {};
    const std::size_t end = rest_.find('"');
    if (end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string text(rest_.substr(0, end));
    rest_.remove_prefix(end + 1);
    return text;
  }
  // Reads the longest run of decimal digits; for example "12, ..." gives 12 and leaves ", ...". No
  // digits at all marks the line bad.
  std::size_t number() {
    std::size_t digits = 0, value = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      value = value * 10 + static_cast<std::size_t>(rest_[digits++] - '0');
    }
    if (digits == 0) ok_ = false;
    rest_.remove_prefix(digits);
    return value;
  }
  // Anything other than `true` or `false` fails through literal.
  bool boolean() {
    if (rest_.starts_with("true")) return literal("true");
    literal("false");
    return false;
  }
  // The line must be consumed completely, so trailing text also rejects it.
  bool done() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// Expects the fields in this exact order and spacing. Because failures latch, a single check at
// the end is enough. Other event lines in the listing come back as nullopt.
std::optional<Listed> parse_discovered(std::string_view line) {
  LineReader in(line);
  Listed listed;
  in.literal(R"({ "type": "test", "event": "discovered", "name": )");
  listed.name = in.quoted();
  in.literal(R"(, "ignore": )");
  listed.ignore = in.boolean();
  in.literal(R"(, "ignore_message": )");
  listed.reason = in.quoted();
  in.literal(R"(, "source_path": )");
  listed.source_path = in.quoted();
  in.literal(R"(, "start_line": )");
  listed.line = in.number();
  in.literal(R"(, "start_col": )");
  listed.start_col = in.number();
  in.literal(R"(, "end_line": )");
  listed.end_line = in.number();
  in.literal(R"(, "end_col": )");
  listed.end_col = in.number();
  in.literal(" }");
  if (!in.done()) return std::nullopt;
  return listed;
}

// Keeps only the lines that parse as discovered tests and skips the rest of the output.
std::vector<Listed> list_json() {
  const process::RunResult result = run_suite({"--list", "--format", "json"});
  EXPECT_EQ(result.exit_code, 0);
  std::vector<Listed> listed;
  std::istringstream lines(result.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<Listed> entry = parse_discovered(line)) listed.push_back(std::move(*entry));
  }
  return listed;
}

// Keyed by case name, so iterating the map visits the ignored cases in name order.
const std::map<std::string, std::string> kIgnoreReasons = {
    {"wrapper_consume_happy_path",
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; tuple contract locked by "
     "Plan 02 file_drop_handler_tests (unit)"},
    {"wrapper_kind_validation_rejects_rogue_kind",
     "kind whitelist canonically covered by Plan 02 file_drop_handler_tests::H"},
    {"wrapper_path_validation_rejects_non_claude_dir",
     "path containment canonically covered by Plan 02 file_drop_handler_tests::G"},
    {"wrapper_retains_on_exit_nonzero",
     "HARNESS GAP: requires WrapperState test-double + stub claude bin; retain decision locked by "
     "Plan 02 unit tests"},
};

// Kept in name order because it is compared with names gathered in listing order.
const std::vector<std::string> kActive = {
    "listener_emits_init_stale_signoff_status_for_stale_file",
    "psyche_download_appends_both_pending_when_both_exist",
    "psyche_download_appends_pending_commune",
    "scan_emits_file_drop_event",
    "signoff_listener_exits_zero",
    "stale_signoff_md_does_not_kill_fresh_live_start",
};

TEST(Catalogue, TenCasesInNameOrderWithTheirIgnoreMarks) {
  const std::vector<Listed> listed = list_json();
  ASSERT_EQ(listed.size(), 10u);
  // Strictly increasing, so this also finds duplicates that would sort equal.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const Listed& a, const Listed& b) { return a.name < b.name; }));
  std::vector<std::string> active;
  for (const Listed& c : listed) {
    const auto reason = kIgnoreReasons.find(c.name);
    if (reason == kIgnoreReasons.end()) {
      EXPECT_FALSE(c.ignore) << c.name;
      EXPECT_EQ(c.reason, "") << c.name;
      active.push_back(c.name);
    } else {
      EXPECT_TRUE(c.ignore) << c.name;
      EXPECT_EQ(c.reason, reason->second) << c.name;
    }
  }
  EXPECT_EQ(active, kActive);
}

TEST(Catalogue, SourcePositionsPointAtTheCaseNames) {
  const auto source = platform::read_file(platform::path_from_utf8(
      std::string(PROJECT_SOURCE_DIR) + "/suite/file_drop_integration.cpp"));
  ASSERT_TRUE(source.ok());
  std::vector<std::string> lines;
  std::istringstream in(source.value());
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::vector<std::pair<std::size_t, std::string>> order;
  for (const Listed& c : list_json()) {
#ifdef _WIN32
    // The raw string holds a doubled backslash because quoted() does not unescape JSON.
    EXPECT_EQ(c.source_path, R"(suite\\file_drop_integration.cpp)");
#else
    EXPECT_EQ(c.source_path, "suite/file_drop_integration.cpp");
#endif
    EXPECT_EQ(c.end_line, c.line) << c.name;
    // The end column is exclusive. For example, a 5-character name starting at column 10 has
    // end_col 15.
    EXPECT_EQ(c.end_col, c.start_col + c.name.size()) << c.name;
    ASSERT_GE(c.line, 1u);
    ASSERT_LE(c.line, lines.size()) << c.name;
    const std::string& line = lines[c.line - 1];
    // Guarantees the substr below stays inside the line, since it reads up to column end_col - 1.
    ASSERT_GE(line.size(), c.end_col - 1) << c.name;
    EXPECT_EQ(line.substr(c.start_col - 1, c.name.size()), c.name) << line;
    order.emplace_back(c.line, c.name);
  }
  // The cases stand in the source in the order their scenarios build on each other.
  std::sort(order.begin(), order.end());
  // Sorting by line number lists the names in source order.
  std::vector<std::string> names;
  for (const auto& [line, name] : order) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "scan_emits_file_drop_event",
                       "wrapper_consume_happy_path",
                       "wrapper_retains_on_exit_nonzero",
                       "signoff_listener_exits_zero",
                       "psyche_download_appends_pending_commune",
                       "psyche_download_appends_both_pending_when_both_exist",
                       "wrapper_kind_validation_rejects_rogue_kind",
                       "wrapper_path_validation_rejects_non_claude_dir",
                       "stale_signoff_md_does_not_kill_fresh_live_start",
                       "listener_emits_init_stale_signoff_status_for_stale_file",
                   }));
}

// The ignored cases share one empty body: run on request, they pass.
TEST(Catalogue, IgnoredCasesRunTheEmptyBodyOnRequest) {
  // --ignored runs only the four ignored cases, so the six active ones count as filtered out.
  const process::RunResult result = run_suite({"--ignored", "--test-threads", "1"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.stdout_bytes.find("test result: ok. 4 passed; 0 failed; 0 ignored; 0 measured; "
                                     "6 filtered out;"),
            std::string::npos)
      << result.stdout_bytes;
}

TEST(Catalogue, ListingAsRunnersReadIt) {
  const process::RunResult terse = run_suite({"--list", "--format", "terse"});
  EXPECT_EQ(terse.exit_code, 0);
  std::string expected;
  std::vector<std::string> all = kActive;
  // Adds the ignored names, then sorts all ten, giving the same order as the listing.
  for (const auto& [name, reason] : kIgnoreReasons) all.push_back(name);
  std::sort(all.begin(), all.end());
  for (const std::string& name : all) expected += name + ": test\n";
  EXPECT_EQ(terse.stdout_bytes, expected);

  const process::RunResult full = run_suite({"--list"});
  // The full listing is the terse one followed by a blank line and the counts.
  EXPECT_EQ(full.stdout_bytes, expected + "\n10 tests, 0 benchmarks\n");
}

}  // namespace
