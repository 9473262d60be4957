#include "retry_cases.h"

#include <atomic>

namespace harness_test {
namespace {

// A run's tries run on one thread, so parity kept per thread makes every retried run flaky
// however the threads interleave; the generation lets a reset reach every thread.
std::atomic<int> every_other_generation{0};

}  // namespace

harness::CaseResult passes(harness::CaseContext& /*context*/) { return {}; }

harness::CaseResult always_fails(harness::CaseContext& /*context*/) { return {"always broken"}; }

harness::CaseResult fails_every_other_call(harness::CaseContext& /*context*/) {
  thread_local int generation = -1;
  thread_local int calls = 0;
  if (generation != every_other_generation) {
    generation = every_other_generation;
    calls = 0;
  }
  if (calls++ % 2 == 0) return {"broken this time"};
  return {};
}

void reset_every_other_call() { ++every_other_generation; }

harness::CaseDescriptor make_case(std::string_view name, harness::CaseFunction function) {
  harness::CaseDescriptor descriptor;
  descriptor.name = name;
  descriptor.source_file = "suite/cases.cpp";
  descriptor.span = {12, 1, 12, 20};
  descriptor.function = function;
  return descriptor;
}

}  // namespace harness_test
