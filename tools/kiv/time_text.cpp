/*
 * Converts system-clock times to signed nanoseconds since the Unix epoch and to UTC RFC 3339 text
 * with nine fractional digits, built from calendar date and time-of-day parts.
 */
#include "kiv/time_text.h"

#include <cstdio>

namespace kiv {

std::int64_t unix_nanos(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

std::string format_utc_rfc3339(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto nanos = sys_time<nanoseconds>(nanoseconds(unix_nanos(when)));
  // Flooring, not truncating, puts a time before the epoch on the previous day and keeps the clock
  // part non-negative.
  const auto day = floor<days>(nanos);
  const year_month_day date(day);
  const hh_mm_ss<nanoseconds> clock(nanos - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

}  // namespace kiv
