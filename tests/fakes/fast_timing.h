// The agent's periods shrunk for tests that run its loops for real: ticks
// of tens of milliseconds, retries at once, and receive time-outs long
// enough (2 s) that a stall of a loaded machine is not taken for a silent
// peer. Tests change what they exercise on top of it.
#pragma once

#include "common/timing.h"

namespace orv::test {

inline Timing FastTiming() {
  Timing t = Timing::Default();
  t.tick_ms = 30;
  t.retry_ms = 5;
  t.recv_timeout_ms = 2000;
  t.select_ms = 10;
  t.request_pause_ms = 10;
  t.hang_wait_ms = 5;
  t.random_wait_unit_ms = 1;
  return t;
}

}  // namespace orv::test
