// Pieces the platform files share that are not part of the platform interface.
#pragma once

#include <filesystem>

#include "platform/os.h"

namespace platform {

/// A name for a temporary file beside `target`, hidden on POSIX and unpredictable:
/// ".NAME.tmp-" followed by random letters and digits.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

}  // namespace platform
