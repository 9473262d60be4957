// What --version prints for the suite and for our kiv.
#pragma once

#include <string>
#include <string_view>

namespace version {

/// "<program> <version> (<commit> <date>, SQLite <version>)\n", with "commit unknown" for a
/// build outside a git checkout; the SQLite version is the one compiled in.
std::string version_text(std::string_view program);

}  // namespace version
