// Time taken by one call of an exchange under a fault, for checking that a
// misbehaving peer never holds the call longer than its receive time-outs.
#pragma once

#include <chrono>
#include <cstdint>

namespace orv::test {

class Stopwatch {
 public:
  std::int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Slack over the computed bound: thread start-up, loopback, a slow Wine.
inline constexpr std::int64_t kFaultSlackMs = 4000;

}  // namespace orv::test
