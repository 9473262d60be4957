#include "kiv/agent_id.h"

namespace kiv {
namespace {

bool is_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> agent_id_problem(std::string_view id) {
  if (id.empty()) return "is empty";
  if (id.size() > kMaxAgentIdLength) {
    return "is longer than " + std::to_string(kMaxAgentIdLength) + " characters";
  }
  for (const char c : id) {
    if (c == '/' || c == '\\') return "contains a path separator";
    if (!is_allowed(c)) return "may contain only letters, digits, '.', '_' and '-'";
  }
  if (id.find("..") != std::string_view::npos) return "contains \"..\"";
  if (id.front() == '-' || id.front() == '.') return "starts with '-' or '.'";
  return std::nullopt;
}

}  // namespace kiv
