// Environment variables, looked up through a function so that tests can supply their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kiv {

/// The value of a variable as UTF-8, or nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// The process's own environment.
std::optional<std::string> process_environment(const std::string& name);

}  // namespace kiv
