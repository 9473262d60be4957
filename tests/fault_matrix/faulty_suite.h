// The suite built against faulty_kiv, as the tests beyond the report run it.
#pragma once

#include <string>
#include <string_view>

#include "platform/os.h"
#include "process/process.h"

#ifndef FAULTY_SUITE_PATH
#error "FAULTY_SUITE_PATH must name the suite built against faulty_kiv"
#endif

namespace fault_matrix {

/// Long enough for any case to wait out its own time-out.
inline constexpr process::Timeout kSuiteTimeout{90, 0};

/// The suite at `suite` (by default the one built against faulty_kiv) with `fault` (none when
/// empty), its own kiv whatever KIV_EXECUTABLE the caller's environment holds, and kSuiteTimeout.
inline process::Command faulty_suite_command(std::string_view fault,
                                             std::string_view suite = FAULTY_SUITE_PATH) {
  process::Command command(platform::path_from_utf8(suite));
  command.env("KIV_FAULT", std::string(fault)).env("KIV_EXECUTABLE", "").timeout(kSuiteTimeout);
  return command;
}

}  // namespace fault_matrix
