// Agent ids name files and directories, so only a safe alphabet is accepted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kMaxAgentIdLength = 128;

/// Why `id` cannot be used as an agent id, or nullopt when it can: 1-128 of [A-Za-z0-9._-],
/// no "..", not starting with '-' or '.'.
std::optional<std::string> agent_id_problem(std::string_view id);

}  // namespace kiv
