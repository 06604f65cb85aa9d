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
  // localtime_r reads the host's zone once per process; a zone set after
  // the start (an operator, a host provisioned after its first boot, a rule
  // update) is only seen after tzset. It is read again before every
  // conversion, so the hour rows and the dated file names follow it. The C
  // library keeps the zone under a lock of its own, so conversions on other
  // threads stay whole; when nothing changed tzset costs a look at TZ and a
  // status of the zone file, against a conversion or two per pass and two
  // per line of the agent's daily log (its day, then its stamp; one per
  // line of the service's), whose append opens and closes the file anyway.
  ::tzset();
  localtime_r(&tt, &out);
  return out;
}

}  // namespace orv::platform
