// The suite's watchdog on Windows (watchdog_win32.cpp starts it): keeps the list of sandboxes the
// suite owns, read from the inherited pipe named by its one argument, and when the pipe breaks
// (the suite's process has ended, however it ended) removes those still listed.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/os.h"
#include "process/watchdog_win32.h"

namespace {

// The suite's jobs end its kiv processes as its handles close; a file such a process held may
// stay busy for a moment after, so removal is tried again for a while.
constexpr int kRemoveRounds = 40;
constexpr DWORD kRoundPauseMillis = 50;

bool read_exactly(HANDLE pipe, char* into, DWORD count) {
  while (count > 0) {
    DWORD got = 0;
    if (!::ReadFile(pipe, into, count, &got, nullptr) || got == 0) return false;
    into += got;
    count -= got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') return 2;
  const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));

  std::map<std::wstring, int> directories;
  for (;;) {
    char kind = 0;
    std::uint32_t length = 0;
    if (!read_exactly(pipe, &kind, 1) ||
        !read_exactly(pipe, reinterpret_cast<char*>(&length), sizeof length) ||
        length % sizeof(wchar_t) != 0) {
      break;
    }
    std::wstring path(length / sizeof(wchar_t), L'\0');
    if (!read_exactly(pipe, reinterpret_cast<char*>(path.data()), length)) break;
    if (kind != process::kWatchdogOwned && kind != process::kWatchdogDisowned) continue;
    const int change = kind == process::kWatchdogOwned ? 1 : -1;
    if ((directories[path] += change) <= 0) directories.erase(path);
  }
  ::CloseHandle(pipe);

  for (int round = 0; round < kRemoveRounds && !directories.empty(); ++round) {
    if (round > 0) ::Sleep(kRoundPauseMillis);
    for (auto it = directories.begin(); it != directories.end();) {
      const std::filesystem::path directory(it->first);
      platform::remove_tree(directory);
      std::error_code error;
      it = std::filesystem::exists(directory, error) || error ? std::next(it)
                                                              : directories.erase(it);
    }
  }
  return 0;
}
