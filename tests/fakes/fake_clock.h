// A clock that tests set by hand. Local time is UTC of the set time, so
// tests are independent of the machine's zone.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"

namespace orv::test {

class FakeClock : public platform::Clock {
 public:
  std::uint32_t MonotonicMs() override { return mono_ms.load(); }
  std::int64_t Now() override { return now.load(); }
  std::tm LocalTime(std::int64_t t) override;

  // Seconds since 1970 of a UTC date and time.
  static std::int64_t At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

  std::atomic<std::uint32_t> mono_ms{0};
  std::atomic<std::int64_t> now{0};
};

}  // namespace orv::test
