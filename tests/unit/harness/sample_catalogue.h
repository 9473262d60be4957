// The ten cases of the libtest reference transcripts, in a passing and a failing build.
#pragma once

#include <string>
#include <string_view>

#include "harness/catalogue.h"

namespace harness_test {

/// All six active cases pass.
harness::Catalogue passing_catalogue();

/// beta_equal, gamma_contains and gamma_plain fail as in the transcripts' failing build.
harness::Catalogue failing_catalogue();

/// "LINE:COLUMN" of the failing assertion in a case of the failing build.
std::string failure_place(std::string_view case_name);

}  // namespace harness_test
