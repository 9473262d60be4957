// The suite's report on a terminal: what kiv printed cannot drive it. The suite built against
// faulty_kiv runs a case whose kiv wraps each write in escape sequences and other controls, once
// with a pseudo-terminal as its output and once with pipes. (POSIX: Windows has no pseudo-terminal
// to hand a child here.)

#include <gtest/gtest.h>

#ifndef _WIN32

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault_matrix/faulty_suite.h"
#include "platform/os.h"
#include "process/process.h"

namespace fault_matrix {
namespace {

constexpr const char* kFault = "listen_exits_2_with_controls";
constexpr const char* kCase = "signoff_listener_exits_zero";
// What faulty_kiv writes before and after each write with that fault.
constexpr std::string_view kBefore = "\x1b]0;kiv was here\x07\x1b[2J\x1b[31m";
constexpr char kAfterText[] =
    "\r\x7f\xc2\x9b"
    "2K\x1b[0m\0";
constexpr std::string_view kAfter(kAfterText, sizeof kAfterText - 1);
// The same as a terminal shows them.
constexpr std::string_view kBeforeShown = "\\u{1b}]0;kiv was here\\u{7}\\u{1b}[2J\\u{1b}[31m";
constexpr std::string_view kAfterShown = "\\r\\u{7f}\\u{9b}2K\\u{1b}[0m\\0";
// Our own colours: the only escape sequences a coloured report may hold.
const std::vector<std::string_view> kOwnSequences = {"\x1b[31m", "\x1b[32m", "\x1b[33m",
                                                     "\x1b(B\x1b[m"};

struct Output {
  std::string bytes;
  int status = -1;
};

// Runs the suite with its standard output and error on a new pseudo-terminal that passes bytes
// unchanged, and reads everything it writes there.
Output run_on_terminal(const std::vector<std::string>& options) {
  termios raw{};
  cfmakeraw(&raw);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
  if (child < 0) {
    ADD_FAILURE() << "forkpty: " << errno;
    return {};
  }
  if (child == 0) {
    setenv("KIV_FAULT", kFault, 1);
    setenv("KIV_EXECUTABLE", "", 1);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    std::vector<std::string> args = {FAULTY_SUITE_PATH, "--exact", kCase};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Output output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      output.bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the suite and kiv have closed the terminal
    }
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Every byte that could drive a terminal, apart from our own colour sequences.
std::string controls_in(std::string_view text) {
  std::string found;
  for (std::size_t at = 0; at < text.size();) {
    bool own = false;
    for (const std::string_view sequence : kOwnSequences) {
      if (text.substr(at).starts_with(sequence)) {
        at += sequence.size();
        own = true;
        break;
      }
    }
    if (own) continue;
    const auto byte = static_cast<unsigned char>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() &&
                    static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[at + 1]) <= 0x9F;
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F || c1) {
      found += "byte " + std::to_string(byte) + " at " + std::to_string(at) + "; ";
    }
    ++at;
  }
  return found;
}

TEST(TerminalReport, EscapesWhatKivPrintedAndKeepsOurColours) {
  struct Row {
    std::string_view what;
    std::vector<std::string> options;
  };
  const std::vector<Row> rows = {
      {"failures section", {}},
      {"message on stderr as the case fails", {"--nocapture"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Output output = run_on_terminal(row.options);
    EXPECT_EQ(output.status, 101) << output.bytes;
    EXPECT_EQ(controls_in(output.bytes), "") << output.bytes;
    EXPECT_TRUE(contains(
        output.bytes, std::string(kBeforeShown) + "signoff dropped\n" + std::string(kAfterShown)))
        << output.bytes;
    // Coloured, since the output is a terminal.
    EXPECT_TRUE(contains(output.bytes, "\x1b[31mFAILED\x1b(B\x1b[m")) << output.bytes;
  }
}

// The machine formats on a terminal: every control (C1 and DEL too) is escaped in the format's
// own way, which gives a parser the same text.
TEST(TerminalReport, MachineFormatsCarryNoControls) {
  struct Row {
    std::string format;
    std::string_view csi_escaped;
  };
  for (const Row& row : {Row{"json", "\\u009b2K"}, Row{"junit", "&#x9B;2K"}}) {
    SCOPED_TRACE(row.format);
    const Output output = run_on_terminal({"--format", row.format, "-Z", "unstable-options"});
    EXPECT_EQ(output.status, 101) << output.bytes;
    EXPECT_EQ(controls_in(output.bytes), "") << output.bytes;
    EXPECT_TRUE(contains(output.bytes, row.csi_escaped)) << output.bytes;
  }
}

TEST(TerminalReport, APipeGetsTheBytesAsKivWroteThem) {
  process::Command command = faulty_suite_command(kFault);
  command.arg("--exact").arg(kCase);
  const platform::OsResult<process::RunResult> run = process::run_to_completion(command);
  ASSERT_TRUE(run.ok());
  const std::string& report = run.value().stdout_bytes;
  EXPECT_EQ(run.value().exit_code, std::optional<int>(101)) << report;
  EXPECT_TRUE(contains(report, std::string(kBefore) + "signoff dropped\n" + std::string(kAfter)))
      << report;
  EXPECT_FALSE(contains(report, kBeforeShown)) << report;
}

}  // namespace
}  // namespace fault_matrix

#endif  // _WIN32
