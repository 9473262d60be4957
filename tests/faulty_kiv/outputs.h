// Output destinations with a fault of their own: extra bytes around what kiv writes, or C
// streams that keep everything in their buffers until a normal exit.
#pragma once

#include <string_view>

#include "faulty_kiv/faults.h"
#include "kiv/output.h"

namespace faulty_kiv {

/// Standard output and standard error, fully buffered and never flushed by hand, so that
/// whatever is still buffered is lost when the process is killed or leaves by _Exit.
class BufferedStdOutput final : public kiv::Output {
 public:
  /// Switches both streams to full buffering; must come before anything is written.
  BufferedStdOutput();
  void out(std::string_view bytes) override;
  void err(std::string_view bytes) override;
};

/// Passes everything on to `inner`, with the noise around it.
class NoisyOutput final : public kiv::Output {
 public:
  NoisyOutput(kiv::Output& inner, Noise noise) : inner_(inner), noise_(noise) {}

  /// Noise that comes before kiv's first line.
  void begin();
  /// Noise that comes after kiv's last line.
  void end();
  void out(std::string_view bytes) override;
  void err(std::string_view bytes) override;

 private:
  void write(bool to_stdout, std::string_view bytes);

  kiv::Output& inner_;
  Noise noise_;
};

}  // namespace faulty_kiv
