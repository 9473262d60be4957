#include "kiv/agent_id.h"

namespace kiv {
namespace {

bool is_allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, alone or before an extension, name devices on Windows,
// in any letter case.
bool is_windows_device_name(std::string_view id) {
  const std::string_view stem = id.substr(0, id.find('.'));
  std::string upper;
  for (const char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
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
  // Windows drops a trailing dot, so "a." and "a" would share their files.
  if (id.back() == '.') return "ends with '.'";
  if (is_windows_device_name(id)) return "is a name Windows reserves for a device";
  return std::nullopt;
}

}  // namespace kiv
