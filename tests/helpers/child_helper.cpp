// A child for the runner's tests. argv[1] picks what it does:
//   exit N               ends with exit code N
//   args A...            prints each argument as `<byte count>:<bytes>` on its own line
//   environment          prints each variable as `NAME=value` on its own line
//   cwd                  prints the working directory
//   flood N              writes N pattern bytes to stdout and to stderr, interleaved
//   yes [N]              writes N pattern bytes to stdout in large writes, or without end
//   pieces A B           writes A, then a zero-length write, then B, to stdout and to stderr
//   stdin                copies standard input to stdout and prints the byte count on stderr
//   sleep MS             sleeps, then prints `slept`
//   forever [tree]       prints `pid=P` (and starts a sleeping grandchild: ` grandchild=G`),
//                        then sleeps forever
//   grandchild           starts a grandchild that keeps stdout/stderr and sleeps; prints
//                        `grandchild=G`, exits 0
//   escape               (POSIX) the same, but the grandchild leaves the process group first
//   breakaway            (Windows) asks for a grandchild outside the job (CREATE_BREAKAWAY_FROM_
//                        JOB), then starts one inside; prints `breakaway=B grandchild=G`, B the
//                        first one's id or minus the error that refused it
//   signal N             (POSIX) dies of signal N
// Output is binary (no CRLF on Windows) and unbuffered enough to survive being killed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <climits>
extern char** environ;
#endif

namespace {

constexpr long kGrandchildSleepMillis = 60'000;

void put(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Byte i of each stream in `flood`; the streams differ so a mix-up shows.
char pattern_byte(std::size_t i, bool to_stderr) {
  return static_cast<char>((i + (to_stderr ? 128 : 0)) % 251);
}

int flood(std::size_t total) {
  constexpr std::size_t kChunk = 4096;
  std::string chunk;
  for (std::size_t offset = 0; offset < total; offset += kChunk) {
    const std::size_t size = std::min(kChunk, total - offset);
    for (const bool to_stderr : {false, true}) {
      chunk.resize(size);
      for (std::size_t i = 0; i < size; ++i) chunk[i] = pattern_byte(offset + i, to_stderr);
      put(to_stderr ? stderr : stdout, chunk);
    }
  }
  return 0;
}

int yes(std::optional<std::size_t> total) {
  // A whole number of pattern periods, so each chunk goes on where the last one ended.
  constexpr std::size_t kChunk = 251 * 256;
  std::string chunk(kChunk, '\0');
  for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = pattern_byte(i, false);
  for (std::size_t offset = 0; !total || offset < *total; offset += kChunk) {
    const std::size_t size = total ? std::min(kChunk, *total - offset) : kChunk;
    if (std::fwrite(chunk.data(), 1, size, stdout) != size) return 1;
  }
  std::fflush(stdout);
  return 0;
}

int copy_stdin() {
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) bytes.append(buffer, got);
  put(stdout, bytes);
  put(stderr, std::to_string(bytes.size()) + "\n");
  return 0;
}

#ifdef _WIN32

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void sleep_millis(long millis) { Sleep(static_cast<DWORD>(millis)); }
[[noreturn]] void sleep_forever() {
  for (;;) Sleep(INFINITE);
}
unsigned long own_id() { return GetCurrentProcessId(); }

std::string environment_lines() {
  std::string out;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    out += to_utf8(entry) + "\n";
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::string working_directory() {
  std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
  dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return to_utf8(dir);
}

// The grandchild inherits our standard handles, which are inheritable as we inherited them.
// `breakaway` asks for it to start outside our job (CREATE_BREAKAWAY_FROM_JOB); -(error) when
// the start fails.
long start_grandchild(bool leave_group, bool breakaway = false) {
  if (leave_group) return -1;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line =
      L"\"" + std::wstring(self) + L"\" sleep " + std::to_wstring(kGrandchildSleepMillis);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  const DWORD flags = breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0;
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                      &info)) {
    return -static_cast<long>(GetLastError());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<long>(info.dwProcessId);
}

#else

void sleep_millis(long millis) {
  timespec left{millis / 1000, (millis % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0) {
  }
}
[[noreturn]] void sleep_forever() {
  for (;;) pause();
}
unsigned long own_id() { return static_cast<unsigned long>(getpid()); }

std::string environment_lines() {
  std::string out;
  for (char** entry = environ; *entry != nullptr; ++entry) out += std::string(*entry) + "\n";
  return out;
}

std::string working_directory() {
  char dir[PATH_MAX];
  return getcwd(dir, sizeof dir) != nullptr ? dir : "?";
}

long start_grandchild(bool leave_group) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) return -1;
  self[length] = '\0';
  std::string mode = "sleep";
  std::string millis = std::to_string(kGrandchildSleepMillis);
  char* argv[] = {self, mode.data(), millis.data(), nullptr};
  // The new session exists before posix_spawn returns, so it is out of our group before we end.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (leave_group) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, self, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? static_cast<long>(pid) : -1;
}

#endif

void zero_length_write(bool to_stderr) {
#ifdef _WIN32
  DWORD put = 0;
  WriteFile(GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), "", 0, &put, nullptr);
#else
  if (write(to_stderr ? 2 : 1, "", 0) != 0) std::abort();
#endif
}

// The pauses let the reader wait in its read when each write comes.
int write_pieces(const std::string& first, const std::string& second) {
  for (const bool to_stderr : {false, true}) put(to_stderr ? stderr : stdout, first);
  sleep_millis(100);
  for (const bool to_stderr : {false, true}) zero_length_write(to_stderr);
  sleep_millis(100);
  for (const bool to_stderr : {false, true}) put(to_stderr ? stderr : stdout, second);
  return 0;
}

int run(const std::vector<std::string>& args) {
  const std::string mode = args.size() > 1 ? args[1] : "";
  const auto number = [&](std::size_t i) {
    return args.size() > i ? std::atol(args[i].c_str()) : 0L;
  };
  if (mode == "exit") return static_cast<int>(number(2));
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      put(stdout, std::to_string(args[i].size()) + ":" + args[i] + "\n");
    }
    return 0;
  }
  if (mode == "environment") {
    put(stdout, environment_lines());
    return 0;
  }
  if (mode == "cwd") {
    put(stdout, working_directory() + "\n");
    return 0;
  }
  if (mode == "flood") return flood(static_cast<std::size_t>(number(2)));
  if (mode == "yes") {
    return yes(args.size() > 2 ? std::optional<std::size_t>(static_cast<std::size_t>(number(2)))
                               : std::nullopt);
  }
  if (mode == "pieces" && args.size() == 4) return write_pieces(args[2], args[3]);
  if (mode == "stdin") return copy_stdin();
  if (mode == "sleep") {
    sleep_millis(number(2));
    put(stdout, "slept\n");
    return 0;
  }
  if (mode == "forever") {
    std::string line = "pid=" + std::to_string(own_id());
    if (args.size() > 2 && args[2] == "tree") {
      line += " grandchild=" + std::to_string(start_grandchild(false));
    }
    put(stdout, line + "\n");
    put(stderr, "waiting\n");
    sleep_forever();
  }
#ifdef _WIN32
  if (mode == "breakaway") {
    // A grandchild that asks to leave the job, then one that stays in it.
    const long away = start_grandchild(false, true);
    const long grandchild = start_grandchild(false);
    put(stdout,
        "breakaway=" + std::to_string(away) + " grandchild=" + std::to_string(grandchild) + "\n");
    return grandchild > 0 ? 0 : 2;
  }
#endif
  if (mode == "grandchild" || mode == "escape") {
    const long grandchild = start_grandchild(mode == "escape");
    put(stdout, "grandchild=" + std::to_string(grandchild) + "\n");
    return grandchild > 0 ? 0 : 2;
  }
#ifndef _WIN32
  if (mode == "signal") {
    raise(static_cast<int>(number(2)));
    return 2;
  }
#endif
  put(stderr, "child_helper: unknown mode '" + mode + "'\n");
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(to_utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
