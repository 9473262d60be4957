// The confinement step as a program of its own: starting it costs a fraction of starting the
// suite's executable again, and it runs before every kiv start.
#include <optional>

#include "process/confine.h"

int main(int argc, char** argv) {
  const std::optional<int> status = process::confine_step_main(argc, argv);
  return status.value_or(2);
}
