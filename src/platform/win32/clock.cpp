#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>
#include <time.h>

#include <mutex>

namespace orv::platform {

// The multimedia clock: milliseconds since Windows started, wrapping after
// about 49.7 days; callers compare differences in 32-bit unsigned arithmetic.
std::uint32_t SystemClock::MonotonicMs() { return static_cast<std::uint32_t>(::timeGetTime()); }

std::int64_t SystemClock::Now() { return static_cast<std::int64_t>(::_time64(nullptr)); }

std::tm SystemClock::LocalTime(std::int64_t t) {
  __time64_t tt = static_cast<__time64_t>(t);
  std::tm out{};
  // The C runtime reads the zone once per process (TZ, else the system's
  // zone); a zone set after the start (an operator, a host provisioned
  // after its first boot, a daylight-saving rule update) is only seen after
  // _tzset. It is read again before every conversion, so the hour rows and
  // the dated file names follow it. _tzset rewrites the runtime's zone
  // variables, which a conversion reads without a lock: both run under one
  // lock, so a conversion never sees half of a change. It costs one look at
  // the system's zone, against a conversion or two per pass and two per line
  // of the agent's daily log (its day, then its stamp; one per line of the
  // service's), whose append opens and closes the file anyway.
  static std::mutex zone_mutex;
  std::lock_guard<std::mutex> lock(zone_mutex);
  ::_tzset();
  // A time the C library cannot convert (negative, beyond year 3000) leaves
  // the zeroed structure, as the Linux side leaves it for its own limits.
  if (::_localtime64_s(&out, &tt) != 0) out = std::tm{};
  return out;
}

}  // namespace orv::platform
