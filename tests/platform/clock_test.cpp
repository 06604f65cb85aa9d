#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace orv::platform {
namespace {

TEST(Clock, LocalTimeRoundTripsBeyond2038) {
  SystemClock clock;
  // 2001-09-09, 2039-09-09 (past the 32-bit limit), and now.
  for (std::int64_t t : {std::int64_t{1000000000}, std::int64_t{2199999999}, clock.Now()}) {
    std::tm tm = clock.LocalTime(t);
    EXPECT_EQ(static_cast<std::int64_t>(std::mktime(&tm)), t) << t;
  }
  std::tm late = clock.LocalTime(2199999999);
  EXPECT_EQ(late.tm_year, 139);
  EXPECT_GE(clock.LocalTime(clock.Now()).tm_year, 124);
}

// The zone of the C library's conversions, set through TZ (which both C
// libraries read before the system's own zone) for the life of the object;
// the former value is put back and read again at the end.
class ZoneVariable {
 public:
  ZoneVariable() {
    const char* v = std::getenv("TZ");
    had_ = v != nullptr;
    if (had_) saved_ = v;
  }
  ~ZoneVariable() {
    Put(had_ ? saved_.c_str() : nullptr);
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
  }
  ZoneVariable(const ZoneVariable&) = delete;
  ZoneVariable& operator=(const ZoneVariable&) = delete;

  // A zone in the form both read: three letters and the hours west of UTC.
  void Set(const char* zone) { Put(zone); }

 private:
  static void Put(const char* value) {
#ifdef _WIN32
    _putenv_s("TZ", value ? value : "");  // an empty value removes it
#else
    if (value) {
      setenv("TZ", value, 1);
    } else {
      unsetenv("TZ");
    }
#endif
  }
  bool had_ = false;
  std::string saved_;
};

// A zone set after the process started (an operator, a host provisioned
// after its first boot) is followed from the next conversion on: the C
// libraries read the zone at their first conversion and never again unless
// told to.
TEST(Clock, AZoneSetAfterTheStartIsFollowedFromTheNextConversion) {
  SystemClock clock;
  ZoneVariable zone;
  const std::int64_t t = 1000000000;  // 2001-09-09 01:46:40 UTC
  clock.LocalTime(t);                  // the zone the process started with is read
  zone.Set("AAA-5");                   // five hours east of UTC
  std::tm east = clock.LocalTime(t);
  EXPECT_EQ(east.tm_mday, 9);
  EXPECT_EQ(east.tm_hour, 6);
  EXPECT_EQ(east.tm_min, 46);
  zone.Set("BBB3");  // three hours west of UTC
  std::tm west = clock.LocalTime(t);
  EXPECT_EQ(west.tm_mday, 8);
  EXPECT_EQ(west.tm_hour, 22);
  EXPECT_EQ(west.tm_min, 46);
}

}  // namespace
}  // namespace orv::platform
