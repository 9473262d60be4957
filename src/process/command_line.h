// Pure text rules behind starting a child: the Windows command line and the merged environment.
// They live apart from the OS code so they are tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace process {

/// One argument as the C runtime's command-line parser reads it back unchanged: bare when it
/// is non-empty without space, tab, newline, vertical tab or quote; otherwise quoted, with
/// backslashes doubled before a quote or the closing quote and each quote escaped.
std::string quote_windows_argument(std::string_view argument);

/// The command line for CreateProcessW: the program quoted but not escaped (the parser ends
/// argv[0] at the next quote and ignores backslashes there), then each argument, space-separated.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

/// True when every argument and variable can reach a child as given: no NUL anywhere, and each
/// variable's name non-empty and without `=`.
bool command_text_is_valid(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env_changes);

/// The name part of a `NAME=value` entry; a leading `=` belongs to the name (Windows keeps
/// per-drive directories as `=C:=C:\dir`). The whole entry when it has no `=`.
std::string_view environment_entry_name(std::string_view entry);

/// True when two variable names are the same: exactly, or ignoring ASCII case.
bool same_environment_name(std::string_view a, std::string_view b, bool case_insensitive);

/// Applies `changes` in order to `inherited` (`NAME=value` entries): the first entry of the same
/// name is replaced in place, in the change's spelling, later ones are dropped; a new name is
/// appended. Entries of other names keep their order.
std::vector<std::string> apply_environment_changes(
    std::vector<std::string> inherited,
    const std::vector<std::pair<std::string, std::string>>& changes, bool case_insensitive);

/// `inherited` without the entries named in `names`; the others keep their order.
std::vector<std::string> remove_environment_entries(std::vector<std::string> inherited,
                                                    const std::vector<std::string>& names,
                                                    bool case_insensitive);

}  // namespace process
