// The periodic agent check's timer: while enabled, calls its tick on a
// thread of its own once per period (the first call one period after
// Enable). Disable returns only after a tick under way has ended, so no
// tick runs once it has returned.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace orv::service {

class AgentCheckTimer {
 public:
  AgentCheckTimer() = default;
  ~AgentCheckTimer() { Disable(); }
  AgentCheckTimer(const AgentCheckTimer&) = delete;
  AgentCheckTimer& operator=(const AgentCheckTimer&) = delete;

  void Enable(std::int64_t period_ms, std::function<void()> tick);
  void Disable();
  bool Enabled() const { return thread_.joinable(); }

 private:
  std::mutex mu_;  // Enable and Disable
  platform::Sleeper sleeper_;
  std::thread thread_;
};

}  // namespace orv::service
