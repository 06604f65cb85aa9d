#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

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

}  // namespace
}  // namespace orv::platform
