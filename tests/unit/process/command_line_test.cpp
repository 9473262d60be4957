#include "process/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {
namespace {

// The C runtime's reading of a command line (the rules of the Universal CRT, as Microsoft
// documents them under "Parsing C command-line arguments"): argv[0] runs to the next quote when
// it starts quoted and knows no escapes; other arguments are split at spaces and tabs; 2n
// backslashes before a quote give n backslashes and the quote toggles quoting, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; `""` inside quotes is a quote.
std::vector<std::string> parse_command_line(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  const auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };

  std::string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || !blank(i)); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  argv.push_back(program);

  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i == line.size()) break;
    std::string argument;
    quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      argument.append(backslashes, '\\');
      if (i == line.size() || (!quoted && blank(i))) break;
      argument += line[i++];
    }
    argv.push_back(argument);
  }
  return argv;
}

using Argv = std::vector<std::string>;

// The parser itself against Microsoft's own examples, so the round trips below check the
// quoting against the real rules rather than against a mirror of the quoting code.
TEST(ParseCommandLine, ReadsTheDocumentedExamples) {
  const std::vector<std::pair<std::string, Argv>> cases = {
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
      {R"("C:\dir with space\p.exe" x)", {R"(C:\dir with space\p.exe)", "x"}},
      {R"(C:\dir\p.exe "")", {R"(C:\dir\p.exe)", ""}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(parse_command_line(line), expected) << line;
  }
}

TEST(QuoteWindowsArgument, QuotesOnlyWhatTheParserWouldSplitOrUnescape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"vertical\vtab", "\"vertical\vtab\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"("\"")"},
      // Backslashes are literal unless a quote follows, so a bare argument keeps them as they are.
      {R"(c:\path\)", R"(c:\path\)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      // Before the closing quote a run is doubled; before an embedded quote it becomes 2n+1.
      {R"(dir with space\)", R"("dir with space\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(end\\ x)", R"("end\\ x")"},
      {R"(\")", R"("\\\"")"},
      {R"(\\")", R"("\\\\\"")"},
      {R"(a\\b\"c d)", R"("a\\b\\\"c d")"},
      // No shell is involved: its characters need nothing.
      {"%PATH%", "%PATH%"},
      {"^&|<>", "^&|<>"},
      {"h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93", "\"h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93\""},
  };
  for (const auto& [argument, expected] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), expected) << argument;
    EXPECT_EQ(parse_command_line("p " + quote_windows_argument(argument)), (Argv{"p", argument}))
        << argument;
  }
}

TEST(WindowsCommandLine, QuotesTheProgramWithoutEscapingAndSeparatesArguments) {
  const std::string program = R"(C:\dir with space\child.exe)";
  const Argv args = {"a", "", "b c", R"(trailing\)", R"(x"y)"};
  EXPECT_EQ(windows_command_line(program, args),
            R"("C:\dir with space\child.exe" a "" "b c" trailing\ "x\"y")");
  EXPECT_EQ(windows_command_line(program, {}), R"("C:\dir with space\child.exe")");
}

// Every string of up to five characters from the troublesome alphabet, alone and next to each
// other, reads back as sent: covers backslash runs at every position relative to quotes, blanks
// and argument ends.
TEST(WindowsCommandLine, RoundTripsEveryShortStringThroughTheParser) {
  const std::string alphabet = "a \t\"\\";
  std::vector<std::string> strings = {""};
  for (std::size_t start = 0, length = 1; length <= 5; ++length) {
    const std::size_t end = strings.size();
    for (std::size_t i = start; i < end; ++i) {
      for (const char c : alphabet) strings.push_back(strings[i] + c);
    }
    start = end;
  }
  const std::string program = R"(C:\p q\child.exe)";
  for (const std::string& s : strings) {
    const Argv args = {s};
    ASSERT_EQ(parse_command_line(windows_command_line(program, args)), (Argv{program, s}))
        << windows_command_line(program, args);
  }
  for (const std::string& first : strings) {
    if (first.size() > 3) continue;
    for (const std::string& second : strings) {
      if (second.size() > 3) continue;
      const Argv args = {first, second};
      ASSERT_EQ(parse_command_line(windows_command_line(program, args)),
                (Argv{program, first, second}))
          << windows_command_line(program, args);
    }
  }
}

TEST(EnvironmentEntryName, EndsAtTheFirstEqualsSignAfterTheFirstCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HOME=/home/me", "HOME"},    {"A=b=c", "A"},
      {"EMPTY=", "EMPTY"},          {"=C:=C:\\dir", "=C:"},
      {"=ExitCode=0", "=ExitCode"}, {"NOEQUALS", "NOEQUALS"},
  };
  for (const auto& [entry, name] : cases) {
    EXPECT_EQ(environment_entry_name(entry), name) << entry;
  }
}

struct MergeCase {
  std::string what;
  bool case_insensitive;
  Argv inherited;
  std::vector<std::pair<std::string, std::string>> changes;
  Argv expected;
};

TEST(ApplyEnvironmentChanges, ReplacesByNameAppendsNewNamesAndKeepsTheRest) {
  const std::vector<MergeCase> cases = {
      {"replaced in place",
       false,
       {"A=1", "HOME=/old", "B=2"},
       {{"HOME", "/new"}},
       {"A=1", "HOME=/new", "B=2"}},
      {"new name appended", false, {"A=1"}, {{"VRK_HOME", "/v"}}, {"A=1", "VRK_HOME=/v"}},
      {"exact names: other case is another variable",
       false,
       {"Home=/old"},
       {{"HOME", "/new"}},
       {"Home=/old", "HOME=/new"}},
      {"any case replaced, the new spelling wins",
       true,
       {"Home=/old", "B=2"},
       {{"HOME", "/new"}},
       {"HOME=/new", "B=2"}},
      {"every duplicate goes",
       true,
       {"HOME=a", "X=1", "home=b", "HoMe=c"},
       {{"HOME", "d"}},
       {"HOME=d", "X=1"}},
      {"exact duplicates go too",
       false,
       {"HOME=a", "X=1", "HOME=b"},
       {{"HOME", "c"}},
       {"HOME=c", "X=1"}},
      {"changes apply in order", true, {}, {{"X", "1"}, {"x", "2"}}, {"x=2"}},
      {"in order, exact", false, {}, {{"X", "1"}, {"x", "2"}, {"X", "3"}}, {"X=3", "x=2"}},
      {"a name is not a prefix",
       true,
       {"HOMEPATH=\\u", "HOME_X=1"},
       {{"HOME", "/h"}},
       {"HOMEPATH=\\u", "HOME_X=1", "HOME=/h"}},
      {"values may hold equals signs", false, {"A=x=y"}, {{"B", "p=q"}}, {"A=x=y", "B=p=q"}},
      {"drive entries are kept",
       true,
       {"=C:=C:\\dir", "C=1"},
       {{"C", "2"}},
       {"=C:=C:\\dir", "C=2"}},
      {"empty value", false, {"A=1"}, {{"A", ""}}, {"A="}},
  };
  for (const MergeCase& c : cases) {
    EXPECT_EQ(apply_environment_changes(c.inherited, c.changes, c.case_insensitive), c.expected)
        << c.what;
  }
}

TEST(RemoveEnvironmentEntries, DropsEveryEntryOfANameAndKeepsTheRestInOrder) {
  struct RemoveCase {
    std::string what;
    bool case_insensitive;
    Argv inherited;
    std::vector<std::string> names;
    Argv expected;
  };
  const std::vector<RemoveCase> cases = {
      {"only the named",
       false,
       {"A=1", "XML_OUTPUT_FILE=/x", "B=2"},
       {"XML_OUTPUT_FILE"},
       {"A=1", "B=2"}},
      {"every duplicate", false, {"T=1", "A=1", "T=2"}, {"T"}, {"A=1"}},
      {"a name is not a prefix", false, {"TEST_TMPDIR=/t", "TEST=1"}, {"TEST"}, {"TEST_TMPDIR=/t"}},
      {"case kept apart on POSIX",
       false,
       {"test_shard_index=1"},
       {"TEST_SHARD_INDEX"},
       {"test_shard_index=1"}},
      {"case folded on Windows",
       true,
       {"Test_Shard_Index=1", "B=2"},
       {"TEST_SHARD_INDEX"},
       {"B=2"}},
      {"an absent name is no error", false, {"A=1"}, {"B"}, {"A=1"}},
      {"drive entries are kept", true, {"=C:=C:\\dir"}, {"C"}, {"=C:=C:\\dir"}},
  };
  for (const RemoveCase& c : cases) {
    EXPECT_EQ(remove_environment_entries(c.inherited, c.names, c.case_insensitive), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace process
