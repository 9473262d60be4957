// faulty_kiv: our kiv with at most one fault, chosen at run time by KIV_FAULT (unset or empty:
// our kiv unchanged; "list": print the fault names). Lets the suite's failure paths be run.
// With KIV_ENV_RECORD set it also records the environment each run got (traces.h). With
// KIV_FAULT_EVERY=K and KIV_FAULT_COUNT_DIR set, the runs are numbered in that directory and only
// every K-th has the fault: an intermittent fault with a known rate.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "faulty_kiv/download.h"
#include "faulty_kiv/faults.h"
#include "faulty_kiv/listener.h"
#include "faulty_kiv/outputs.h"
#include "faulty_kiv/traces.h"
#include "kiv/app.h"
#include "kiv/cli.h"
#include "kiv/environment.h"
#include "kiv/errors.h"
#include "kiv/output.h"
#include "kiv/paths.h"
#include "platform/os.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using faulty_kiv::Fault;

constexpr const char* kFaultVariable = "KIV_FAULT";
constexpr const char* kEveryVariable = "KIV_FAULT_EVERY";
constexpr const char* kCountDirVariable = "KIV_FAULT_COUNT_DIR";
// Distinct from every code kiv itself uses, so a mistyped fault never passes for a fault.
constexpr int kExitUnknownFault = 70;
constexpr auto kHelperLifetime = std::chrono::seconds(60);
// Nothing ends a helper outside the runner's tree: it stays only a little past the runner's grace.
constexpr auto kOutsideHelperLifetime = std::chrono::seconds(3);
// Long enough to outlive any run that fails to end it.
constexpr auto kDaemonLifetime = std::chrono::seconds(120);
#ifdef _WIN32
// The argument that makes this program the helper of leave_helper().
constexpr const wchar_t* kHelperArgumentW = L"--faulty-kiv-helper";
constexpr const char* kHelperArgument = "--faulty-kiv-helper";
// STATUS_ACCESS_VIOLATION, the code of a crashed process.
constexpr UINT kCrashExitCode = 0xC0000005;
#endif

void drain_stdin() {
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, stdin) == sizeof buffer) {
  }
}

fs::path vrk_home_for(const Fault& fault, const fs::path& cwd) {
  if (fault.home == faulty_kiv::HomeRule::kVrkHome) {
    return kiv::resolve_vrk_home(kiv::process_environment, cwd);
  }
  const kiv::EnvLookup without_vrk_home = [](const std::string& name) {
    return name == "VRK_HOME" ? std::nullopt : kiv::process_environment(name);
  };
  return kiv::resolve_vrk_home(without_vrk_home, cwd).parent_path() / ".kiv";
}

fs::path drop_dir_for(const Fault& fault, const fs::path& cwd) {
  return fault.drop_dir == faulty_kiv::DropDirRule::kClaude ? kiv::drop_dir(cwd) : cwd;
}

// Runs the command with the fault; `ending` is set to the flaws of the command that ran.
int run_command(const Fault& fault, std::span<const std::string> args, const fs::path& cwd,
                kiv::Output& output, faulty_kiv::Ending& ending) {
  const auto parsed = kiv::parse_command_line(args);
  const auto* command = std::get_if<kiv::Command>(&parsed);
  if (command == nullptr || std::holds_alternative<kiv::HelpCommand>(*command)) {
    return kiv::run_kiv(args, kiv::process_environment, cwd, output);
  }
  try {
    if (const auto* listen = std::get_if<kiv::ListenCommand>(command)) {
      ending = fault.listen.ending;
      return faulty_kiv::run_faulty_listen(*listen, fault.listen, drop_dir_for(fault, cwd),
                                           vrk_home_for(fault, cwd), output);
    }
    const auto& download = std::get<kiv::PsycheDownloadCommand>(*command);
    ending = fault.download.ending;
    return faulty_kiv::run_faulty_download(download.agent_id, fault.download,
                                           drop_dir_for(fault, cwd), vrk_home_for(fault, cwd),
                                           output);
  } catch (const kiv::KivError& error) {
    output.err(std::string("kiv: ") + error.what() + "\n");
  } catch (const std::exception& error) {
    output.err(std::string("kiv: unexpected error: ") + error.what() + "\n");
  }
  return kiv::kExitFailure;
}

int finish(const faulty_kiv::Ending& ending, int code, kiv::Output& output) {
  const int exit_code = ending.exit_code.value_or(code);
  if (ending.exit_code) {
    output.err("kiv: giving up with exit code " + std::to_string(exit_code) + "\n");
  }
  if (ending.never_ends) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (ending.killed_by_signal) {
#ifdef _WIN32
    // Windows has no signals; a crash is what ends a process abnormally there.
    ::TerminateProcess(::GetCurrentProcess(), kCrashExitCode);
#else
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
#endif
  }
  if (ending.quick_exit) {
#ifdef _WIN32
    // Wine's _Exit still flushes stdio while the C runtime unloads; this skips the unloading.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exit_code));
#endif
    std::_Exit(exit_code);
  }
  return exit_code;
}

#ifdef _WIN32
// This program again, asked only to sleep; with our standard handles when `with_streams`.
void start_sleeping_copy(bool with_streams) {
  wchar_t self[32768];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, 32768);
  if (length == 0 || length >= 32768) return;
  std::wstring command_line = L"\"" + std::wstring(self, length) + L"\" " + kHelperArgumentW;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (with_streams) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(self, command_line.data(), nullptr, nullptr, with_streams ? TRUE : FALSE, 0,
                       nullptr, nullptr, &startup, &info)) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
}
#endif

// A helper that outlives kiv with kiv's standard streams still open; on POSIX, `outside_tree`
// puts it in a session of its own, where ending kiv's process group does not reach it.
void leave_helper([[maybe_unused]] bool outside_tree) {
  std::fflush(nullptr);
#ifdef _WIN32
  start_sleeping_copy(true);
#else
  // Outside the tree, kiv waits until the helper has its own session: kiv's end would otherwise
  // take it along with the group.
  int in_session[2] = {-1, -1};
  if (outside_tree && ::pipe(in_session) != 0) return;
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (outside_tree) {
      ::setsid();
      ::close(in_session[0]);
      ::close(in_session[1]);
      std::this_thread::sleep_for(kOutsideHelperLifetime);
      std::_Exit(0);
    }
    std::this_thread::sleep_for(kHelperLifetime);
    std::_Exit(0);
  }
  if (outside_tree) {
    ::close(in_session[1]);
    char byte = 0;
    // End of file once the helper has closed its copy, after setsid().
    if (helper > 0) {
      while (::read(in_session[0], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    ::close(in_session[0]);
  }
#endif
}

// This run's number, from 1: the first name in the directory that this run could create.
// Creating a directory either succeeds for exactly one process or finds it there, on every
// platform, so parallel runs get distinct numbers.
std::optional<unsigned long> next_run_number(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  for (unsigned long number = 1; number < 1'000'000; ++number) {
    if (fs::create_directory(dir / std::to_string(number), error)) return number;
    if (error) return std::nullopt;
  }
  return std::nullopt;
}

// Whether this run has the fault: always, unless every K-th run only was asked for.
bool fault_applies(kiv::Output& output) {
  const std::optional<std::string> every = kiv::process_environment(kEveryVariable);
  if (!every || every->empty()) return true;
  const std::optional<std::string> dir = kiv::process_environment(kCountDirVariable);
  const unsigned long period = std::strtoul(every->c_str(), nullptr, 10);
  const auto number =
      dir && !dir->empty() ? next_run_number(platform::path_from_utf8(*dir)) : std::nullopt;
  if (period == 0 || !number) {
    output.err(std::string("faulty_kiv: ") + kEveryVariable + " needs a positive number and " +
               kCountDirVariable + " a directory it can write\n");
    return true;
  }
  return (*number - 1) % period == 0;
}

// A daemon as the textbook makes one: a child that starts a session of its own and forks again,
// then leaves; the grandchild closes its standard streams and lives on. On Windows a helper that
// inherits nothing.
void leave_daemon() {
  std::fflush(nullptr);
#ifdef _WIN32
  start_sleeping_copy(false);
#else
  const pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    if (::fork() == 0) {
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
      std::this_thread::sleep_for(kDaemonLifetime);
    }
    std::_Exit(0);
  }
  if (first > 0) {
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
#endif
}

int run_with_fault(const Fault& fault, std::span<const std::string> args, const fs::path& cwd) {
  if (fault.leaves_first) {
    if (fault.leaves_helper) leave_helper(fault.helper_leaves_tree);
    if (fault.leaves_daemon) leave_daemon();
  }
  if (fault.reads_stdin) drain_stdin();
  if (fault.writes_user_locations) faulty_kiv::write_into_user_locations();
  if (fault.writes_outside_sandbox) faulty_kiv::write_outside_sandbox();
  kiv::StdOutput plain;
  std::optional<faulty_kiv::BufferedStdOutput> buffered;
  kiv::Output& base = fault.buffers_output ? buffered.emplace() : static_cast<kiv::Output&>(plain);
  faulty_kiv::NoisyOutput output(base, fault.noise);
  output.begin();
  faulty_kiv::Ending ending;
  const int code = run_command(fault, args, cwd, output, ending);
  output.end();
  if (!fault.leaves_first) {
    if (fault.leaves_helper) leave_helper(fault.helper_leaves_tree);
    if (fault.leaves_daemon) leave_daemon();
  }
  return finish(ending, code, output);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc == 2 && std::string_view(argv[1]) == kHelperArgument) {
    std::this_thread::sleep_for(kHelperLifetime);
    return 0;
  }
#endif
  platform::use_binary_standard_streams();
  kiv::StdOutput output;
  fs::path cwd;
  try {
    cwd = fs::current_path();
  } catch (const std::exception& error) {
    output.err(std::string("kiv: cannot read the working directory: ") + error.what() + "\n");
    return kiv::kExitFailure;
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  faulty_kiv::record_environment(args);
  const std::optional<std::string> fault_name = kiv::process_environment(kFaultVariable);
  if (!fault_name || fault_name->empty()) {
    return kiv::run_kiv(args, kiv::process_environment, cwd, output);
  }
  if (*fault_name == "list") {
    for (const Fault& fault : faulty_kiv::all_faults()) output.out(std::string(fault.name) + "\n");
    return kiv::kExitOk;
  }
  const Fault* fault = faulty_kiv::find_fault(*fault_name);
  if (fault == nullptr) {
    output.err("faulty_kiv: unknown " + std::string(kFaultVariable) + " \"" + *fault_name + "\" (" +
               kFaultVariable + "=list names them)\n");
    return kExitUnknownFault;
  }
  if (!fault_applies(output)) return kiv::run_kiv(args, kiv::process_environment, cwd, output);
  return run_with_fault(*fault, args, cwd);
}
