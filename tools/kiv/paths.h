// Where kiv keeps its files: the VRK home, each agent's psyche and context, the drops.
#pragma once

#include <filesystem>
#include <string_view>

#include "kiv/environment.h"

namespace kiv {

enum class DropKind { kCommune, kSignoff };

/// VRK_HOME, else HOME/.vrk, else USERPROFILE/.vrk; relative values are taken from `cwd`.
/// Throws KivError when none is set.
std::filesystem::path resolve_vrk_home(const EnvLookup& env, const std::filesystem::path& cwd);

/// The files of one agent under a VRK home.
struct AgentPaths {
  std::filesystem::path psyche_dir;    // VRK_HOME/kivery/<id>-psyche
  std::filesystem::path spool_db;      // <psyche_dir>/spool.db
  std::filesystem::path start_marker;  // <psyche_dir>/listener.start, touched by each listener
  std::filesystem::path context_dir;   // VRK_HOME/psyches/tracked/agents/<id>
  std::filesystem::path context_file;  // <context_dir>/live_context.md
};

/// The paths for a validated agent id.
AgentPaths agent_paths(const std::filesystem::path& vrk_home, std::string_view agent_id);

/// The directory holding drops for a working directory: <cwd>/.claude.
std::filesystem::path drop_dir(const std::filesystem::path& cwd);

/// <drop_dir>/<id>-commune.md or <drop_dir>/<id>-signoff.md.
std::filesystem::path drop_path(const std::filesystem::path& drop_dir, std::string_view agent_id,
                                DropKind kind);

/// "commune" or "signoff".
std::string_view kind_name(DropKind kind);

}  // namespace kiv
