/*
 * Implements StagedStream over a 64 KiB put area: bytes collect there until it fills or the stream
 * is flushed, then drain() appends them to the staged file. After a failed append the error is
 * kept and later bytes are dropped, so publish() returns that first error and does not publish the
 * file.
 */
#include "harness/reporters/staged_stream.h"

#include <string_view>
#include <utility>

namespace harness {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

StagedStream::Buffer::Buffer(platform::StagedFile file) : file_(std::move(file)) {
  space_.resize(kBufferBytes);
  setp(space_.data(), space_.data() + space_.size());
}

bool StagedStream::Buffer::drain() {
  const std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  // The area is reset before the error check, so writes after an error still find room and are
  // dropped.
  setp(space_.data(), space_.data() + space_.size());
  if (error_ || pending.empty()) return !error_;
  if (auto written = file_.append(pending); !written.ok()) error_ = written.error();
  return !error_;
}

StagedStream::Buffer::int_type StagedStream::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StagedStream::Buffer::sync() { return drain() ? 0 : -1; }

StagedStream::StagedStream(platform::StagedFile file)
    : std::ostream(nullptr), buffer_(std::move(file)) {
  rdbuf(&buffer_);
}

platform::OsResult<platform::Unit> StagedStream::publish() {
  buffer_.drain();
  if (buffer_.error()) return *buffer_.error();
  return buffer_.file().publish();
}

}  // namespace harness
