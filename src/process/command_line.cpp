/*
 * Text rules for starting a child, with no OS calls. They quote arguments into a Windows command
 * line and reject arguments or variables carrying a NUL or a bad name. They also merge changes
 * into an inherited list of NAME=value entries, or drop names from it, matching names exactly or
 * ignoring ASCII case.
 */
#include "process/command_line.h"

#include <algorithm>
#include <cstddef>

namespace process {
namespace {

bool needs_quotes(std::string_view argument) {
  // An empty argument needs quotes too, or it would vanish from the line; quoted it reads back as
  // one empty argument.
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
  if (!needs_quotes(argument)) return std::string(argument);
  std::string out = "\"";
  // A run of backslashes is only counted here, because the next character decides how it is
  // written: `a\"b` becomes `"a\\\"b"`, while `a\b c` stays `"a\b c"`.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes then the quote read back as n backslashes and a literal quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      // Backslashes not followed by a quote are literal to the parser and are copied as they are.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote a run must be doubled or it would escape that quote.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

bool command_text_is_valid(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env_changes) {
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return has_nul(a); })) {
    return false;
  }
  return std::none_of(env_changes.begin(), env_changes.end(), [](const auto& change) {
    const auto& [name, value] = change;
    // A name containing `=` would be split at the wrong place once written as `NAME=value`, and an
    // empty name would leave only `=value`.
    return name.empty() || has_nul(name) || name.find('=') != std::string::npos || has_nul(value);
  });
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : args) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::string_view environment_entry_name(std::string_view entry) {
  // The search starts at index 1 so a leading `=` stays in the name: `=C:=C:\dir` gives `=C:`,
  // `A=b` gives `A`, and the one-character `=` is returned whole.
  const std::size_t equals = entry.size() > 1 ? entry.find('=', 1) : std::string_view::npos;
  return equals == std::string_view::npos ? entry : entry.substr(0, equals);
}

bool same_environment_name(std::string_view a, std::string_view b, bool case_insensitive) {
  if (!case_insensitive) return a == b;
  // Only ASCII letters fold: names outside ASCII are compared exactly. Every name the suite
  // sets is ASCII.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::vector<std::string> apply_environment_changes(
    std::vector<std::string> inherited,
    const std::vector<std::pair<std::string, std::string>>& changes, bool case_insensitive) {
  for (const auto& [name, value] : changes) {
    const auto matches = [&](const std::string& entry) {
      return same_environment_name(environment_entry_name(entry), name, case_insensitive);
    };
    std::string entry = name + "=" + value;
    // Example, case-insensitive: for ["Path=a","X=1","PATH=b"] the change PATH=c overwrites the
    // first entry in place and drops the later one, giving ["PATH=c","X=1"].
    const auto first = std::find_if(inherited.begin(), inherited.end(), matches);
    if (first == inherited.end()) {
      inherited.push_back(std::move(entry));
      continue;
    }
    *first = std::move(entry);
    // Removing only after `first` keeps the replaced entry and leaves `first` valid until the
    // erase.
    inherited.erase(std::remove_if(std::next(first), inherited.end(), matches), inherited.end());
  }
  return inherited;
}

std::vector<std::string> remove_environment_entries(std::vector<std::string> inherited,
                                                    const std::vector<std::string>& names,
                                                    bool case_insensitive) {
  const auto named = [&](const std::string& entry) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return same_environment_name(environment_entry_name(entry), name, case_insensitive);
    });
  };
  // remove_if keeps the surviving entries in their order, so only the named ones leave.
  inherited.erase(std::remove_if(inherited.begin(), inherited.end(), named), inherited.end());
  return inherited;
}

}  // namespace process
