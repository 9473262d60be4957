// A run that cannot go on for a reason outside the command line.
#pragma once

#include <stdexcept>
#include <string>

namespace harness {

/// Reported like a usage error: what() is the text after "error: ".
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace harness
