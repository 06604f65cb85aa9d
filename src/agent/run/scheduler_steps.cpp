/*
 * Pure arithmetic for the scheduler's grid: how long to wait after a pass, when a monitor's period
 * is due, and an hour count that orders local hours.
 */
#include "agent/run/scheduler_steps.h"

#include "common/civil_date.h"

namespace orv {

TickDecision DecideNextTick(std::int32_t remaining, std::int64_t tick_ms) {
  TickDecision d;
  if (tick_ms <= 0) tick_ms = 1;
  if (remaining < 0) {
    std::int64_t late = -static_cast<std::int64_t>(remaining);
    d.late = true;
    d.late_ms = late;
    // Realigns to the grid: tick 10000 and remaining -2500 give late_ms 2500, wait 7500 and steps
    // 2.
    d.wait_ms = tick_ms - late % tick_ms;
    d.steps = static_cast<int>(late / tick_ms + 2);
  } else if (remaining <= tick_ms) {
    d.wait_ms = remaining;
    d.steps = 1;
  } else {
    d.overrun = true;
    d.wait_ms = tick_ms;
    d.steps = 1;
  }
  return d;
}

bool MonitorDue(int* counter, int steps, int period) {
  if (static_cast<long long>(*counter) + steps < period) {
    *counter += steps;
    return false;
  }
  *counter = 0;
  return true;
}

std::int64_t CalendarHourOf(const std::tm& local) {
  return DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 24 + local.tm_hour;
}

}  // namespace orv
