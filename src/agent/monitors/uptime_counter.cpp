#include "agent/monitors/uptime_counter.h"

namespace orv {

namespace {
constexpr int kUptimeType = 19;  // System Up Time
}  // namespace

CUptimeCounter::CUptimeCounter(CounterRetry retry) : CUptimeCounter(platform::HostCounters(), retry) {}

CUptimeCounter::CUptimeCounter(platform::CounterSource& source, CounterRetry retry)
    : counter_(kUptimeType, "_TOTAL", source, nullptr, retry) {}

}  // namespace orv
