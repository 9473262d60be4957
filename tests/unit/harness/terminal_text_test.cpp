// What reaches a terminal from a case: controls escaped, everything else untouched; to a pipe or a
// file, the bytes as they are.

#include "harness/terminal_text.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "harness/assertion.h"
#include "harness/case_context.h"
#include "harness/catalogue.h"
#include "harness/run_all.h"

namespace {

TEST(TerminalSafe, EscapesEveryControlButLineFeedAndTab) {
  struct Row {
    std::string what;
    std::string text;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"plain", "stderr=kiv: listening\n\tdone", "stderr=kiv: listening\n\tdone"},
      {"colour", "\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {"title", "\x1b]0;pwned\x07", "\\u{1b}]0;pwned\\u{7}"},
      {"carriage return", "50%\r100%", "50%\\r100%"},
      {"nul", std::string("a\0b", 3), "a\\0b"},
      {"backspace and form feed", "x\b\f", "x\\u{8}\\u{c}"},
      {"delete", "x\x7fy", "x\\u{7f}y"},
      {"C1 CSI",
       "\xC2\x9B"
       "2J",
       "\\u{9b}2J"},
      {"C1 first and last", "\xC2\x80\xC2\x9F", "\\u{80}\\u{9f}"},
      {"no-break space stays", "\xC2\xA0", "\xC2\xA0"},
      {"non-ASCII stays", "d\xC3\xAFr \xE2\x80\x94 \xF0\x9F\x98\x80",
       "d\xC3\xAFr \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"replacement stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"raw C1 byte",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"cut sequence", "\xE2\x80", "\\xe2\\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(harness::terminal_safe(row.text), row.shown) << row.what;
}

// A case whose message carries what a tool printed, and a note naming a path it chose.
constexpr char kHostileText[] = "kiv said \x1b]0;title\x07\r\x1b[2Jbye\0";
// sizeof counts the array's implicit terminator, so subtracting one keeps the explicit trailing \0
// as the string's last character; building from the pointer alone would stop before it.
const std::string kHostile(kHostileText, sizeof kHostileText - 1);
// The same text as a terminal should show it: ESC, BEL, the carriage return and the trailing NUL
// escaped, everything else as it was.
constexpr std::string_view kHostileShown = "kiv said \\u{1b}]0;title\\u{7}\\r\\u{1b}[2Jbye\\0";

harness::CaseResult hostile(harness::CaseContext& context) {
  // The note's directory value carries an escape sequence too, so the test can check that note
  // fields are escaped along with the message.
  context.add_note(
      harness::CaseNote{"kiv exited with code 2", {{"directory", "/tmp/\x1b[1m"}}, {}, true});
  harness::fail(kHostile);
}

constexpr harness::CaseDescriptor make_hostile() {
  harness::CaseDescriptor descriptor;
  descriptor.name = "hostile";
  descriptor.source_file = "tests/hostile.cpp";
  descriptor.function = hostile;
  return descriptor;
}
constexpr harness::CaseDescriptor kHostileCase = make_hostile();
constexpr std::array<const harness::CaseDescriptor*, 1> kCatalogue{&kHostileCase};

struct Streams {
  std::string out;
  std::string err;
};

Streams run(const std::vector<std::string>& args, bool out_terminal, bool err_terminal) {
  std::ostringstream out;
  std::ostringstream err;
  // --color always makes the harness colour its own output on non-terminals too, so the checks can
  // tell the harness's escapes from the case's.
  std::vector<std::string> command_line{"./suite", "--deterministic", "--color", "always"};
  command_line.insert(command_line.end(), args.begin(), args.end());
  const harness::RunContext context{.out = out,
                                    .err = err,
                                    .stdout_is_terminal = out_terminal,
                                    .stderr_is_terminal = err_terminal};
  // hostile ends in harness::fail, so every run of this one-case catalogue must exit with 101.
  EXPECT_EQ(harness::run_all(kCatalogue, command_line, context), 101);
  return {out.str(), err.str()};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(TerminalReport, EscapesTheCasesTextOnATerminalOnly) {
  const std::string shown_note = "      directory: /tmp/\\u{1b}[1m\n";
  const std::string raw_note = "      directory: /tmp/\x1b[1m\n";

  const Streams terminal = run({}, true, false);
  EXPECT_TRUE(contains(terminal.out, kHostileShown)) << terminal.out;
  EXPECT_TRUE(contains(terminal.out, shown_note)) << terminal.out;
  EXPECT_FALSE(contains(terminal.out, kHostile)) << terminal.out;
  // Our colours stay.
  EXPECT_TRUE(contains(terminal.out, "\x1b[31mFAILED")) << terminal.out;

  const Streams pipe = run({}, false, false);
  EXPECT_TRUE(contains(pipe.out, kHostile)) << pipe.out;
  EXPECT_TRUE(contains(pipe.out, raw_note)) << pipe.out;

  // --nocapture: the message goes to stderr, escaped when that is a terminal.
  const Streams err_terminal = run({"--nocapture"}, false, true);
  EXPECT_TRUE(contains(err_terminal.err, kHostileShown)) << err_terminal.err;
  EXPECT_TRUE(contains(err_terminal.out, raw_note)) << err_terminal.out;
  const Streams err_pipe = run({"--nocapture"}, true, false);
  EXPECT_TRUE(contains(err_pipe.err, kHostile)) << err_pipe.err;
  EXPECT_TRUE(contains(err_pipe.out, shown_note)) << err_pipe.out;
}

}  // namespace
