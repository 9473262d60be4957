// Confining a child to its sandbox: on Linux a step between fork and exec puts the child in a user
// and mount namespace whose covered directories (the home, the temporary directories) are
// capture directories, and refuses other writes with Landlock; afterwards the capture names what
// the child wrote outside. confine_posix.cpp, confine_step_posix.cpp and confine_win32.cpp
// (nothing is confined there) implement it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace process {

/// How a run is confined, strongest first.
enum class ConfineLevel {
  kOverlayLandlock,  // writes to covered directories captured and named, the rest refused
  kOverlay,          // writes to covered directories captured and named, the rest real
  kLandlock,         // writes outside the sandbox refused, not named
  kNone,
};

/// "overlay+landlock", "overlay", "landlock", "none".
constexpr std::string_view level_name(ConfineLevel level) {
  switch (level) {
    case ConfineLevel::kOverlayLandlock:
      return "overlay+landlock";
    case ConfineLevel::kOverlay:
      return "overlay";
    case ConfineLevel::kLandlock:
      return "landlock";
    case ConfineLevel::kNone:
      break;
  }
  return "none";
}

/// A directory whose contents the child sees but never changes: an overlay (the real files stay
/// readable) or, when `overlay` is false, an empty directory of its own in its place.
struct CoveredDirectory {
  std::filesystem::path path;
  bool overlay = true;

  friend bool operator==(const CoveredDirectory&, const CoveredDirectory&) = default;
};

/// What confinement the runs of this process get, decided once as it starts.
struct ConfinePolicy {
  ConfineLevel level = ConfineLevel::kNone;
  /// Why not stronger: the steps this machine refused, with their errors; empty at the top.
  std::string why;
  std::vector<CoveredDirectory> covered;
  /// Landlock's ABI version, 0 when unavailable.
  int landlock_abi = 0;
};

/// One run's confinement: the level of the policy, the sandbox the child may write, and where its
/// other writes are captured (a directory of its own, created by the run).
struct ConfineRequest {
  ConfineLevel level = ConfineLevel::kNone;
  std::filesystem::path sandbox;
  /// Directories outside the sandbox the child writes for real (KIV_CONFINE_WRITABLE).
  std::vector<std::filesystem::path> also_writable;
  std::vector<CoveredDirectory> covered;
  /// When false, the child sets up everything and ends with status 0 instead of running anything.
  bool run_program = true;
  /// Keeps a capture that holds writes for the caller (a kept sandbox's companion).
  bool keep_capture = false;
  /// For whoever reports the run (the runner ignores it): a write outside fails the case.
  bool fail_on_outside_writes = false;
};

/// One path the child created, modified or deleted outside its sandbox.
struct OutsideWrite {
  std::string change;  // "created", "modified", "deleted", "created directory"
  std::filesystem::path path;
  std::optional<std::uintmax_t> bytes;  // a regular file's size

  friend bool operator==(const OutsideWrite&, const OutsideWrite&) = default;
};

/// The directories covered by default: the password database's home of the user, `home` (our
/// own HOME) when different, /tmp, /var/tmp, /dev/shm, `temp` (TMPDIR) and `runtime`
/// (XDG_RUNTIME_DIR); missing ones left out, and one inside another covered by the outer only.
/// Each an overlay when `program` lies below it (it must stay visible), otherwise the home an
/// overlay and the others empty directories.
std::vector<CoveredDirectory> default_covered(const std::optional<std::string>& home,
                                              const std::optional<std::string>& temp,
                                              const std::optional<std::string>& runtime,
                                              const std::filesystem::path& program);

/// Tries each step once, in a child, with a scratch sandbox under `scratch_parent`, and returns
/// the strongest level every step of which worked (kNone on Windows).
ConfinePolicy probe_confinement(const std::filesystem::path& scratch_parent,
                                std::vector<CoveredDirectory> covered);

/// The paths a finished run wrote outside its sandbox, read from its capture directory.
std::vector<OutsideWrite> list_outside_writes(const std::filesystem::path& capture,
                                              const ConfineRequest& request);

/// Makes a capture directory removable by platform::remove_tree (the overlay's work directory is
/// left without permissions) and drops the work directories, which hold nothing of the child's.
void release_capture(const std::filesystem::path& capture, const ConfineRequest& request);

}  // namespace process
