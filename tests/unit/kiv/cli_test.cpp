/*
 * Checks parse_command_line, which turns an argument vector into either a Command variant (listen,
 * psyche download, help, version) or a UsageError carrying a message. Listen rows compare every
 * parsed field with expected values, including the defaults of a 30000 ms timeout and no
 * heartbeat. Error rows require the message to contain a phrase naming the problem, so rewording a
 * message can break them. The shared id must pass agent id validation, since both poll and live
 * refuse a bad id.
 */
#include "kiv/cli.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace kiv {
namespace {

using Args = std::vector<std::string>;
constexpr const char* kId = "scan1-12345-1765770000123456789";

struct ListenCase {
  const char* name;
  Args args;
  bool setup;
  long long timeout_ms;
  long long pulse_seconds;  // 0: no heartbeat
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const ListenCase& row, std::ostream* os) { *os << row.name; }

class ListenParseTest : public testing::TestWithParam<ListenCase> {};

TEST_P(ListenParseTest, ParsesOptions) {
  const auto& c = GetParam();
  const auto parsed = parse_command_line(c.args);
  // gtest evaluates the streamed message only on failure, so std::get<UsageError> is reached only
  // when parsed is not a Command, and it shows the parser's own complaint.
  ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << std::get<UsageError>(parsed).message;
  // Parsing can succeed with another command kind. get_if then returns null, and the ASSERT stops
  // the test before listen is dereferenced.
  const auto* listen = std::get_if<ListenCommand>(&std::get<Command>(parsed));
  ASSERT_NE(listen, nullptr);
  EXPECT_EQ(listen->agent_id, kId);
  EXPECT_EQ(listen->setup, c.setup);
  // count() is compared with the row's millisecond figure; for example, "--timeout 800" must yield
  // 800 ticks.
  EXPECT_EQ(listen->timeout.count(), c.timeout_ms);
  // A row with pulse_seconds 0 expects no interval at all, so an interval of zero can never be
  // expected here.
  EXPECT_EQ(listen->pulse_interval.has_value(), c.pulse_seconds != 0);
  if (listen->pulse_interval) {
    EXPECT_EQ(listen->pulse_interval->count(), c.pulse_seconds);
  }
}

// equals_form shows --timeout=0 is accepted, while zero is refused for --pulse-interval in the
// error table. largest_timeout is the highest value taken, and one more is a usage error.
INSTANTIATE_TEST_SUITE_P(
    Forms, ListenParseTest,
    testing::Values(ListenCase{"suite_form",
                               {"poll", kId, "listen", "--setup", "--timeout", "800",
                                "--pulse-interval", "3"},
                               true,
                               800,
                               3},
                    ListenCase{"defaults", {"poll", kId, "listen"}, false, 30000, 0},
                    ListenCase{"equals_form",
                               {"poll", kId, "listen", "--timeout=0", "--pulse-interval=1"},
                               false,
                               0,
                               1},
                    ListenCase{"any_order",
                               {"poll", kId, "listen", "--pulse-interval", "9", "--setup"},
                               true,
                               30000,
                               9},
                    ListenCase{"largest_timeout",
                               {"poll", kId, "listen", "--timeout", "2147483647"},
                               false,
                               2147483647,
                               0}),
    [](const testing::TestParamInfo<ListenCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(CommandLineTest, ParsesPsycheDownloadAndHelp) {
  const auto download = parse_command_line(Args{"live", "psyche-download", kId});
  ASSERT_TRUE(std::holds_alternative<Command>(download));
  const auto* command = std::get_if<PsycheDownloadCommand>(&std::get<Command>(download));
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->agent_id, kId);

  // Help is recognised in three spellings as the first word. It is also recognised after poll
  // before any id, where a bare "poll" would otherwise be a missing-id error.
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"poll", "--help"}}) {
    const auto help = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<Command>(help)) << args[0];
    EXPECT_TRUE(std::holds_alternative<HelpCommand>(std::get<Command>(help))) << args[0];
  }
  const auto version = parse_command_line(Args{"--version"});
  ASSERT_TRUE(std::holds_alternative<Command>(version));
  EXPECT_TRUE(std::holds_alternative<VersionCommand>(std::get<Command>(version)));
}

struct UsageCase {
  const char* name;
  Args args;
  const char* message_part;  // the message must name the problem
};

// Names the row in test listings (CTest shows the printed parameter).
void PrintTo(const UsageCase& row, std::ostream* os) { *os << row.name; }

class UsageErrorTest : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, RefusesWithAMessage) {
  const auto parsed = parse_command_line(GetParam().args);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
  // Only a substring is required, so a message may carry more text as long as the phrase stays in
  // it.
  EXPECT_NE(std::get<UsageError>(parsed).message.find(GetParam().message_part), std::string::npos)
      << std::get<UsageError>(parsed).message;
}

// A bare extra word must be reported as an unknown option. A repeated --timeout is refused even
// when both values are valid. Numbers must be plain decimal digits: a sign, a suffix or a minus
// all fail.
INSTANTIATE_TEST_SUITE_P(
    Errors, UsageErrorTest,
    testing::Values(
        UsageCase{"nothing", {}, "missing command"},
        UsageCase{"unknown_command", {"fly"}, "unknown command"},
        UsageCase{"poll_without_id", {"poll"}, "agent id"},
        UsageCase{"poll_bad_id", {"poll", "../x", "listen"}, "invalid agent id"},
        UsageCase{"poll_without_action", {"poll", kId}, "listen"},
        UsageCase{"poll_unknown_action", {"poll", kId, "watch"}, "unknown poll action"},
        UsageCase{"unknown_option", {"poll", kId, "listen", "--fast"}, "unknown option"},
        UsageCase{"stray_argument", {"poll", kId, "listen", "extra"}, "unknown option"},
        UsageCase{"timeout_missing_value", {"poll", kId, "listen", "--timeout"}, "--timeout"},
        UsageCase{"timeout_not_number", {"poll", kId, "listen", "--timeout", "soon"}, "--timeout"},
        UsageCase{"timeout_negative", {"poll", kId, "listen", "--timeout", "-5"}, "--timeout"},
        UsageCase{"timeout_suffix", {"poll", kId, "listen", "--timeout", "800ms"}, "--timeout"},
        UsageCase{
            "timeout_too_large", {"poll", kId, "listen", "--timeout", "2147483648"}, "--timeout"},
        UsageCase{
            "timeout_twice", {"poll", kId, "listen", "--timeout", "1", "--timeout", "2"}, "twice"},
        UsageCase{
            "pulse_zero", {"poll", kId, "listen", "--pulse-interval", "0"}, "--pulse-interval"},
        UsageCase{"pulse_plus_sign",
                  {"poll", kId, "listen", "--pulse-interval", "+3"},
                  "--pulse-interval"},
        UsageCase{
            "pulse_missing_value", {"poll", kId, "listen", "--pulse-interval"}, "--pulse-interval"},
        UsageCase{"setup_with_value", {"poll", kId, "listen", "--setup=yes"}, "--setup"},
        UsageCase{"live_without_action", {"live"}, "psyche-download"},
        UsageCase{"live_unknown_action", {"live", "psyche-upload", kId}, "unknown live action"},
        UsageCase{"download_without_id", {"live", "psyche-download"}, "agent id"},
        UsageCase{"download_bad_id", {"live", "psyche-download", "a/b"}, "invalid agent id"},
        UsageCase{"download_extra", {"live", "psyche-download", kId, "more"}, "unexpected"},
        UsageCase{"version_extra", {"--version", "now"}, "unexpected argument \"now\""}),
    [](const testing::TestParamInfo<UsageCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace kiv
