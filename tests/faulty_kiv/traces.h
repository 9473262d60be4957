// What faulty_kiv leaves outside its working directory for the tests that watch it: a record of
// the environment it got, and the files of the fault that writes into the per-user locations.
#pragma once

#include <span>
#include <string>

namespace faulty_kiv {

/// Names the directory that receives one record per run, with any fault or none.
inline constexpr const char* kRecordVariable = "KIV_ENV_RECORD";

/// The file each per-user location gets from the fault that writes there.
inline constexpr const char* kUserLocationFile = "kiv/faulty-kiv-was-here";

/// When KIV_ENV_RECORD names a directory, adds a file "<pid>-<nanoseconds>.env" to it holding
/// entries that each end in a NUL: "pid\t<process id>", "arg\t<argument>" per argument, then
/// "env\t<NAME=VALUE>" per variable. Renamed into place whole; errors are ignored.
void record_environment(std::span<const std::string> args);

/// Writes kUserLocationFile below each of XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME,
/// XDG_CACHE_HOME, APPDATA and LOCALAPPDATA, creating what is missing; an unset one stands for
/// its usual place below HOME (APPDATA and LOCALAPPDATA below USERPROFILE). Errors are ignored.
void write_into_user_locations();

/// Writes a file named "kiv-escape-probe" + KIV_ESCAPE_TAG where a careless kiv would: the home
/// the password database names (as ".kiv-escape-probe..."), /tmp, /var/tmp, /dev/shm (POSIX) and
/// each directory KIV_ESCAPE_ELSEWHERE lists (separated by ':'); appends to the file
/// KIV_ESCAPE_APPEND names and removes the one KIV_ESCAPE_DELETE names. Failures are ignored.
/// Nothing without a tag.
void write_outside_sandbox();

}  // namespace faulty_kiv
