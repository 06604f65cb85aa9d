// A clock that tests set by hand. Local time is UTC of the set time, so
// tests are independent of the machine's zone, unless a test gives a zone
// of its own (one with daylight saving, say).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/clock.h"

namespace orv::test {

class FakeClock : public platform::Clock {
 public:
  // Runs after_mono_read, when one is set, after taking the value it
  // returns: a test can make another thread's stamp land between two reads.
  std::uint32_t MonotonicMs() override {
    const std::uint32_t v = mono_ms.load();
    if (std::function<void()>* hook = after_mono_read.load()) (*hook)();
    return v;
  }
  std::int64_t Now() override { return now.load(); }
  std::tm LocalTime(std::int64_t t) override;

  // Seconds since 1970 of a UTC date and time.
  static std::int64_t At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
  // The UTC broken-down time of t (tm_isdst 0).
  static std::tm UtcTime(std::int64_t t);

  // A host's monotonic count is never near 0 (it counts from boot): the
  // count starts days away, so that a stamp a component forgot to take
  // (still 0) reads as long past, as it would on a host. Far below the
  // 49.7-day wrap, so that a test can still move it by weeks. Tests that
  // set the count set it from this start.
  static constexpr std::uint32_t kMonoStartMs = 3u * 86400000u;
  std::atomic<std::uint32_t> mono_ms{kMonoStartMs};
  std::atomic<std::int64_t> now{0};
  // Owned by the test; it outlives every reader of the clock.
  std::atomic<std::function<void()>*> after_mono_read{nullptr};
  // The local time of t in the test's zone; UtcTime when unset.
  std::atomic<std::tm (*)(std::int64_t)> zone{nullptr};
};

}  // namespace orv::test
