// CUptimeCounter: the host's uptime read from the "System Up Time" counter.
#pragma once

#include "agent/core/uptime_source.h"
#include "agent/monitors/pdh.h"

namespace orv {

class CUptimeCounter : public UptimeSource {
 public:
  // The running host's counter; one missing at start is added later as
  // retry says.
  explicit CUptimeCounter(CounterRetry retry = {});
  // A counter from a given source (tests).
  explicit CUptimeCounter(platform::CounterSource& source, CounterRetry retry = {});

  double ReadUptimeSeconds() override { return counter_.GetValue(); }

 private:
  CPdh counter_;
};

}  // namespace orv
