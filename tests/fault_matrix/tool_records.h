// Reading what faulty_kiv recorded about its runs (KIV_ENV_RECORD), and scratch directories for
// the tests that run the suite against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fault_matrix {

/// One run of faulty_kiv as it recorded it.
struct ToolRecord {
  std::uint32_t pid = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // names upper-cased on Windows, where case is ignored

  /// The variable's value, or nullopt when the run did not have it.
  std::optional<std::string> variable(const std::string& name) const;
  /// True when the arguments hold `arg`.
  bool has_arg(const std::string& arg) const;
};

/// Every complete record in `dir`, in no particular order.
std::vector<ToolRecord> read_tool_records(const std::filesystem::path& dir);

/// A fresh directory under the system's temporary directory, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }
  /// A new subdirectory of that name.
  std::filesystem::path subdir(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

/// The names in a directory, sorted; empty when it has none or cannot be read.
std::vector<std::string> entries_of(const std::filesystem::path& dir);

}  // namespace fault_matrix
