// kiv's command line: `poll <id> listen [options]`, `live psyche-download <id>`, `--help`,
// `--version`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace kiv {

inline constexpr std::chrono::milliseconds kDefaultListenTimeout{30000};
inline constexpr std::int64_t kMaxListenTimeoutMs = 2'147'483'647;
inline constexpr std::int64_t kMaxPulseIntervalSeconds = 86'400;

struct HelpCommand {};
struct VersionCommand {};

/// `kiv poll <agent id> listen [--setup] [--timeout <ms>] [--pulse-interval <s>]`.
struct ListenCommand {
  std::string agent_id;
  bool setup = false;
  std::chrono::milliseconds timeout = kDefaultListenTimeout;
  std::optional<std::chrono::seconds> pulse_interval;  // heartbeat period; none without the flag
};

/// `kiv live psyche-download <agent id>`.
struct PsycheDownloadCommand {
  std::string agent_id;
};

using Command = std::variant<HelpCommand, VersionCommand, ListenCommand, PsycheDownloadCommand>;

/// A command line kiv cannot run; `message` says what is wrong, without the usage text.
struct UsageError {
  std::string message;
};

/// Parses the arguments after the program name; agent ids are validated here.
std::variant<Command, UsageError> parse_command_line(std::span<const std::string> args);

/// The usage text shown by --help and after a usage error.
std::string usage_text();

}  // namespace kiv
