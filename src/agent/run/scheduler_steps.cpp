#include "agent/run/scheduler_steps.h"

namespace orv {

TickDecision DecideNextTick(std::int32_t remaining, std::int64_t tick_ms) {
  TickDecision d;
  if (tick_ms <= 0) tick_ms = 1;
  if (remaining < 0) {
    std::int64_t late = -static_cast<std::int64_t>(remaining);
    d.late = true;
    d.late_ms = late;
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

int NextHour(int hour) { return hour + 1 >= 24 ? 0 : hour + 1; }

}  // namespace orv
