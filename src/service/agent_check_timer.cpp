/*
 * Enable starts one thread that sleeps a period and then ticks, repeating until the sleeper is
 * interrupted. Disable interrupts and joins it; both run under one mutex.
 */
#include "service/agent_check_timer.h"

namespace orv::service {

void AgentCheckTimer::Enable(std::int64_t period_ms, std::function<void()> tick) {
  std::lock_guard<std::mutex> lock(mu_);
  if (thread_.joinable()) return;
  sleeper_.Reset();
  thread_ = std::thread([this, period_ms, tick = std::move(tick)] {
    while (sleeper_.Sleep(period_ms)) tick();
  });
}

void AgentCheckTimer::Disable() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!thread_.joinable()) return;
  sleeper_.Interrupt();
  thread_.join();
}

}  // namespace orv::service
