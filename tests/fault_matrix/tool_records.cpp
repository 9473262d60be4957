/*
 * Parses the records faulty_kiv leaves in a KIV_ENV_RECORD directory, one file per run, and gives
 * tests scratch directories and directory listings to check what a run left behind.
 * read_tool_records turns each ".env" file into a ToolRecord through parse_record, and
 * ToolRecord::variable looks names up with the same env_key folding used when the record was
 * stored.
 */
#include "fault_matrix/tool_records.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <string_view>

#include "platform/os.h"

namespace fault_matrix {
namespace {

// Folding names here and in variable keeps lookups case-blind on Windows; elsewhere the name
// passes through unchanged.
std::string env_key(std::string name) {
#ifdef _WIN32
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#endif
  return name;
}

ToolRecord parse_record(std::string_view bytes) {
  ToolRecord record;
  while (!bytes.empty()) {
    // Entries are separated by NUL bytes, each "kind\tvalue"; for "pid\t42\0env\tHOME=/h\0" this
    // yields pid 42 and HOME mapped to "/h".
    const std::size_t end = bytes.find('\0');
    const std::string_view entry = bytes.substr(0, end);
    // With no NUL left, the rest of the bytes is the last entry and the loop ends.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    const std::size_t tab = entry.find('\t');
    // An entry without a tab, such as an empty one, is skipped.
    if (tab == std::string_view::npos) continue;
    const std::string_view kind = entry.substr(0, tab);
    const std::string_view value = entry.substr(tab + 1);
    if (kind == "pid") {
      record.pid = static_cast<std::uint32_t>(std::stoul(std::string(value)));
    } else if (kind == "arg") {
      record.args.emplace_back(value);
    } else if (kind == "env") {
      // Windows keeps entries such as "=C:=C:\dir" whose name starts with '='.
      const std::size_t equals = value.find('=', 1);
      if (equals == std::string_view::npos) continue;
      // emplace leaves an existing key alone, so when a name repeats, its first value is kept.
      record.env.emplace(env_key(std::string(value.substr(0, equals))),
                         std::string(value.substr(equals + 1)));
    }
  }
  return record;
}

}  // namespace

std::optional<std::string> ToolRecord::variable(const std::string& name) const {
  const auto found = env.find(env_key(name));
  if (found == env.end()) return std::nullopt;
  return found->second;
}

bool ToolRecord::has_arg(const std::string& arg) const {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

std::vector<ToolRecord> read_tool_records(const std::filesystem::path& dir) {
  std::vector<ToolRecord> records;
  for (const std::filesystem::path& entry : platform::list_directory(dir)) {
    if (entry.extension() != ".env") continue;
    // A file that cannot be read is left out without a failure.
    if (auto bytes = platform::read_file(entry); bytes.ok()) {
      records.push_back(parse_record(bytes.value()));
    }
  }
  return records;
}

ScratchDir::ScratchDir() {
  std::random_device device;
  for (;;) {
    // A random suffix is drawn again until a directory of that name can be created.
    path_ = platform::temp_directory().value() / ("lifecycle-test-" + std::to_string(device()));
    if (platform::create_private_directory(path_).ok()) return;
  }
}

ScratchDir::~ScratchDir() { platform::remove_tree(path_); }

std::filesystem::path ScratchDir::subdir(const std::string& name) const {
  const std::filesystem::path dir = path_ / name;
  (void)platform::create_directories(dir);
  return dir;
}

std::vector<std::string> entries_of(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const std::filesystem::path& entry : platform::list_directory(dir)) {
    names.push_back(platform::path_text(entry.filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fault_matrix
