// What the suite and its Windows watchdog (watchdog_main_win32.cpp) share: the program's file
// name beside the suite's executable and the messages on the pipe between them, each a kind
// byte, a 32-bit length and the directory's UTF-16 path.
#pragma once

namespace process {

inline constexpr const wchar_t* kWatchdogProgram = L"suite_watchdog.exe";
inline constexpr char kWatchdogOwned = 'D';
inline constexpr char kWatchdogDisowned = 'd';

}  // namespace process
