/*
 * Leaves traces outside the working directory for tests to inspect. record_environment writes this
 * process's id, its arguments and its environment entries as NUL-terminated records into a .part
 * file, then renames it to .env, so a watcher sees only complete files. write_into_user_locations
 * resolves each per-user directory from its variable, or from a fallback below HOME or
 * USERPROFILE, and drops a marker file there. write_outside_sandbox writes, appends to and removes
 * files named by KIV_ESCAPE_* variables, and does nothing without a tag. Failures of these file
 * operations are ignored.
 */
#include "faulty_kiv/traces.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kiv/environment.h"
#include "platform/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
extern char** environ;
#endif

namespace faulty_kiv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
#ifdef _WIN32
  // The wide block converts losslessly; the narrow one is in the ANSI code page.
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of NUL-terminated NAME=VALUE strings ended by an empty one, so each step
  // skips one string and its terminator, and the loop stops at the empty string. Entries go
  // through fs::path to become UTF-8 text.
  for (const wchar_t* entry = block; *entry != L'\0';
       entry += std::wstring_view(entry).size() + 1) {
    entries.push_back(platform::path_text(fs::path(std::wstring(entry))));
  }
  ::FreeEnvironmentStringsW(block);
#else
  // Copies environ in its own order; a null environ gives no entries.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
#endif
  return entries;
}

struct Location {
  const char* variable;
  const char* base;  // the variable whose directory an unset one falls back to
  const char* below_base;
};

constexpr Location kLocations[] = {
    {"XDG_CONFIG_HOME", "HOME", ".config"},        {"XDG_DATA_HOME", "HOME", ".local/share"},
    {"XDG_STATE_HOME", "HOME", ".local/state"},    {"XDG_CACHE_HOME", "HOME", ".cache"},
    {"APPDATA", "USERPROFILE", "AppData/Roaming"}, {"LOCALAPPDATA", "USERPROFILE", "AppData/Local"},
};

// An empty variable counts as unset. With XDG_CONFIG_HOME unset and HOME=/home/u this gives
// /home/u/.config; with both unset it gives nullopt, and the caller skips that location.
std::optional<fs::path> location_of(const Location& location) {
  if (auto value = kiv::process_environment(location.variable); value && !value->empty()) {
    return platform::path_from_utf8(*value);
  }
  if (auto base = kiv::process_environment(location.base); base && !base->empty()) {
    return platform::path_from_utf8(*base) / platform::path_from_utf8(location.below_base);
  }
  return std::nullopt;
}

}  // namespace

void record_environment(std::span<const std::string> args) {
  const std::optional<std::string> dir = kiv::process_environment(kRecordVariable);
  if (!dir || dir->empty()) return;
  // Entries end in '\0' rather than a newline, since arguments and values may contain newlines.
  std::string record = "pid\t" + std::to_string(platform::current_process_id()) + '\0';
  for (const std::string& arg : args) record += "arg\t" + arg + '\0';
  for (const std::string& entry : environment_entries()) record += "env\t" + entry + '\0';
  // The process id together with the steady clock's tick count keeps the names of separate runs
  // apart.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string name =
      std::to_string(platform::current_process_id()) + "-" + std::to_string(stamp);
  const fs::path place = platform::path_from_utf8(*dir);
  const fs::path part = place / (name + ".part");
  // The record appears under its .env name only through replace_file, after the whole write has
  // succeeded; a failed write leaves no .env.
  if (platform::write_file(part, record).ok()) {
    (void)platform::replace_file(part, place / (name + ".env"));
  }
}

void write_into_user_locations() {
  for (const Location& location : kLocations) {
    const std::optional<fs::path> dir = location_of(location);
    if (!dir) continue;
    // kUserLocationFile includes a subdirectory, so create_directories makes that subdirectory
    // below the location before the write.
    const fs::path file = *dir / platform::path_from_utf8(kUserLocationFile);
    if (platform::create_directories(file.parent_path()).ok()) {
      (void)platform::write_file(file, "written by faulty_kiv\n");
    }
  }
}

void write_outside_sandbox() {
  // Only with a tag: its paths are unique, so a test can tell them apart and clear them up.
  const std::string tag = kiv::process_environment("KIV_ESCAPE_TAG").value_or("");
  if (tag.empty()) return;
  const std::string name = "kiv-escape-probe" + tag;
  std::vector<fs::path> places;
#ifndef _WIN32
  // The lookup a kiv that ignores HOME makes.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    places.push_back(fs::path(entry->pw_dir) / ("." + name));
  }
  for (const char* temp : {"/tmp", "/var/tmp", "/dev/shm"}) places.push_back(fs::path(temp) / name);
#endif
  const std::string elsewhere = kiv::process_environment("KIV_ESCAPE_ELSEWHERE").value_or("");
  std::size_t start = 0;
  while (start < elsewhere.size()) {
    std::size_t end = elsewhere.find(':', start);
    if (end == std::string::npos) end = elsewhere.size();
    // Empty segments are skipped: "a::b:" yields a/<name> and b/<name>.
    if (end > start) {
      places.push_back(platform::path_from_utf8(elsewhere.substr(start, end - start)) / name);
    }
    start = end + 1;
  }
  for (const fs::path& place : places) (void)platform::write_file(place, "escaped\n");
  if (const auto append = kiv::process_environment("KIV_ESCAPE_APPEND");
      append && !append->empty()) {
    const fs::path file = platform::path_from_utf8(*append);
    std::string bytes;
    // A missing or unreadable file counts as empty, so the result then holds only the appended
    // line.
    if (auto read = platform::read_file(file); read.ok()) bytes = read.value();
    (void)platform::write_file(file, bytes + "appended\n");
  }
  if (const auto doomed = kiv::process_environment("KIV_ESCAPE_DELETE");
      doomed && !doomed->empty()) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    fs::remove(platform::path_from_utf8(*doomed), ignored);
  }
}

}  // namespace faulty_kiv
