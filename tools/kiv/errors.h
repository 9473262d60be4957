// Errors and exit codes of kiv.
#pragma once

#include <stdexcept>
#include <string>

namespace kiv {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimeout = 3;

/// A failure at run time; its text is shown to the user after "kiv: ".
class KivError : public std::runtime_error {
 public:
  explicit KivError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace kiv
