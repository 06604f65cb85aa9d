#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "agent/run/scheduler_steps.h"

namespace orv {
namespace {

TEST(SchedulerSteps, WaitAndStepsAfterAPass) {
  struct Case {
    std::int32_t remaining;
    std::int64_t wait;
    int steps;
    bool late, overrun;
  };
  const Case cases[] = {
      {9000, 9000, 1, false, false},     // on time
      {0, 0, 1, false, false},
      {10000, 10000, 1, false, false},
      {-1, 9999, 2, true, false},        // 1 ms late: one tick skipped
      {-25000, 5000, 4, true, false},    // 25 s late: three ticks skipped
      {-10000, 10000, 3, true, false},
      {15000, 10000, 1, false, true},    // the clock went back: cut to one tick
  };
  for (const Case& c : cases) {
    TickDecision d = DecideNextTick(c.remaining, 10000);
    EXPECT_EQ(d.wait_ms, c.wait) << c.remaining;
    EXPECT_EQ(d.steps, c.steps) << c.remaining;
    EXPECT_EQ(d.late, c.late) << c.remaining;
    EXPECT_EQ(d.overrun, c.overrun) << c.remaining;
  }
}

TEST(SchedulerSteps, MonitorPeriods) {
  // Period 3 runs at passes 3, 6, 9 when no pass is late.
  int counter = 0;
  std::string runs;
  for (int pass = 1; pass <= 9; ++pass) runs += MonitorDue(&counter, 1, 3) ? 'R' : '.';
  EXPECT_EQ(runs, "..R..R..R");
  // Periods 0 and 1 run at every pass.
  for (int period : {0, 1}) {
    counter = 0;
    for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(MonitorDue(&counter, 1, period));
  }
  // After a late pass with step count 4, a counter of 1 runs at once and
  // restarts from 0: the surplus is dropped.
  counter = 1;
  EXPECT_TRUE(MonitorDue(&counter, 4, 3));
  EXPECT_EQ(counter, 0);
  // The hour after 23:00 is 00:00 of the next day, at a year's end too;
  // minutes do not count.
  auto local = [](int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
  };
  EXPECT_EQ(CalendarHourOf(local(2026, 12, 31, 23, 59)) + 1, CalendarHourOf(local(2027, 1, 1, 0, 0)));
  EXPECT_EQ(CalendarHourOf(local(2026, 6, 1, 5, 0)), CalendarHourOf(local(2026, 6, 1, 5, 59)));
  EXPECT_EQ(CalendarHourOf(local(1970, 1, 2, 1, 0)), 25);
}

}  // namespace
}  // namespace orv
