// Where the system information reads the host's uptime from. The agent's run
// wires in the performance counter; without a source the uptime reads 0.
#pragma once

namespace orv {

class UptimeSource {
 public:
  virtual ~UptimeSource() = default;
  // Seconds since the host started, as the source reads them now (any value,
  // including a negative or non-finite one when the source cannot be read).
  virtual double ReadUptimeSeconds() = 0;
};

}  // namespace orv
