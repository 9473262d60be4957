/*
 * Reads and removes one agent's drop files. read_drop accepts only a regular file of at most
 * kMaxDropBytes. It keeps the bytes only if the modification time and size are unchanged across
 * the read. remove_drop_if_unchanged later compares that recorded time and body with the file and
 * deletes it only when both still match.
 */
#include "kiv/drops.h"

#include <system_error>

#include "platform/os.h"

namespace kiv {

std::optional<Drop> read_drop(const std::filesystem::path& dir, std::string_view agent_id,
                              DropKind kind) {
  Drop drop{kind, drop_path(dir, agent_id, kind), {}, {}};
  // Only a plain file is a drop: a link would copy another file into the spool and the context,
  // a pipe or device would block or never end.
  std::error_code ec;
  // symlink_status looks at a link itself rather than its target, so a symlink reports
  // file_type::symlink and is refused. A missing file sets ec.
  const auto status = std::filesystem::symlink_status(drop.path, ec);
  if (ec || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  // The declared size is checked before reading, so an oversized file is never loaded.
  const auto declared_size = std::filesystem::file_size(drop.path, ec);
  if (ec || declared_size > kMaxDropBytes) return std::nullopt;
  const auto before = platform::modification_time(drop.path);
  if (!before) return std::nullopt;
  auto bytes = platform::read_file(drop.path);
  if (!bytes.ok()) return std::nullopt;
  const auto after = platform::modification_time(drop.path);
  const auto size = std::filesystem::file_size(drop.path, ec);
  // A writer touching the file mid-read shows up as a new time, or as a size different from the
  // bytes read. The drop is then skipped until a later scan.
  if (!after || *after != *before || ec || size != bytes.value().size()) return std::nullopt;
  drop.body = std::move(bytes).value();
  drop.modified = *before;
  return drop;
}

std::vector<Drop> scan_drops(const std::filesystem::path& dir, std::string_view agent_id) {
  std::vector<Drop> drops;
  for (const DropKind kind : {DropKind::kCommune, DropKind::kSignoff}) {
    if (auto drop = read_drop(dir, agent_id, kind)) drops.push_back(std::move(*drop));
  }
  return drops;
}

RemoveResult remove_drop_if_unchanged(const Drop& drop) {
  const auto now = platform::modification_time(drop.path);
  // A file that can no longer be stat'ed or read counts as gone, not as a failure.
  if (!now) return RemoveResult::kGone;
  auto bytes = platform::read_file(drop.path);
  if (!bytes.ok()) return RemoveResult::kGone;
  // A time match alone is not enough, so the bytes are compared as well.
  if (*now != drop.modified || bytes.value() != drop.body) return RemoveResult::kChanged;
  std::error_code ec;
  // remove returns false with no error when the file vanished in between, which also counts as
  // gone.
  if (!std::filesystem::remove(drop.path, ec)) {
    return ec ? RemoveResult::kFailed : RemoveResult::kGone;
  }
  return RemoveResult::kRemoved;
}

}  // namespace kiv
