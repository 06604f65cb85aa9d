// CPdh: one performance counter chosen by a type number from 1 to 19 and an
// instance text, read as a double.
//
// The path of a type with an instance is its head, the instance exactly as
// given and its tail; types 1, 7, 8 and 19 have a fixed path. A type outside
// 1 to 19, or a counter the host does not have, gives an object whose every
// read returns 0.0. A counter that the host refuses is logged once per path
// for the life of the process.
#pragma once

#include <memory>
#include <string>

#include "platform/counters.h"

namespace orv {

class CAgentLog;

class CPdh {
 public:
  // Opens the counter on the running host.
  CPdh(int type, std::string instance);
  // Opens the counter from a given source; a failed open is logged to log
  // (the program's daily log when null).
  CPdh(int type, std::string instance, platform::CounterSource& source, CAgentLog* log = nullptr);
  virtual ~CPdh();
  CPdh(const CPdh&) = delete;
  CPdh& operator=(const CPdh&) = delete;

  // The counter's current value (a rate covers the time since this object's
  // previous read); 0.0 when it cannot be read.
  double GetValue();

  // The counter path of a type and instance; empty for a type outside 1..19.
  static std::string CounterPath(int type, const std::string& instance);

 private:
  std::unique_ptr<platform::Counter> counter_;
};

}  // namespace orv
