/*
 * Splits a time point into whole seconds and a millisecond remainder, has gmtime_r turn the
 * seconds into UTC fields, and writes their digits over a fixed template; a year outside 0 to 9999
 * goes through snprintf instead.
 */
#include "platform/iso_time.h"

#include <cstdio>
#include <ctime>

namespace quillfen {

std::string IsoUtcMillis(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
  long long millis = sinceEpoch % 1000;
  // Division truncates toward zero, so -1 ms gives 0 s and -1 ms; borrowing a second makes it -1 s
  // and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Written by hand: the formatted-print route costs more than the rest of an event's stamp.
  char text[] = "0000-00-00T00:00:00.000Z";
  // Fills from the last digit back, so 7 in three digits becomes 007.
  const auto put = [&text](std::size_t at, long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) {
      text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    }
  };
  const long long year = utc.tm_year + 1900LL;
  if (year < 0 || year > 9999) {
    char wide[80];
    std::snprintf(wide, sizeof wide, "%04lld-%02d-%02dT%02d:%02d:%02d.%03lldZ", year,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return wide;
  }
  put(0, year, 4);
  put(5, utc.tm_mon + 1, 2);
  put(8, utc.tm_mday, 2);
  put(11, utc.tm_hour, 2);
  put(14, utc.tm_min, 2);
  put(17, utc.tm_sec, 2);
  put(20, millis, 3);
  return text;
}

}  // namespace quillfen
