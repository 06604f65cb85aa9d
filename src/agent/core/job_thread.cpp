#include "agent/core/job_thread.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace orv {

namespace {
// Trivially destructible, so a job that ends while the program exits never
// touches a destroyed object.
std::atomic<int> g_running{0};
}  // namespace

bool StartJobThread(std::function<void()> work) {
  ++g_running;
  try {
    std::thread([w = std::move(work)]() mutable {
      w();
      w = nullptr;  // the job is released before it counts as finished
      --g_running;
    }).detach();
  } catch (const std::system_error&) {
    --g_running;
    return false;
  }
  return true;
}

int RunningJobs() { return g_running.load(); }

bool WaitForJobs(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (g_running.load() > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orv
