// Windows side: nothing is confined. Wine accepts a read-only ACL and a Low integrity token and
// enforces neither, so no confinement could be verified here; the environment alone points kiv at
// its sandbox (README, docs/windows.md).
#include "process/confine.h"

namespace process {

std::vector<CoveredDirectory> default_covered(const std::optional<std::string>&,
                                              const std::optional<std::string>&,
                                              const std::optional<std::string>&,
                                              const std::filesystem::path&) {
  return {};
}

ConfinePolicy probe_confinement(const std::filesystem::path&, std::vector<CoveredDirectory>) {
  ConfinePolicy policy;
  policy.why = "not available on Windows";
  return policy;
}

std::vector<OutsideWrite> list_outside_writes(const std::filesystem::path&, const ConfineRequest&) {
  return {};
}

void release_capture(const std::filesystem::path&, const ConfineRequest&) {}

}  // namespace process
