/*
 * Converts between the 2001-based count of seconds, the system clock's timespec and UTC text.
 */
#include "core/foundation/date.h"

#include <cmath>

namespace tsr {

Date Date::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return fromTimespec(ts);
}

Date Date::fromTimespec(const timespec& ts) {
  // Whole seconds first, so the offset does not eat the nanoseconds' precision.
  return Date{static_cast<double>(ts.tv_sec - static_cast<time_t>(kUnixOffset)) +
              static_cast<double>(ts.tv_nsec) / 1e9};
}

timespec Date::toTimespec() const {
  // Floor keeps the nanoseconds from going negative before 2001: -0.25 becomes whole -1 and
  // 750000000 ns.
  double whole = std::floor(secondsSinceReferenceDate);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(whole) + static_cast<time_t>(kUnixOffset);
  ts.tv_nsec = static_cast<long>(std::llround((secondsSinceReferenceDate - whole) * 1e9));
  // Rounding a fraction just below 1 can give a full 1000000000 ns, which is carried into the
  // seconds.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

std::string Date::iso8601() const {
  time_t seconds = static_cast<time_t>(std::floor(unixSeconds()));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buffer;
}

}  // namespace tsr
