#include <gtest/gtest.h>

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
  EXPECT_EQ(NextHour(23), 0);
  EXPECT_EQ(NextHour(5), 6);
}

}  // namespace
}  // namespace orv
