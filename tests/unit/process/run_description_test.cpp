// How a run reads in a report: the command line quoted for pasting, and each way a run ends.

#include "process/run_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using process::RunResult;
using process::Timeout;

TEST(RunDescription, PosixShellArgumentsPasteBackUnchanged) {
  struct Row {
    std::string argument;
    std::string quoted;
  };
  // An empty argument needs '' because a bare empty word would vanish when the line is pasted.
  const std::vector<Row> rows = {
      {"poll", "poll"},
      {"--timeout", "--timeout"},
      {"/tmp/.tmpAb12Cd/work", "/tmp/.tmpAb12Cd/work"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
      {"a\"b\\c", "'a\"b\\c'"},
      {"d\xC3\xAFr", "'d\xC3\xAFr'"},
      // Controls and bytes that are not UTF-8: pure ASCII, which terminals, JSON and XML keep.
      {"line\nbreak", "$'line\\x0Abreak'"},
      {"k\rx", "$'k\\x0Dx'"},
      {"\x1b[31m", "$'\\x1B[31m'"},
      {"del\x7f", "$'del\\x7F'"},
      {"c1\xC2\x9B", "$'c1\\xC2\\x9B'"},
      {"bad\xFF it's \\", "$'bad\\xFF it\\'s \\\\'"},
      {"\xC3\xAF\xC3", "$'\\xC3\\xAF\\xC3'"},
      // Invisible characters: a right-to-left override would show the line reordered.
      {"/tmp/\xE2\x80\xAEkiv", "$'/tmp/\\xE2\\x80\\xAEkiv'"},
      {"zero\xE2\x80\x8Bwidth", "$'zero\\xE2\\x80\\x8Bwidth'"},
      {"line\xE2\x80\xA8sep", "$'line\\xE2\\x80\\xA8sep'"},
      {"bom\xEF\xBB\xBF", "$'bom\\xEF\\xBB\\xBF'"},
      {"tag\xF3\xA0\x80\x81", "$'tag\\xF3\\xA0\\x80\\x81'"},
      // Letters with combining marks are no such characters.
      {"e\xCC\x81", "'e\xCC\x81'"},
  };
  // EXPECT_EQ rather than ASSERT, so every row that comes out wrong is reported, not only the
  // first.
  for (const Row& row : rows) EXPECT_EQ(process::posix_shell_argument(row.argument), row.quoted);
}

// The PowerShell form single-quotes even a plain word and doubles an inner quote, the typographic
// one included. A control or invisible character splits the argument into a parenthesised +
// concatenation with [string][char]0xHH for its code point. A code point above 0xFFFF goes through
// [char]::ConvertFromUtf32, since one [char] holds a single UTF-16 unit.
TEST(RunDescription, PowerShellArgumentsPasteBackUnchanged) {
  struct Row {
    std::string argument;
    std::string quoted;
  };
  // "a\xE2\x80\xAE" and "b" are split because "\xAEb" would read b as one more hex digit of the
  // escape.
  const std::vector<Row> rows = {
      {"poll", "'poll'"},
      {"", "''"},
      {R"(C:\R&D\kiv.exe)", R"('C:\R&D\kiv.exe')"},
      {"a|b %PATH% $env:HOME `x", "'a|b %PATH% $env:HOME `x'"},
      {"it's", "'it''s'"},
      // PowerShell also ends a single-quoted string at the typographic quotes.
      {"it\xE2\x80\x99s", "'it\xE2\x80\x99\xE2\x80\x99s'"},
      {"k\rx", "('k' + [string][char]0x0D + 'x')"},
      {"\x1b", "([string][char]0x1B)"},
      {"c1\xC2\x9B'", "('c1' + [string][char]0x9B + '''')"},
      {"a\xE2\x80\xAE"
       "b",
       "('a' + [string][char]0x202E + 'b')"},
      {"tag\xF3\xA0\x80\x81", "('tag' + [char]::ConvertFromUtf32(0xE0001))"},
  };
  for (const Row& row : rows) EXPECT_EQ(process::powershell_argument(row.argument), row.quoted);
}

// Assignments come before the program so they apply to that one command, each value quoted like an
// argument.
TEST(RunDescription, ReproducingLineCarriesDirectoryAndEnvironment) {
  process::Command command("/opt/my kiv/kiv");
  command.arg("poll").arg("id-1").arg("it's").env("HOME", "/h").env("VRK_HOME", "/h h/.vrk");
  EXPECT_EQ(process::posix_reproducing_line(command),
            "HOME=/h VRK_HOME='/h h/.vrk' '/opt/my kiv/kiv' poll id-1 'it'\\''s'");
  // With a working directory the line gains cd '...' &&, so the command runs only if the cd
  // succeeded.
  command.current_dir("/tmp/s b/work");
  EXPECT_EQ(process::posix_reproducing_line(command),
            "cd '/tmp/s b/work' && HOME=/h VRK_HOME='/h h/.vrk' '/opt/my kiv/kiv' poll id-1 "
            "'it'\\''s'");
#ifndef _WIN32
  // On a POSIX host the generic line is the POSIX form.
  EXPECT_EQ(process::reproducing_line(command), process::posix_reproducing_line(command));
#endif
}

TEST(RunDescription, ReproducingLineNeverReadsAProgramAsAnAssignment) {
  // A bare a=b after the assignments would be read as one more assignment; quoted, it stays the
  // command word.
  process::Command command("a=b");
  command.env("HOME", "/h");
  EXPECT_EQ(process::posix_reproducing_line(command), "HOME=/h 'a=b'");
}

// Pasted once the sandbox is gone, the line ends at Set-Location: -ErrorAction Stop makes its
// failure end the line, so no variable is set and kiv does not run where the person is.
TEST(RunDescription, PowerShellLineStopsAtAMissingDirectoryBeforeAnythingElse) {
  // The order is Set-Location, then the $env: assignments, then & before the quoted program, since
  // a quoted string alone would be an expression, not a call.
  process::Command command(R"(C:\R&D\kiv.exe)");
  command.current_dir(R"(C:\T\.tmpAb12Cd\work)")
      .arg("poll")
      .arg("k\rx")
      .env("HOME", R"(C:\T\.tmpAb12Cd)");
  const std::string expected =
      R"(Set-Location -LiteralPath 'C:\T\.tmpAb12Cd\work' -ErrorAction Stop; $env:HOME='C:\T\.tmpAb12Cd'; )"
      R"(& 'C:\R&D\kiv.exe' 'poll' ('k' + [string][char]0x0D + 'x'))";
#ifdef _WIN32
  EXPECT_EQ(process::reproducing_line(command), expected);
#endif
  // The PowerShell text is built the same on every host, so it is checked outside _WIN32.
  EXPECT_EQ(process::powershell_reproducing_line(command), expected);
}

// Only exit_code is set; every other field keeps its default.
RunResult exited(int code) {
  RunResult result;
  result.exit_code = code;
  return result;
}

// ending_text takes the command too: its time-out and capture limit are what the words quote.
TEST(RunDescription, EachEndingInWords) {
  RunResult timed_out = exited(1);
  timed_out.timed_out = true;
  RunResult signalled;
  // 11 is named SIGSEGV only in the POSIX-only row; 250 has no name, so only the number is shown.
  signalled.signal = 11;
  RunResult unknown_signal;
  unknown_signal.signal = 250;
  RunResult incomplete = exited(0);
  incomplete.output_incomplete = true;
  RunResult stdout_cut = exited(3);
  stdout_cut.stdout_truncated = true;
  RunResult both_cut = exited(0);
  both_cut.stdout_truncated = true;
  both_cut.stderr_truncated = true;
  both_cut.output_incomplete = true;
  // Its expected text reads 64 MiB, while 4096 reads 4 KiB and 1000 stays 1000 bytes.
  constexpr std::size_t kDefault = process::kDefaultCaptureLimit;
  struct Row {
    std::string what;
    RunResult result;
    std::optional<Timeout> limit;
    std::size_t capture_limit;
    std::string text;
  };
  // A timed-out result built by exited(1) reads as the time-out alone, with no code. -1073741819
  // is 0xC0000005 as a signed int, and these crash texts are expected on every host. Clauses join
  // in the order exit, output incomplete, stdout cut, stderr cut.
  const std::vector<Row> rows = {
      {"zero", exited(0), Timeout{10, 0}, kDefault, "exited with code 0"},
      {"code", exited(2), Timeout{10, 0}, kDefault, "exited with code 2"},
      {"exit(-1)", exited(-1), std::nullopt, kDefault, "exited with code -1"},
      {"time-out", timed_out, Timeout{15, 0}, kDefault,
       "ended at the 15 s time-out (whole process tree)"},
      {"short time-out", timed_out, Timeout{0, 800'000'000}, kDefault,
       "ended at the 800 ms time-out (whole process tree)"},
#ifndef _WIN32
      {"signal", signalled, Timeout{15, 0}, kDefault, "killed by signal 11 (SIGSEGV)"},
#endif
      {"unnamed signal", unknown_signal, Timeout{15, 0}, kDefault, "killed by signal 250"},
      {"access violation", exited(-1073741819), Timeout{15, 0}, kDefault,
       "crashed with STATUS_ACCESS_VIOLATION (0xC0000005)"},
      {"stack overflow", exited(static_cast<int>(0xC00000FDu)), std::nullopt, kDefault,
       "crashed with STATUS_STACK_OVERFLOW (0xC00000FD)"},
      {"unnamed system error", exited(static_cast<int>(0xC0001234u)), std::nullopt, kDefault,
       "crashed with 0xC0001234"},
      {"no code", RunResult{}, std::nullopt, kDefault, "ended without an exit code"},
      {"pipes held", incomplete, Timeout{15, 0}, kDefault,
       "exited with code 0, output incomplete (a process outside its tree still held the output "
       "pipes)"},
      {"stdout past the cap", stdout_cut, std::nullopt, kDefault,
       "exited with code 3, stdout cut at 64 MiB (the rest was dropped)"},
      {"everything at once", both_cut, std::nullopt, 1000,
       "exited with code 0, output incomplete (a process outside its tree still held the output "
       "pipes), stdout cut at 1000 bytes (the rest was dropped), stderr cut at 1000 bytes (the "
       "rest was dropped)"},
      {"a cap in KiB", stdout_cut, std::nullopt, 4096,
       "exited with code 3, stdout cut at 4 KiB (the rest was dropped)"},
  };
  // Each row gets a fresh command: the time-out is set only when the row has one, and the capture
  // limit is always set.
  for (const Row& row : rows) {
    process::Command command("kiv");
    if (row.limit) command.timeout(*row.limit);
    command.capture_limit(row.capture_limit);
    EXPECT_EQ(process::ending_text(row.result, command), row.text) << row.what;
  }
}

}  // namespace
