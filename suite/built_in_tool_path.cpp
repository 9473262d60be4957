#include "built_in_tool_path.h"

#include "kiv_built_in_path.h"  // generated for each suite executable: kBuiltInToolPath

std::string_view built_in_tool_path_bytes() { return kBuiltInToolPath; }
