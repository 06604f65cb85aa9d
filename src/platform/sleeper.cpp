#include "platform/clock.h"

#include <chrono>

namespace orv::platform {

bool Sleeper::Sleep(std::int64_t ms) {
  // No wait at all: no trip through the system's wait either.
  if (ms <= 0) return !interrupted_.load();
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_.load(); });
}

void Sleeper::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

void Sleeper::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = false;
}

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}


}  // namespace orv::platform
