/*
 * Formats a system_clock instant as ISO 8601 UTC text. The instant is cut down to milliseconds,
 * then split at midnight with the calendar types of <chrono>. The two public functions share this
 * path and differ only in the millisecond suffix.
 */
#include "common/utc_time.h"

#include <cstdio>

namespace common {

namespace {

std::string utc_text(std::chrono::system_clock::time_point when, bool with_millis) {
  using namespace std::chrono;
  // floor rather than a cast, so instants before 1970 round toward the past as well.
  const auto millis = floor<milliseconds>(when);
  const auto day = floor<days>(millis);
  const year_month_day date(day);
  // The time since midnight, which is always under a day.
  const hh_mm_ss time(millis - day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  std::string text = buffer;
  if (with_millis) {
    // subseconds is in milliseconds here (0 to 999) and padded to three digits: 5 ms gives ".005".
    std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(time.subseconds().count()));
    text += buffer;
  }
  return text + "Z";
}

}  // namespace

std::string utc_millis_text(std::chrono::system_clock::time_point when) {
  return utc_text(when, true);
}

std::string utc_seconds_text(std::chrono::system_clock::time_point when) {
  return utc_text(when, false);
}

}  // namespace common
