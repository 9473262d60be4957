// Small text edits the faults make to kiv's own output.
#pragma once

#include <string>
#include <string_view>

namespace faulty_kiv {

/// `text` with every occurrence of `from` (not empty) replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

/// ASCII letters in upper case, everything else unchanged.
std::string upper_case(std::string_view text);

}  // namespace faulty_kiv
