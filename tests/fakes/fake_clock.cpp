/*
 * Converts UTC civil times to seconds since 1970 and back, using DaysFromCivil and CivilFromDays.
 * LocalTime uses the zone function a test sets, or UTC when none is set.
 */
#include "fakes/fake_clock.h"

#include "common/civil_date.h"

namespace orv::test {

std::int64_t FakeClock::At(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::tm FakeClock::LocalTime(std::int64_t t) {
  if (std::tm (*local)(std::int64_t) = zone.load()) return local(t);
  return UtcTime(t);
}

std::tm FakeClock::UtcTime(std::int64_t t) {
  // Floors for negative times, so t = -1 gives day -1 and 86399 seconds, which is 23:59:59.
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  std::tm out{};
  out.tm_year = y - 1900;
  out.tm_mon = m - 1;
  out.tm_mday = d;
  out.tm_hour = static_cast<int>(secs / 3600);
  out.tm_min = static_cast<int>(secs / 60 % 60);
  out.tm_sec = static_cast<int>(secs % 60);
  // Day 0 was a Thursday (4). Adding 7 before the last % 7 keeps negative days in 0 to 6.
  out.tm_wday = static_cast<int>((days + 4) % 7 + 7) % 7;
  return out;
}

}  // namespace orv::test
