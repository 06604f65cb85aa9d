#include "agent/monitors/uptime_counter.h"

namespace orv {

namespace {
constexpr int kUptimeType = 19;  // System Up Time
}  // namespace

CUptimeCounter::CUptimeCounter(const AgentContext& ctx, platform::CounterSource& source)
    : counter_(kUptimeType, "_TOTAL", source, nullptr, CounterRetry::Of(ctx)) {}

}  // namespace orv
