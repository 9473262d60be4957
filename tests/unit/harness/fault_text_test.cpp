// Which parts of a failure's message belong to its run, and so do not tell faults apart.
#include "harness/fault_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harness {
namespace {

// One table row: `message` is fed to fault_text and `fault` is the exact text it must come back
// as. A row where both are equal pins a part that must survive.
struct Row {
  std::string message;
  std::string fault;
};

void expect_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Tags any failing expectation with its input. EXPECT_EQ does not stop the loop, so every row
    // is still checked after one fails.
    SCOPED_TRACE(row.message);
    EXPECT_EQ(fault_text(row.message), row.fault);
  }
}

// In "scan1-14548-1797387927741690909-psyche" both numeric groups fold into a single <id>, giving
// "scan1-<id>-psyche". The psdl2 row shows that the first group may be as short as "7".
TEST(FaultText, AgentIdsAndNamesMadeFromThem) {
  expect_rows({
      {"expected a file_drop kind=commune EVENT in scan1-14548-1797387927741690909-psyche's spool",
       "expected a file_drop kind=commune EVENT in scan1-<id>-psyche's spool"},
      {"got: \"# Live context of psdl2-7-1797387928840368647\"",
       "got: \"# Live context of psdl2-<id>\""},
      {"PULSE_TRIGGER lst3-14548-1797387927741690909 twice", "PULSE_TRIGGER lst3-<id> twice"},
      // Too few digits for nanoseconds since 1970: a range, not an id.
      {"rows 12-345 missing", "rows 12-345 missing"},
  });
}

// A sandbox name is ".tmp" plus exactly six letters or digits. It is replaced whether it follows
// "/" or "\\" and whether "/", "\\" or a closing quote comes after it. With three or seven
// characters the path stays as it is.
TEST(FaultText, SandboxPaths) {
  expect_rows({
      {"no spool at /tmp/w/.tmpA1b2C3/.vrk/spool.db",
       "no spool at /tmp/w/.tmp<sandbox>/.vrk/spool.db"},
      {"C:\\Temp\\.tmpZZ99zz\\work", "C:\\Temp\\.tmp<sandbox>\\work"},
      {"'/tmp/.tmpabcdef'", "'/tmp/.tmp<sandbox>'"},
      // Not the 6 letters or digits of a sandbox's name.
      {"/tmp/.tmpabc/x", "/tmp/.tmpabc/x"},
      {"/tmp/.tmpabcdefg/x", "/tmp/.tmpabcdefg/x"},
  });
}

// Timestamps become <time> with or without fractional seconds. A number followed by s, ms, us, µs,
// m or h becomes <duration>, with or without a space before the unit, as "0.8 s" and "90s" show.
TEST(FaultText, TimesAndDurations) {
  expect_rows({
      {"stale since 2026-01-02T03:04:05.123456789Z, now 2026-01-02T03:04:07Z",
       "stale since <time>, now <time>"},
      {"listener ran 0.194s of its 0.8 s window",
       "listener ran <duration> of its <duration> window"},
      {"took 1500ms, then 12 us, then 3µs", "took <duration>, then <duration>, then <duration>"},
      {"timed out after 90s (2m, 1h)", "timed out after <duration> (<duration>, <duration>)"},
      // A count is no duration, nor a number inside a word.
      {"3 mice, 2 rows, sha256 digest, v2s", "3 mice, 2 rows, sha256 digest, v2s"},
  });
}

// A number after "pid", "PID:", "pid=" or "process" becomes <pid>, and the 19-digit stamp becomes
// <n>. The nine-digit number, the exit code and the row counts are left alone.
TEST(FaultText, ProcessIdsAndLongNumbers) {
  expect_rows({
      {"kiv (pid 48213) left a child: process 48214",
       "kiv (pid <pid>) left a child: process <pid>"},
      {"PID: 77 still running; pid=78", "PID: <pid> still running; pid=<pid>"},
      {"stamp 1797387927741690909 differs", "stamp <n> differs"},
      // What tells two faults apart stays.
      {"kiv exited with code 2", "kiv exited with code 2"},
      {"expected 2 rows, got 0", "expected 2 rows, got 0"},
      {"rapid 123456789 is nine digits", "rapid 123456789 is nine digits"},
  });
}

// The two messages differ only in id, sandbox, duration and pid, so they must fold to one text. A
// message with other words must still fold to a different text.
TEST(FaultText, TheSameFaultInTwoRunsGivesOneText) {
  const std::string first =
      "expected a file_drop EVENT in scan1-14548-1797387927741690909-psyche's spool at "
      "/tmp/.tmpQw3rTy/.vrk (kiv took 0.194s, pid 4242)";
  const std::string second =
      "expected a file_drop EVENT in scan1-14548-1797387928840368647-psyche's spool at "
      "/tmp/.tmpZx9vB1/.vrk (kiv took 0.201s, pid 4250)";
  EXPECT_EQ(fault_text(first), fault_text(second));
  EXPECT_NE(fault_text(first), fault_text("expected a file_drop EVENT in nothing"));
}

}  // namespace
}  // namespace harness
