/*
 * Runs kiv from start to finish. It parses the command line, and a usage error becomes the message
 * plus the usage text on stderr with exit code 2. Otherwise it sends the parsed command to its
 * handler. Help and version print and return 0, while listen and psyche-download first work out
 * the VRK home from the environment and the working directory. Any KivError or other
 * std::exception a handler throws becomes one "kiv: ..." line on stderr and exit code 1.
 */
#include "kiv/app.h"

#include <exception>
#include <type_traits>
#include <variant>

#include "kiv/cli.h"
#include "kiv/errors.h"
#include "kiv/listener.h"
#include "kiv/paths.h"
#include "kiv/psyche_download.h"
#include "version/version.h"

namespace kiv {

int run_kiv(std::span<const std::string> args, const EnvLookup& env,
            const std::filesystem::path& cwd, Output& output) {
  auto parsed = parse_command_line(args);
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    output.err("kiv: " + error->message + "\n\n" + usage_text());
    return kExitUsage;
  }
  try {
    return std::visit(
        [&](const auto& command) -> int {
          using T = std::decay_t<decltype(command)>;
          if constexpr (std::is_same_v<T, HelpCommand>) {
            output.out(usage_text());
            return kExitOk;
          } else if constexpr (std::is_same_v<T, VersionCommand>) {
            output.out(version::version_text("kiv"));
            return kExitOk;
          } else if constexpr (std::is_same_v<T, ListenCommand>) {
            return run_listen(command, cwd, resolve_vrk_home(env, cwd), output);
          } else {
            // This branch takes every alternative not named above, which here is only
            // PsycheDownloadCommand.
            return run_psyche_download(command.agent_id, cwd, resolve_vrk_home(env, cwd), output);
          }
        },
        std::get<Command>(parsed));
  } catch (const KivError& error) {
    output.err(std::string("kiv: ") + error.what() + "\n");
  } catch (const std::exception& error) {
    output.err(std::string("kiv: unexpected error: ") + error.what() + "\n");
  }
  // Reached only after a caught exception, since every branch of the visit returns.
  return kExitFailure;
}

}  // namespace kiv
