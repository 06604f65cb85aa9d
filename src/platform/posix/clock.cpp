#include "platform/clock.h"

#include <time.h>

namespace orv::platform {

std::uint32_t SystemClock::MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

std::int64_t SystemClock::Now() { return static_cast<std::int64_t>(::time(nullptr)); }

std::tm SystemClock::LocalTime(std::int64_t t) {
  time_t tt = static_cast<time_t>(t);
  std::tm out{};
  localtime_r(&tt, &out);
  return out;
}

}  // namespace orv::platform
