#include "kiv/output.h"

namespace kiv {

void write_and_flush(std::FILE* stream, std::string_view bytes) {
  // A closed pipe or full disk must not stop kiv's own work; the exit code still tells.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace kiv
