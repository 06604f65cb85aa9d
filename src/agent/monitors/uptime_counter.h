// CUptimeCounter: the host's uptime read from the "System Up Time" counter.
#pragma once

#include "agent/core/agent_context.h"
#include "agent/core/uptime_source.h"
#include "agent/monitors/pdh.h"

namespace orv {

class CUptimeCounter : public UptimeSource {
 public:
  // The agent's counter from source: one missing at start is added later,
  // as the context's counter retry says.
  explicit CUptimeCounter(const AgentContext& ctx, platform::CounterSource& source = platform::HostCounters());
  // A counter from a given source that is never tried again (tests).
  explicit CUptimeCounter(platform::CounterSource& source);

  double ReadUptimeSeconds() override { return counter_.GetValue(); }

 private:
  CPdh counter_;
};

}  // namespace orv
