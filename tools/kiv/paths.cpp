/*
 * Derives the paths kiv uses from the VRK home, the working directory and an agent id.
 * resolve_vrk_home chooses the home from the environment. agent_paths and drop_path then append
 * fixed names to it or to <cwd>/.claude, converting the UTF-8 id with platform::path_from_utf8.
 */
#include "kiv/paths.h"

#include <string>

#include "kiv/errors.h"
#include "platform/os.h"

namespace kiv {
namespace {

std::filesystem::path absolute_from(const std::filesystem::path& path,
                                    const std::filesystem::path& cwd) {
  return path.is_absolute() ? path : cwd / path;
}

}  // namespace

std::filesystem::path resolve_vrk_home(const EnvLookup& env, const std::filesystem::path& cwd) {
  // An empty VRK_HOME counts as unset and falls through to HOME.
  if (auto value = env("VRK_HOME"); value && !value->empty()) {
    return absolute_from(platform::path_from_utf8(*value), cwd);
  }
  // HOME is tried before USERPROFILE and the first non-empty one wins. HOME=/home/u gives
  // /home/u/.vrk, and HOME=rel with cwd /w gives /w/rel/.vrk.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    if (auto value = env(name); value && !value->empty()) {
      return absolute_from(platform::path_from_utf8(*value), cwd) / ".vrk";
    }
  }
  throw KivError("cannot find the VRK home: set VRK_HOME (or HOME)");
}

AgentPaths agent_paths(const std::filesystem::path& vrk_home, std::string_view agent_id) {
  const std::string id(agent_id);
  AgentPaths paths;
  // For id "ana" and home /h this gives /h/kivery/ana-psyche/spool.db and
  // /h/psyches/tracked/agents/ana/live_context.md. The id is expected to be validated, so it adds
  // exactly one component.
  paths.psyche_dir = vrk_home / "kivery" / platform::path_from_utf8(id + "-psyche");
  paths.spool_db = paths.psyche_dir / "spool.db";
  paths.start_marker = paths.psyche_dir / "listener.start";
  paths.context_dir = vrk_home / "psyches" / "tracked" / "agents" / platform::path_from_utf8(id);
  paths.context_file = paths.context_dir / "live_context.md";
  return paths;
}

std::filesystem::path drop_dir(const std::filesystem::path& cwd) { return cwd / ".claude"; }

std::filesystem::path drop_path(const std::filesystem::path& dir, std::string_view agent_id,
                                DropKind kind) {
  // Example: dir /w/.claude, id ana and kSignoff give /w/.claude/ana-signoff.md.
  return dir / platform::path_from_utf8(std::string(agent_id) + "-" + std::string(kind_name(kind)) +
                                        ".md");
}

std::string_view kind_name(DropKind kind) {
  // Any value other than kCommune yields "signoff".
  return kind == DropKind::kCommune ? "commune" : "signoff";
}

}  // namespace kiv
