#include "process/capture.h"

#include <algorithm>
#include <new>

namespace process {

void CaptureBuffer::append(const char* data, std::size_t size) {
  if (size > 0 && !first_byte_at_) first_byte_at_ = std::chrono::steady_clock::now();
  const std::size_t room = limit_ - bytes_.size();
  if (size > room) {
    truncated_ = true;
    size = room;
  }
  if (size == 0) return;
  const std::size_t needed = bytes_.size() + size;
  if (needed > bytes_.capacity()) {
    // A fresh string's reserve gives the size asked for, where growing the old one may round up
    // to twice its capacity, past the limit.
    std::string bigger;
    try {
      bigger.reserve(std::min(limit_, std::max(needed, 2 * bytes_.capacity())));
    } catch (const std::bad_alloc&) {
      // Memory ends before the limit: what was kept stays, the rest is dropped like past it.
      limit_ = bytes_.size();
      truncated_ = true;
      return;
    }
    bigger.append(bytes_);
    bytes_.swap(bigger);
  }
  bytes_.append(data, size);
}

}  // namespace process
