#include "kiv/environment.h"

#include <cstdlib>
#include <filesystem>

#include "platform/os.h"

namespace kiv {

std::optional<std::string> process_environment(const std::string& name) {
#ifdef _WIN32
  // The narrow environment is in the ANSI code page; the wide one converts losslessly.
  const std::wstring wide_name = std::filesystem::path(name).wstring();
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (value == nullptr) return std::nullopt;
  return platform::path_text(std::filesystem::path(value));
#else
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

}  // namespace kiv
