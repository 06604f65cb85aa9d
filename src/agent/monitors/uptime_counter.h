// CUptimeCounter: the host's uptime read from the "System Up Time" counter.
#pragma once

#include "agent/core/uptime_source.h"
#include "agent/monitors/pdh.h"

namespace orv {

class CUptimeCounter : public UptimeSource {
 public:
  // The running host's counter.
  CUptimeCounter();
  // A counter from a given source (tests).
  explicit CUptimeCounter(platform::CounterSource& source);

  double ReadUptimeSeconds() override { return counter_.GetValue(); }

 private:
  CPdh counter_;
};

}  // namespace orv
