// The JSON event stream and the JUnit document, byte for byte in deterministic mode, after
// libtest's JSON transcripts (T45, T78, T85, T89): adapted where we differ on purpose, as the
// pretty goldens are (selection order, times of zero, no thread ids or backtrace notes).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "harness/catalogue.h"
#include "harness/reporters/json.h"
#include "harness/reporters/junit.h"

#include "run_capture.h"
#include "sample_catalogue.h"

namespace harness_test {
namespace {

#ifdef _WIN32
// The sample catalogue's path with the platform's separator, so "@file@" matches the output byte
// for byte.
constexpr std::string_view kSampleFile = "tests\\unit\\harness\\sample_catalogue.cpp";
#else
constexpr std::string_view kSampleFile = "tests/unit/harness/sample_catalogue.cpp";
#endif

// Fills in "@file@" (the sample's file as the format writes it) and "@case@" (the place of
// the failed assertion in that case).
std::string filled(std::string text, std::string_view file) {
  // Replaces left to right and resumes after the inserted value. A value that itself contains the
  // marker is not replaced again, and the loop always ends.
  const auto replace_all = [&text](const std::string& marker, const std::string& value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.replace(at, marker.size(), value);
      at += value.size();
    }
  };
  replace_all("@file@", std::string(file));
  // These three cases fail in the sample catalogue. failure_place gives the place of each one's
  // failed assertion to stand for "@name@".
  for (const std::string_view name : {"beta_equal", "gamma_contains", "gamma_plain"}) {
    replace_all("@" + std::string(name) + "@", failure_place(name));
  }
  return text;
}

std::string json_filled(std::string_view text) {
  // In JSON the path sits inside a string, so its escaped form is used, with backslashes doubled
  // on Windows. The surrounding quotes that json_string adds are then stripped.
  const std::string quoted = harness::json_string(kSampleFile);
  return filled(std::string(text), quoted.substr(1, quoted.size() - 2));
}

// XML needs no escaping for the path's slashes or backslashes, so the path goes in raw.
std::string xml_filled(std::string_view text) { return filled(std::string(text), kSampleFile); }

// The passing build with no filter. Ignored cases still get a "started" event and give their
// reason in "message", and the suite line reports exec_time 0.
constexpr std::string_view kJsonPassing =
    R"({ "type": "suite", "event": "started", "test_count": 10 }
{ "type": "test", "event": "started", "name": "alpha_prints" }
{ "type": "test", "name": "alpha_prints", "event": "ok" }
{ "type": "test", "event": "started", "name": "alpha_quick" }
{ "type": "test", "name": "alpha_quick", "event": "ok" }
{ "type": "test", "event": "started", "name": "beta_equal" }
{ "type": "test", "name": "beta_equal", "event": "ok" }
{ "type": "test", "event": "started", "name": "beta_sleeps" }
{ "type": "test", "name": "beta_sleeps", "event": "ok" }
{ "type": "test", "event": "started", "name": "gamma_contains" }
{ "type": "test", "name": "gamma_contains", "event": "ok" }
{ "type": "test", "event": "started", "name": "gamma_plain" }
{ "type": "test", "name": "gamma_plain", "event": "ok" }
{ "type": "test", "event": "started", "name": "slow::delta_long" }
{ "type": "test", "name": "slow::delta_long", "event": "ignored", "message": "takes ten minutes" }
{ "type": "test", "event": "started", "name": "slow::delta_network" }
{ "type": "test", "name": "slow::delta_network", "event": "ignored", "message": "needs a network share" }
{ "type": "test", "event": "started", "name": "slow::epsilon_order" }
{ "type": "test", "name": "slow::epsilon_order", "event": "ignored", "message": "known bug: output order differs" }
{ "type": "test", "event": "started", "name": "slow::epsilon_platform" }
{ "type": "test", "name": "slow::epsilon_platform", "event": "ignored", "message": "platform not supported" }
{ "type": "suite", "event": "ok", "passed": 6, "failed": 0, "ignored": 4, "measured": 0, "filtered_out": 0, "exec_time": 0 }
)";

// The failing build. Each failed case's "stdout" holds panic text whose file and place are filled
// in later, and 3 passed, 3 failed and 4 ignored add up to test_count 10.
constexpr std::string_view kJsonFailing =
    R"({ "type": "suite", "event": "started", "test_count": 10 }
{ "type": "test", "event": "started", "name": "alpha_prints" }
{ "type": "test", "name": "alpha_prints", "event": "ok" }
{ "type": "test", "event": "started", "name": "alpha_quick" }
{ "type": "test", "name": "alpha_quick", "event": "ok" }
{ "type": "test", "event": "started", "name": "beta_equal" }
{ "type": "test", "name": "beta_equal", "event": "failed", "stdout": "\nthread 'beta_equal' panicked at @file@:@beta_equal@:\nassertion `left == right` failed: msg got code=Some(1)\n  left: Some(1)\n right: Some(0)\n" }
{ "type": "test", "event": "started", "name": "beta_sleeps" }
{ "type": "test", "name": "beta_sleeps", "event": "ok" }
{ "type": "test", "event": "started", "name": "gamma_contains" }
{ "type": "test", "name": "gamma_contains", "event": "failed", "stdout": "\nthread 'gamma_contains' panicked at @file@:@gamma_contains@:\nassertion failed: s.contains(\"x\")\n" }
{ "type": "test", "event": "started", "name": "gamma_plain" }
{ "type": "test", "name": "gamma_plain", "event": "failed", "stdout": "\nthread 'gamma_plain' panicked at @file@:@gamma_plain@:\nplain message\n" }
{ "type": "test", "event": "started", "name": "slow::delta_long" }
{ "type": "test", "name": "slow::delta_long", "event": "ignored", "message": "takes ten minutes" }
{ "type": "test", "event": "started", "name": "slow::delta_network" }
{ "type": "test", "name": "slow::delta_network", "event": "ignored", "message": "needs a network share" }
{ "type": "test", "event": "started", "name": "slow::epsilon_order" }
{ "type": "test", "name": "slow::epsilon_order", "event": "ignored", "message": "known bug: output order differs" }
{ "type": "test", "event": "started", "name": "slow::epsilon_platform" }
{ "type": "test", "name": "slow::epsilon_platform", "event": "ignored", "message": "platform not supported" }
{ "type": "suite", "event": "failed", "passed": 3, "failed": 3, "ignored": 4, "measured": 0, "filtered_out": 0, "exec_time": 0 }
)";

// The filters "gamma" and "delta_network" select 3 of the 10 cases, so filtered_out is 7.
// --report-time adds exec_time to the failed cases but not to the ignored one.
constexpr std::string_view kJsonFilteredWithTimes =
    R"({ "type": "suite", "event": "started", "test_count": 3 }
{ "type": "test", "event": "started", "name": "gamma_contains" }
{ "type": "test", "name": "gamma_contains", "event": "failed", "exec_time": 0, "stdout": "\nthread 'gamma_contains' panicked at @file@:@gamma_contains@:\nassertion failed: s.contains(\"x\")\n" }
{ "type": "test", "event": "started", "name": "gamma_plain" }
{ "type": "test", "name": "gamma_plain", "event": "failed", "exec_time": 0, "stdout": "\nthread 'gamma_plain' panicked at @file@:@gamma_plain@:\nplain message\n" }
{ "type": "test", "event": "started", "name": "slow::delta_network" }
{ "type": "test", "name": "slow::delta_network", "event": "ignored", "message": "needs a network share" }
{ "type": "suite", "event": "failed", "passed": 0, "failed": 2, "ignored": 1, "measured": 0, "filtered_out": 7, "exec_time": 0 }
)";

// With --bench nothing runs. gamma_plain is ignored without a message, while delta_long keeps its
// reason, and the suite is "ok" although the build fails.
constexpr std::string_view kJsonBench =
    R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "test", "event": "started", "name": "gamma_plain" }
{ "type": "test", "name": "gamma_plain", "event": "ignored" }
{ "type": "test", "event": "started", "name": "slow::delta_long" }
{ "type": "test", "name": "slow::delta_long", "event": "ignored", "message": "takes ten minutes" }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 2, "measured": 0, "filtered_out": 8, "exec_time": 0 }
)";

// The same failing build as JUnit, with counts matching the JSON. Each failure's message attribute
// holds the line after the panic header, and its body holds the full panic text; quotes are
// escaped only in the attribute.
constexpr std::string_view kJunitFailing = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="suite" tests="10" failures="3" errors="0" skipped="4" time="0">
  <testsuite name="suite" tests="10" failures="3" errors="0" skipped="4" flakes="0" time="0">
    <properties>
      <property name="source:alpha_prints" value="tests/suite.cpp:0"/>
      <property name="source:alpha_quick" value="tests/suite.cpp:0"/>
      <property name="source:beta_equal" value="tests/suite.cpp:0"/>
      <property name="source:beta_sleeps" value="tests/suite.cpp:0"/>
      <property name="source:gamma_contains" value="tests/suite.cpp:0"/>
      <property name="source:gamma_plain" value="tests/suite.cpp:0"/>
      <property name="source:slow::delta_long" value="tests/suite.cpp:0"/>
      <property name="source:slow::delta_network" value="tests/suite.cpp:0"/>
      <property name="source:slow::epsilon_order" value="tests/suite.cpp:0"/>
      <property name="source:slow::epsilon_platform" value="tests/suite.cpp:0"/>
    </properties>
    <testcase classname="suite" name="alpha_prints" time="0"/>
    <testcase classname="suite" name="alpha_quick" time="0"/>
    <testcase classname="suite" name="beta_equal" time="0">
      <failure message="assertion `left == right` failed: msg got code=Some(1)" type="assertion">
thread 'beta_equal' panicked at @file@:@beta_equal@:
assertion `left == right` failed: msg got code=Some(1)
  left: Some(1)
 right: Some(0)
</failure>
    </testcase>
    <testcase classname="suite" name="beta_sleeps" time="0"/>
    <testcase classname="suite" name="gamma_contains" time="0">
      <failure message="assertion failed: s.contains(&quot;x&quot;)" type="assertion">
thread 'gamma_contains' panicked at @file@:@gamma_contains@:
assertion failed: s.contains("x")
</failure>
    </testcase>
    <testcase classname="suite" name="gamma_plain" time="0">
      <failure message="plain message" type="assertion">
thread 'gamma_plain' panicked at @file@:@gamma_plain@:
plain message
</failure>
    </testcase>
    <testcase classname="suite" name="slow::delta_long" time="0">
      <skipped message="takes ten minutes">takes ten minutes</skipped>
    </testcase>
    <testcase classname="suite" name="slow::delta_network" time="0">
      <skipped message="needs a network share">needs a network share</skipped>
    </testcase>
    <testcase classname="suite" name="slow::epsilon_order" time="0">
      <skipped message="known bug: output order differs">known bug: output order differs</skipped>
    </testcase>
    <testcase classname="suite" name="slow::epsilon_platform" time="0">
      <skipped message="platform not supported">platform not supported</skipped>
    </testcase>
  </testsuite>
</testsuites>
)xml";

// --include-ignored lets epsilon_order run and pass, so it is a plain testcase and skipped is 0.
// Only the three selected cases get source properties.
constexpr std::string_view kJunitFiltered = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="suite" tests="3" failures="0" errors="0" skipped="0" time="0">
  <testsuite name="suite" tests="3" failures="0" errors="0" skipped="0" flakes="0" time="0">
    <properties>
      <property name="source:alpha_prints" value="tests/suite.cpp:0"/>
      <property name="source:alpha_quick" value="tests/suite.cpp:0"/>
      <property name="source:slow::epsilon_order" value="tests/suite.cpp:0"/>
    </properties>
    <testcase classname="suite" name="alpha_prints" time="0"/>
    <testcase classname="suite" name="alpha_quick" time="0"/>
    <testcase classname="suite" name="slow::epsilon_order" time="0"/>
  </testsuite>
</testsuites>
)xml";

// One golden run: the catalogue, the arguments before --deterministic, the exact stdout and the
// exit status.
struct GoldenRun {
  std::string_view what;
  // Chooses failing_catalogue over passing_catalogue.
  bool failing_build;
  std::vector<std::string> args;
  std::string out;
  // 101 whenever a case failed and 0 otherwise. The bench run of the failing build is 0 because
  // nothing executes.
  int status;
};

TEST(MachineReportGolden, JsonAndJunitByteForByte) {
  // "-Z unstable-options" given as two arguments, as one, or left out gives the same output here.
  // The one-thread run expects the same bytes as the default run of the failing build, so output
  // order does not follow thread scheduling.
  const std::vector<GoldenRun> runs = {
      {"T45 json",
       false,
       {"--format", "json", "-Z", "unstable-options"},
       json_filled(kJsonPassing),
       0},
      {"T78 json, failing build", true, {"--format=json"}, json_filled(kJsonFailing), 101},
      {"T89 json with times, filtered",
       true,
       {"--format", "json", "--report-time", "gamma", "delta_network"},
       json_filled(kJsonFilteredWithTimes),
       101},
      {"json, one thread",
       true,
       {"--format", "json", "--test-threads", "1"},
       json_filled(kJsonFailing),
       101},
      {"T85 json --bench: nothing runs, ignored without a reason unless it has one",
       true,
       {"--format", "json", "--bench", "gamma_plain", "delta_long"},
       json_filled(kJsonBench),
       0},
      {"junit, failing build", true, {"--format", "junit"}, xml_filled(kJunitFailing), 101},
      {"junit, filtered, ignored ones run",
       false,
       {"--format", "junit", "--include-ignored", "alpha", "epsilon_order", "-Zunstable-options"},
       xml_filled(kJunitFiltered),
       0},
  };
  for (const GoldenRun& run : runs) {
    SCOPED_TRACE(run.what);
    std::vector<std::string> args = run.args;
    // Appended to every run, so times print as zero and the text can be compared exactly.
    args.emplace_back("--deterministic");
    const Captured captured =
        run_captured(run.failing_build ? failing_catalogue() : passing_catalogue(), args);
    EXPECT_EQ(captured.out, run.out);
    // The machine formats write nothing to stderr, even when cases fail.
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.status, run.status);
  }
}

TEST(MachineReportGolden, ReportTimeInThePrettyReport) {
  // The pretty report with --report-time. Run cases show a time in angle brackets, and the ignored
  // one shows its reason with no time.
  const Captured captured =
      run_captured(failing_catalogue(), {"--report-time", "--deterministic", "alpha_quick",
                                         "gamma_plain", "delta_long", "-Z", "unstable-options"});
  EXPECT_EQ(captured.status, 101);
  // Only the text before the failures section is compared; the leading newline is part of the
  // report's layout.
  EXPECT_EQ(captured.out.substr(0, captured.out.find("\nfailures:")), R"(
running 3 tests
test alpha_quick ... ok <0.000s>
test gamma_plain ... FAILED <0.000s>
test slow::delta_long ... ignored, takes ten minutes
)");
}

// libtest escapes these, and its strings are UTF-8 by construction.
TEST(JsonString, EscapesAsLibtestAndReplacesInvalidUtf8) {
  EXPECT_EQ(harness::json_string("a\"b\\c\nd\te\x01\b\f\r\x7f"),
            R"("a\"b\\c\nd\te\u0001\b\f\r\u007f")");
  // Each invalid byte is replaced on its own, while a valid multi-byte sequence passes through
  // unchanged. The "(" after a lone lead byte is kept rather than swallowed.
  EXPECT_EQ(harness::json_string("\xff\xc3(\xe2\x82\xac"),
            "\"\xef\xbf\xbd\xef\xbf\xbd(\xe2\x82\xac\"");
  EXPECT_EQ(harness::json_string(std::string_view("\0x", 2)), R"("\u0000x")");
  // C1 controls as well: the same value to a parser, nothing a terminal acts on.
  EXPECT_EQ(harness::json_string("csi \xc2\x80\xc2\x9b"
                                 "2J \xc2\x9f \xc2\xa0"),
            "\"csi \\u0080\\u009b2J \\u009f \xc2\xa0\"");
}

// One xml_text case: the input, whether it is written into an attribute, and the exact expected
// text.
struct XmlRow {
  std::string_view text;
  bool attribute;
  std::string_view expected;
};

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlForbids) {
  using namespace std::string_view_literals;
  const std::vector<XmlRow> rows = {
      {"a < b && c > d ]]> \"q\" 'a'", false, "a &lt; b &amp;&amp; c &gt; d ]]&gt; \"q\" 'a'"},
      {"\"q\"", true, "&quot;q&quot;"},
      {"line\r\nnext\ttab", false, "line&#xD;\nnext\ttab"},
      {"line\r\nnext\ttab", true, "line&#xD;&#xA;next&#x9;tab"},
      {"nul \0 bell \x07 esc \x1b[31m"sv, false, "nul \\u{0} bell \\u{7} esc \\u{1b}[31m"},
      {"bad \xff\xfe byte", false, "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
      {"noncharacter \xef\xbf\xbe", false, "noncharacter \\u{fffe}"},
      {"kept \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", false,
       "kept \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      // Valid XML, but they would drive a terminal showing the document: referenced instead.
      {"del \x7f csi \xc2\x9b"
       "2J nel \xc2\x85 last \xc2\x9f",
       true, "del &#x7F; csi &#x9B;2J nel &#x85; last &#x9F;"},
  };
  // The raw input is traced, so a failure names its row.
  for (const XmlRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(harness::xml_text(row.text, row.attribute), row.expected);
  }
}

}  // namespace
}  // namespace harness_test
