#pragma once

#include <string_view>

// The path of the kiv a suite executable was built with, as UTF-8 bytes: each suite executable
// links its own definition, built from the header the build generates for it.
std::string_view built_in_tool_path_bytes();
