/*
 * Formats seconds since the epoch as a local-time stamp with a colon in the zone offset and a
 * trailing space, returning false for values time_t cannot hold.
 */
#include "pstore/time_stamp.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace dyo::pstore {

bool FormatLocalTime(int64_t seconds, std::string* out) {
  out->clear();
  if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
    return false;
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  char date[64];
  char zone[16];
  if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return false;
  // Fewer than five characters means there is no ±HHMM offset to split by position below.
  if (strftime(zone, sizeof zone, "%z", &tm) < 5) return false;
  // "+0800" is written as "+08:00".
  char stamp[96];
  const int n = snprintf(stamp, sizeof stamp, "%s%.3s:%.2s ", date, zone, zone + 3);
  if (n < 0 || static_cast<size_t>(n) >= sizeof stamp) return false;
  out->assign(stamp, static_cast<size_t>(n));
  return true;
}

}  // namespace dyo::pstore
