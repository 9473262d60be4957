/*
 * For as long as the watch lives, it sits between a stream and that stream's original buffer: the
 * constructor swaps itself in and the destructor swaps the original back.
 */
#include "process/interrupt.h"

namespace process {

ReportLossWatch::ReportLossWatch(std::ostream& stream, InterruptWatcher& watcher)
    : stream_(stream), target_(stream.rdbuf()), watcher_(watcher) {
  // A stream without a buffer is left as it is, and the destructor then restores nothing.
  if (target_ != nullptr) stream_.rdbuf(this);
}

ReportLossWatch::~ReportLossWatch() {
  if (target_ != nullptr) stream_.rdbuf(target_);
}

ReportLossWatch::int_type ReportLossWatch::overflow(int_type c) {
  // An end-of-file argument asks for a flush, not a character, so it counts as success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const int_type put = target_->sputc(traits_type::to_char_type(c));
  if (traits_type::eq_int_type(put, traits_type::eof())) failed();
  return put;
}

std::streamsize ReportLossWatch::xsputn(const char* bytes, std::streamsize count) {
  const std::streamsize put = target_->sputn(bytes, count);
  if (put < count) failed();
  return put;
}

int ReportLossWatch::sync() {
  const int result = target_->pubsync();
  if (result != 0) failed();
  return result;
}

void ReportLossWatch::failed() {
  if (lost_) return;
  lost_ = true;
  watcher_.report_lost();
}

}  // namespace process
