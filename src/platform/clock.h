// Time sources. Core code takes a Clock and a Sleeper so that tests can run
// every period of the programs in milliseconds without waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace orv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds of a monotonic clock (the multimedia clock on Windows).
  virtual std::uint32_t MonotonicMs() = 0;
  // Seconds since 1970.
  virtual std::int64_t Now() = 0;
  // Local broken-down time of t.
  virtual std::tm LocalTime(std::int64_t t) = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint32_t MonotonicMs() override;
  std::int64_t Now() override;
  std::tm LocalTime(std::int64_t t) override;
};

// The process-wide real clock.
Clock& RealClock();

// A sleep that another thread can cut short.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Sleeps ms milliseconds; false when interrupted.
  virtual bool Sleep(std::int64_t ms);
  // Wakes every current and future sleep until Reset().
  void Interrupt();
  void Reset();
  bool Interrupted() const { return interrupted_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace orv::platform
