#pragma once

#include <ctime>
#include <string>

namespace tsr {

// A point in time: seconds since 2001-01-01 00:00:00 UTC as a double, the
// form stored files and JSON records carry. Equal when the counts are equal.
struct Date {
  static constexpr double kUnixOffset = 978307200.0;  // 1970 to 2001

  double secondsSinceReferenceDate = 0;

  static Date now();
  static Date fromUnix(double seconds) { return Date{seconds - kUnixOffset}; }
  static Date fromTimespec(const timespec& ts);
  double unixSeconds() const { return secondsSinceReferenceDate + kUnixOffset; }
  timespec toTimespec() const;
  // ISO 8601 in UTC to the second, e.g. 2024-03-14T09:26:53Z.
  std::string iso8601() const;

  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

}  // namespace tsr
