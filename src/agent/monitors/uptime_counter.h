// CUptimeCounter: the host's uptime read from the "System Up Time" counter.
#pragma once

#include "agent/core/agent_context.h"
#include "agent/core/uptime_source.h"
#include "agent/monitors/pdh.h"

namespace orv {

class CUptimeCounter : public UptimeSource {
 public:
  // The counter from source (the running host's by default): one missing
  // at start is added later, as the context's counter retry says.
  explicit CUptimeCounter(const AgentContext& ctx, platform::CounterSource& source = platform::HostCounters());

  double ReadUptimeSeconds() override { return counter_.GetValue(); }

 private:
  CPdh counter_;
};

}  // namespace orv
