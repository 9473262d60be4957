/*
 * Process entry point. It sets the standard streams to binary, reads the working directory and
 * hands run_kiv the arguments after the program name, the real environment and stdout/stderr.
 * run_kiv's result becomes the exit code.
 */
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/app.h"
#include "kiv/environment.h"
#include "kiv/errors.h"
#include "kiv/output.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  platform::use_binary_standard_streams();
  kiv::StdOutput output;
  std::filesystem::path cwd;
  try {
    // current_path can throw. That is reported here, so run_kiv always receives a working
    // directory.
    cwd = std::filesystem::current_path();
  } catch (const std::exception& error) {
    output.err(std::string("kiv: cannot read the working directory: ") + error.what() + "\n");
    return kiv::kExitFailure;
  }
  // With argc 0 both ends are argv, giving an empty list instead of a range past the end.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::run_kiv(args, kiv::process_environment, cwd, output);
}
