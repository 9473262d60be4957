// File drops: <cwd>/.claude/<agent id>-commune.md and -signoff.md, body = the file's bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv/paths.h"

namespace kiv {

using FileTime = std::chrono::system_clock::time_point;

/// One drop as read: its bytes and the file system's modification time at that moment.
struct Drop {
  DropKind kind = DropKind::kCommune;
  std::filesystem::path path;
  std::string body;  // raw bytes, possibly not UTF-8
  FileTime modified;
};

/// Drops are small Markdown notes; anything larger is not taken for one.
inline constexpr std::uintmax_t kMaxDropBytes = 1 << 20;

/// Reads the drop of `kind` when present. Only a regular file (not a link, pipe or device) of at
/// most kMaxDropBytes is a drop. A drop seen changing while read (time or size differs before
/// and after) is treated as absent for now; the next scan sees it settled.
std::optional<Drop> read_drop(const std::filesystem::path& drop_dir, std::string_view agent_id,
                              DropKind kind);

/// The agent's drops that exist, commune before signoff.
std::vector<Drop> scan_drops(const std::filesystem::path& drop_dir, std::string_view agent_id);

enum class RemoveResult { kRemoved, kChanged, kGone, kFailed };

/// Removes the drop only if the file still has the time and bytes that were read, so a drop
/// rewritten after reading survives for the next listener.
RemoveResult remove_drop_if_unchanged(const Drop& drop);

}  // namespace kiv
