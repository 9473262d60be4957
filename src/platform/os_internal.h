// Pieces the platform files share that are not part of the platform interface.
#pragma once

#include <filesystem>

#include "platform/os.h"

namespace platform {

/// The path made absolute against the working directory (unchanged when already absolute).
OsResult<std::filesystem::path> absolute_path(const std::filesystem::path& path);

}  // namespace platform
