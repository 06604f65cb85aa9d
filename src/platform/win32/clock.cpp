#include "platform/clock.h"

#include <windows.h>
#include <mmsystem.h>
#include <time.h>

namespace orv::platform {

// The multimedia clock: milliseconds since Windows started, wrapping after
// about 49.7 days; callers compare differences in 32-bit unsigned arithmetic.
std::uint32_t SystemClock::MonotonicMs() { return static_cast<std::uint32_t>(::timeGetTime()); }

std::int64_t SystemClock::Now() { return static_cast<std::int64_t>(::_time64(nullptr)); }

std::tm SystemClock::LocalTime(std::int64_t t) {
  __time64_t tt = static_cast<__time64_t>(t);
  std::tm out{};
  // A time the C library cannot convert (negative, beyond year 3000) leaves
  // the zeroed structure, as the Linux side leaves it for its own limits.
  if (::_localtime64_s(&out, &tt) != 0) out = std::tm{};
  return out;
}

}  // namespace orv::platform
