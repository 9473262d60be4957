// Writing files so that readers see the old content or the new, never a mix.
#pragma once

#include <filesystem>
#include <string_view>

namespace kiv {

/// Creates the missing directories, writes a temporary file beside `target` and replaces
/// `target` with it in one step. Throws KivError on failure, leaving no temporary file.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kiv
