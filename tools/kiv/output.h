// Where kiv's lines go: standard output and standard error, each line flushed at once.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kiv {

/// Writes the bytes unchanged and flushes; the single place kiv touches a C stream.
void write_and_flush(std::FILE* stream, std::string_view bytes);

/// A destination for kiv's output; every call is flushed before it returns.
class Output {
 public:
  virtual ~Output() = default;
  virtual void out(std::string_view bytes) = 0;
  virtual void err(std::string_view bytes) = 0;
};

/// The process's own standard output and standard error.
class StdOutput final : public Output {
 public:
  void out(std::string_view bytes) override { write_and_flush(stdout, bytes); }
  void err(std::string_view bytes) override { write_and_flush(stderr, bytes); }
};

/// Keeps everything written, for callers that inspect the output.
class CapturedOutput final : public Output {
 public:
  void out(std::string_view bytes) override { out_ += bytes; }
  void err(std::string_view bytes) override { err_ += bytes; }
  const std::string& out_text() const { return out_; }
  const std::string& err_text() const { return err_; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace kiv
