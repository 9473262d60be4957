/*
 * Turns the arguments after the program name into one Command or a UsageError. parse_command_line
 * picks the top-level word and hands the rest to parse_poll or parse_live. parse_poll passes the
 * options after "listen" to parse_listen. Agent ids go through agent_id_problem before any command
 * is built, and numeric options are range-checked with parse_bounded. The first problem found ends
 * parsing, so each error names only one fault.
 */
#include "kiv/cli.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "kiv/agent_id.h"

namespace kiv {
namespace {

using Parsed = std::variant<Command, UsageError>;

UsageError usage_error(std::string message) { return UsageError{std::move(message)}; }

// Wraps agent_id_problem's reason in a message that quotes the rejected id.
std::optional<UsageError> check_agent_id(std::string_view id) {
  if (auto problem = agent_id_problem(id)) {
    return usage_error("invalid agent id \"" + std::string(id) + "\": " + *problem);
  }
  return std::nullopt;
}

// A decimal integer in [min, max]; signs, blanks and suffixes are refused.
std::optional<std::int64_t> parse_bounded(std::string_view text, std::int64_t min,
                                          std::int64_t max) {
  // Demanding a leading digit refuses "-5", "+5" and " 5", none of which from_chars alone would
  // all reject. Leading zeros pass, so "007" gives 7.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec to result_out_of_range, and unconsumed text such as "500ms" leaves end short,
  // so both are refused.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// `options` is everything after "listen". A flag missing from it keeps the default from
// ListenCommand: setup false, timeout 30000 ms, no pulse.
Parsed parse_listen(std::string agent_id, std::span<const std::string> options) {
  ListenCommand command;
  command.agent_id = std::move(agent_id);
  bool seen_timeout = false;
  bool seen_pulse = false;
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::string_view name = options[i];
    std::optional<std::string_view> value;
    // Only "--name=value" is split, so "--timeout=500" and "--timeout 500" mean the same. A value
    // of "" after '=' is kept and then fails parse_bounded.
    if (const auto eq = name.find('='); eq != std::string_view::npos && name.starts_with("--")) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const auto take_value = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      // The next argument is taken even if it looks like an option, so "--timeout --setup" fails
      // as a bad number rather than as a missing value.
      if (i + 1 < options.size()) return std::string_view(options[++i]);
      return std::nullopt;
    };
    if (name == "--setup") {
      // Repeating --setup is accepted, unlike the two valued options, which refuse a second
      // occurrence.
      if (value) return usage_error("--setup takes no value");
      command.setup = true;
    } else if (name == "--timeout") {
      if (seen_timeout) return usage_error("--timeout given twice");
      seen_timeout = true;
      const auto text = take_value();
      if (!text) return usage_error("--timeout needs a value in milliseconds");
      // Zero is allowed, which gives exactly one scan before the time-out.
      const auto ms = parse_bounded(*text, 0, kMaxListenTimeoutMs);
      if (!ms) {
        return usage_error("--timeout wants whole milliseconds from 0 to " +
                           std::to_string(kMaxListenTimeoutMs) + ", not \"" + std::string(*text) +
                           "\"");
      }
      command.timeout = std::chrono::milliseconds(*ms);
    } else if (name == "--pulse-interval") {
      if (seen_pulse) return usage_error("--pulse-interval given twice");
      seen_pulse = true;
      const auto text = take_value();
      if (!text) return usage_error("--pulse-interval needs a value in seconds");
      // The lower bound of 1 keeps a zero-second pulse from being requested.
      const auto seconds = parse_bounded(*text, 1, kMaxPulseIntervalSeconds);
      if (!seconds) {
        return usage_error("--pulse-interval wants whole seconds from 1 to " +
                           std::to_string(kMaxPulseIntervalSeconds) + ", not \"" +
                           std::string(*text) + "\"");
      }
      command.pulse_interval = std::chrono::seconds(*seconds);
    } else {
      // Quotes the argument as typed, including any "=value" part.
      return usage_error("unknown option for listen: \"" + std::string(options[i]) + "\"");
    }
  }
  return Command{std::move(command)};
}

Parsed parse_poll(std::span<const std::string> args) {
  if (args.empty()) return usage_error("poll needs an agent id");
  // The id is validated before the action, so "poll bad! foo" reports the id, not the action.
  if (auto error = check_agent_id(args[0])) return *error;
  if (args.size() < 2) return usage_error("poll needs an action after the agent id: listen");
  if (args[1] != "listen") {
    return usage_error("unknown poll action \"" + args[1] + "\" (known: listen)");
  }
  // The id is copied into the command, and the options start after "listen".
  return parse_listen(args[0], args.subspan(2));
}

Parsed parse_live(std::span<const std::string> args) {
  if (args.empty()) return usage_error("live needs an action: psyche-download");
  if (args[0] != "psyche-download") {
    return usage_error("unknown live action \"" + args[0] + "\" (known: psyche-download)");
  }
  if (args.size() < 2) return usage_error("psyche-download needs an agent id");
  // The argument count is checked before the id, so an extra argument is reported even when the id
  // is also invalid.
  if (args.size() > 2) return usage_error("unexpected argument \"" + args[2] + "\"");
  if (auto error = check_agent_id(args[1])) return *error;
  return Command{PsycheDownloadCommand{args[1]}};
}

}  // namespace

std::variant<Command, UsageError> parse_command_line(std::span<const std::string> args) {
  // A help flag anywhere wins over every other check, so "kiv bogus --help" and "kiv poll x listen
  // --timeout -h" both print help.
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") return Command{HelpCommand{}};
  }
  if (args.empty()) return usage_error("missing command");
  // --version is recognised only as the first argument and must stand alone.
  if (args[0] == "--version") {
    if (args.size() > 1) return usage_error("unexpected argument \"" + args[1] + "\"");
    return Command{VersionCommand{}};
  }
  // The word "help" counts only in first position. As an agent id it would go through the id check
  // like any other.
  if (args[0] == "help") return Command{HelpCommand{}};
  if (args[0] == "poll") return parse_poll(args.subspan(1));
  if (args[0] == "live") return parse_live(args.subspan(1));
  return usage_error("unknown command \"" + args[0] + "\"");
}

// The defaults, limits and exit codes in this text are literal words, not taken from the constants
// in cli.h or errors.h.
std::string usage_text() {
  return "Usage:\n"
         "  kiv poll <agent id> listen [--setup] [--timeout <ms>] [--pulse-interval <s>]\n"
         "      Waits for the agent's file drops in ./.claude (<agent id>-commune.md,\n"
         "      <agent id>-signoff.md), records each as an event in the agent's spool and\n"
         "      removes the drop. Exits 0 after an event, 3 when the time-out runs out.\n"
         "      --setup               create the spool and its directories when missing\n"
         "      --timeout <ms>        how long to wait (default 30000)\n"
         "      --pulse-interval <s>  while waiting, print \"PULSE <agent id>\" on stdout\n"
         "                            every <s> seconds\n"
         "      A signoff drop older than the listener's start is reported as\n"
         "      INIT-STALE-SIGNOFF:<agent id> on stderr and left in place.\n"
         "  kiv live psyche-download <agent id>\n"
         "      Prints the pending commune and signoff drops (left in place) and saves the\n"
         "      same text as the agent's live_context.md.\n"
         "  kiv --help\n"
         "  kiv --version\n"
         "      Prints kiv's version, the commit it was built from and the SQLite version\n"
         "      compiled in.\n"
         "\n"
         "Files live under $VRK_HOME (default: $HOME/.vrk).\n"
         "Exit codes: 0 done, 1 error, 2 wrong command line, 3 time-out.\n"
         "\n"
         "What the suite file_drop_integration expects of a kiv, for writing one of your\n"
         "own: docs/kiv-contract.md (in the sources, and installed beside the README).\n";
}

}  // namespace kiv
