/*
 * Writes a whole file through a sibling temporary file. It creates the parent directories, writes
 * the bytes to "<target>.<pid>.tmp" and then lets platform::replace_file put it in place of the
 * target. Each failure throws KivError naming the path and the platform error, and the temporary
 * file is removed first.
 */
#include "kiv/context_file.h"

#include <string>
#include <system_error>

#include "kiv/errors.h"
#include "platform/os.h"

namespace kiv {

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  const auto dir = target.parent_path();
  if (auto made = platform::create_directories(dir); !made.ok()) {
    throw KivError("cannot create " + platform::path_text(dir) + ": " +
                   platform::debug_string(made.error()));
  }
  // The process id keeps two kivs writing the same context from sharing a temporary file.
  auto temporary = target;
  // For target live_context.md written by process 4242, the temporary file is
  // live_context.md.4242.tmp in the same directory.
  temporary +=
      platform::path_from_utf8("." + std::to_string(platform::current_process_id()) + ".tmp");
  // Removal errors are ignored so that the write or replace error is the one reported.
  const auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  };
  if (auto written = platform::write_file(temporary, bytes); !written.ok()) {
    discard();
    throw KivError("cannot write " + platform::path_text(temporary) + ": " +
                   platform::debug_string(written.error()));
  }
  if (auto replaced = platform::replace_file(temporary, target); !replaced.ok()) {
    discard();
    throw KivError("cannot replace " + platform::path_text(target) + ": " +
                   platform::debug_string(replaced.error()));
  }
}

}  // namespace kiv
