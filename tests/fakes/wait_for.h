// Waiting in tests for something another thread or process makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orv::test {

// A bound that only a broken program reaches: a loaded machine is slow,
// not this slow.
inline constexpr int kWaitMs = 20000;

// True once pred holds, looked at every poll_ms for at most timeout_ms; the
// last look decides.
inline bool WaitFor(const std::function<bool()>& pred, int timeout_ms = kWaitMs, int poll_ms = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}

}  // namespace orv::test
