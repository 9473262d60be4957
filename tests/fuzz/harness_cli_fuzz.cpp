// The harness's command line and environment: any arguments end in a report or a refusal, never
// a crash, and every refusal is one line "error: ..." on the error stream with status 101.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/catalogue.h"
#include "harness/run_all.h"
#include "platform/os.h"

namespace {

harness::CaseResult pass(harness::CaseContext& /*context*/) { return {}; }
harness::CaseResult fail(harness::CaseContext& /*context*/) {
  return {std::string("left: 1\nright: 2")};
}

constexpr harness::CaseDescriptor kAlpha{.name = "alpha", .function = pass};
constexpr harness::CaseDescriptor kBeta{.name = "beta_fails", .function = fail};
constexpr harness::CaseDescriptor kGamma{
    .name = "gamma", .ignore = true, .ignore_reason = "not here", .function = pass};
constexpr const harness::CaseDescriptor* kCases[] = {&kAlpha, &kBeta, &kGamma};

// Options such as --junit PATH write files: the run works in a scratch directory of its own, and
// inputs naming a path elsewhere are not run.
class ScratchDirectory {
 public:
  ScratchDirectory()
      : path_(platform::temp_directory().value() /
              ("harness-cli-fuzz-" + std::to_string(platform::current_process_id()))) {
    platform::remove_tree(path_);
    if (!platform::create_directories(path_).ok()) std::abort();
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(path_.parent_path(), ignored);
    platform::remove_tree(path_);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

// Arguments are the input's NUL-separated parts; a first part starting with "=" is
// RUST_TEST_THREADS instead.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ScratchDirectory scratch;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"file_drop_integration"};
  harness::Environment environment;
  bool first = true;
  while (!input.empty()) {
    const std::size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    if (first && part.starts_with('=')) {
      environment.test_threads = std::string(part.substr(1));
    } else {
      args.emplace_back(part);
    }
    first = false;
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.find_first_of("/\\") != std::string::npos) return -1;
    // Stress runs go on for as long as they are told, and so do many retries: not a finding.
    if (arg.starts_with("--stress")) return -1;
    if (arg.starts_with("--retries")) {
      const std::string_view value = arg.size() > 9        ? std::string_view(arg).substr(10)
                                     : i + 1 < args.size() ? std::string_view(args[i + 1])
                                                           : std::string_view();
      if (value.size() > 2) return -1;
    }
  }

  std::ostringstream out;
  std::ostringstream err;
  const harness::RunContext context{.out = out,
                                    .err = err,
                                    .environment = environment,
                                    .hardware_threads = 2,
                                    .prepare_color = [] { return true; }};
  const int status = harness::run_all(kCases, args, context);
  if (status != 0 && status != 101) std::abort();
  // A run or a listing always writes to the output (with --nocapture a failing case also writes
  // to the error stream); a refusal writes one line to the error stream and nothing else.
  if (status == 101 && out.str().empty()) {
    const std::string error = err.str();
    if (!error.starts_with("error: ") || error.find('\n') != error.size() - 1) std::abort();
    if (error.find('\r') != std::string::npos) std::abort();
  }
  return 0;
}
