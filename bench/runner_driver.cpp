// Our runner's side of bench/runner_bench.sh; runner_driver.rs and runner_driver.py do the same.
//   runner_driver spawn N PROGRAM   runs PROGRAM N times, capturing both outputs
//   runner_driver drain PROGRAM ARG runs PROGRAM ARG once, capturing both outputs, and prints
//                                   how much was kept
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "process/process.h"

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "runner_driver: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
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
