// An output stream whose bytes go to a staged file as they come, so that a long run's document
// never has to be held whole in memory, and reach the named file only once it is complete.
#pragma once

#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "platform/os.h"

namespace harness {

/// Buffers a little and hands the rest to a platform::StagedFile; the first write error is kept
/// for publish() to report, and later writes are dropped.
class StagedStream final : public std::ostream {
 public:
  explicit StagedStream(platform::StagedFile file);
  StagedStream(const StagedStream&) = delete;
  StagedStream& operator=(const StagedStream&) = delete;

  /// Writes what is buffered and puts the file in place of its target: the first error of any
  /// write or of that step.
  platform::OsResult<platform::Unit> publish();

 private:
  class Buffer final : public std::streambuf {
   public:
    explicit Buffer(platform::StagedFile file);
    bool drain();
    platform::StagedFile& file() { return file_; }
    const std::optional<platform::OsError>& error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    platform::StagedFile file_;
    std::string space_;
    std::optional<platform::OsError> error_;
  };

  Buffer buffer_;
};

}  // namespace harness
