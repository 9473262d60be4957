// The kept part of one captured output, shared by both OS files so the bound holds everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace process {

/// Bytes of one output up to a limit; later bytes are dropped and only noted. Storage grows by
/// doubling but never past the limit.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(std::size_t limit) : limit_(limit) {}

  /// Keeps what still fits under the limit; if memory runs out first, that becomes the limit.
  void append(const char* data, std::size_t size);
  /// When the first byte came (kept or not); nullopt while none has.
  std::optional<std::chrono::steady_clock::time_point> first_byte_at() const {
    return first_byte_at_;
  }
  /// True once a byte was dropped.
  bool truncated() const { return truncated_; }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::size_t limit_;
  std::string bytes_;
  bool truncated_ = false;
  std::optional<std::chrono::steady_clock::time_point> first_byte_at_;
};

}  // namespace process
