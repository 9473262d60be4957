// Cases the report tests run under retries and stress: one that passes, one that always fails
// and one that fails every other call on its thread, so that each run of it under --retries is
// flaky.
#pragma once

#include <string_view>

#include "harness/catalogue.h"

namespace harness_test {

harness::CaseResult passes(harness::CaseContext& context);
/// Fails with "always broken".
harness::CaseResult always_fails(harness::CaseContext& context);
/// Fails with "broken this time" on each thread's first call after reset_every_other_call()
/// and every second call after it: under --retries every run of it is flaky.
harness::CaseResult fails_every_other_call(harness::CaseContext& context);
void reset_every_other_call();

/// A case named `name` running `function`, placed at suite/cases.cpp:12:1.
harness::CaseDescriptor make_case(std::string_view name, harness::CaseFunction function);

}  // namespace harness_test
