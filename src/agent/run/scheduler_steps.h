// The arithmetic of the scheduler's 10-second grid, apart from any clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace orv {

// What the loop does after a pass: how long to wait, how many ticks the
// next pass counts, and whether the pass ended late or far too early.
struct TickDecision {
  std::int64_t wait_ms = 0;
  int steps = 1;
  bool late = false;      // the pass ended late_ms after the deadline
  bool overrun = false;   // more than one tick remained: the wait is cut
  std::int64_t late_ms = 0;
};

// remaining: deadline minus now, as a signed 32-bit millisecond difference.
TickDecision DecideNextTick(std::int32_t remaining, std::int64_t tick_ms);

// A monitor's period counter: true when the monitor runs in this pass (its
// counter restarts from 0, any surplus dropped); otherwise the counter
// grows by the step count.
bool MonitorDue(int* counter, int steps, int period);

// A local time's hour as a calendar value: whole hours from 1970-01-01
// 00:00 of the local calendar to the time's date and hour (minutes and
// seconds dropped). Unlike hour numbers, these order hours across a day
// change and a step of a day or more; the next hour is this value + 1.
std::int64_t CalendarHourOf(const std::tm& local);

}  // namespace orv
