// Our runner's side of bench/runner_bench.sh; runner_driver.rs and runner_driver.py do the same.
//   runner_driver spawn N PROGRAM   runs PROGRAM N times, capturing both outputs
//   runner_driver drain PROGRAM ARG runs PROGRAM ARG once, capturing both outputs, and prints
//                                   how much was kept
//   runner_driver confined N LEVEL PROGRAM
//                                   the spawn runs, each confined at LEVEL (overlay+landlock,
//                                   overlay, landlock, none) to a fresh sandbox under TMPDIR
//                                   (bench/confine_bench.sh)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "process/confine.h"
#include "process/process.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "runner_driver: %s\n", what.c_str());
  return 2;
}

}  // namespace

// A run confined as the suite confines kiv: the default covers, a sandbox of its own.
int run_confined(long count, std::string_view level_text, const char* program) {
  std::optional<process::ConfineLevel> level;
  for (const auto candidate :
       {process::ConfineLevel::kOverlayLandlock, process::ConfineLevel::kOverlay,
        process::ConfineLevel::kLandlock, process::ConfineLevel::kNone}) {
    if (process::level_name(candidate) == level_text) level = candidate;
  }
  if (!level) return fail("unknown level " + std::string(level_text));
  const auto temp = platform::temp_directory();
  if (!temp.ok()) return fail(platform::debug_string(temp.error()));
  const auto text = [](const char* name) -> std::optional<std::string> {
    const auto value = platform::environment_path(name);
    if (!value) return std::nullopt;
    return platform::path_bytes(*value);
  };
  const std::vector<process::CoveredDirectory> covered = process::default_covered(
      text("HOME"), platform::path_bytes(temp.value()), text("XDG_RUNTIME_DIR"), program);
  for (long i = 0; i < count; ++i) {
    const std::filesystem::path sandbox = temp.value() / ("bench-" + platform::random_name(8));
    if (!platform::create_private_directory(sandbox).ok()) return fail("no sandbox");
    process::ConfineRequest request;
    request.level = *level;
    request.sandbox = sandbox;
    request.covered = covered;
    const auto result = process::run_to_completion(process::Command(program).confine(request));
    platform::remove_tree(sandbox);
    if (!result.ok()) return fail(platform::debug_string(result.error()));
    if (result.value().exit_code != 0) return fail("the child failed");
    if (*level != process::ConfineLevel::kNone && result.value().confined_level != level) {
      return fail("confined less than asked");
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "confined" && argc == 5) return run_confined(std::atol(argv[2]), argv[3], argv[4]);
  if (mode == "spawn" && argc == 4) {
    const long count = std::atol(argv[2]);
    for (long i = 0; i < count; ++i) {
      const auto result = process::run_to_completion(process::Command(argv[3]));
      if (!result.ok()) return fail(platform::debug_string(result.error()));
      if (result.value().exit_code != 0) return fail("the child failed");
    }
    return 0;
  }
  if (mode == "drain" && argc == 4) {
    const auto result = process::run_to_completion(process::Command(argv[2]).arg(argv[3]));
    if (!result.ok()) return fail(platform::debug_string(result.error()));
    const process::RunResult& run = result.value();
    std::printf("kept %zu + %zu bytes, truncated %d %d\n", run.stdout_bytes.size(),
                run.stderr_bytes.size(), run.stdout_truncated, run.stderr_truncated);
    return run.exit_code == 0 ? 0 : fail("the child failed");
  }
  return fail("usage: runner_driver spawn N PROGRAM | drain PROGRAM ARG");
}
