#include "harness/run_all.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "harness/executor.h"
#include "harness/reporter.h"
#include "harness/selection.h"
#include "harness/terminal.h"

namespace harness {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 101;

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

int run_selected(Catalogue catalogue, const Options& options, const RunContext& context) {
  const Selection selection = select_cases(catalogue, options);
  if (options.list) {
    write_list(context.out, selection, options.format);
    context.out.flush();
    return kExitSuccess;
  }
  const std::size_t threads =
      resolve_thread_count(options, context.environment, context.hardware_threads);
  ReportStyle style;
  style.format = options.format;
  style.color = use_color(options.color, context.stdout_is_terminal, context.environment,
                          context.color_needs_term) &&
                (!context.prepare_color || context.prepare_color());
  style.nocapture = options.nocapture;
  style.show_output = options.show_output;
  style.multithreaded = threads > 1;

  Reporter reporter(context.out, context.err, style);
  const auto start = std::chrono::steady_clock::now();
  reporter.run_started(selection.cases.size());
  execute(selection, threads, options.deterministic, reporter);
  const std::chrono::duration<double> elapsed = options.deterministic
                                                    ? std::chrono::duration<double>::zero()
                                                    : std::chrono::steady_clock::now() - start;
  return reporter.run_finished(selection.filtered_out, elapsed) ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_all(Catalogue catalogue, std::span<const std::string> args, const RunContext& context) {
  const std::string_view program = args.empty() ? std::string_view() : args.front();
  try {
    const Options options =
        parse_options(args.empty() ? args : args.subspan(1), context.environment);
    if (options.help) {
      context.out << help_text(program);
      context.out.flush();
      return kExitSuccess;
    }
    return run_selected(catalogue, options, context);
  } catch (const UsageError& error) {
    context.err << "error: " << error.what() << '\n';
    context.err.flush();
    return kExitFailure;
  }
}

int run_all(Catalogue catalogue, int argc, const char* const* argv) {
  const std::vector<std::string> args(argv, argv + argc);
  Environment environment{environment_variable("RUST_TEST_THREADS"),
                          environment_variable("RUST_TEST_NOCAPTURE"), environment_variable("TERM"),
                          environment_variable("NO_COLOR")};
  const RunContext context{std::cout,
                           std::cerr,
                           std::move(environment),
                           stdout_is_terminal(),
                           color_needs_term(),
                           std::thread::hardware_concurrency(),
                           enable_color_on_stdout};
  return run_all(catalogue, args, context);
}

}  // namespace harness
