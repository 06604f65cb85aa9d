// CPdh: one performance counter chosen by a type number from 1 to 19 and an
// instance text, read as a double.
//
// The path of a type with an instance is its head, the instance exactly as
// given and its tail; types 1, 7, 8 and 19 have a fixed path. A type outside
// 1 to 19, or a counter the host does not have, gives an object whose every
// read returns 0.0. A counter that the host refuses is logged once per path
// for the life of the process. A refused counter may only be missing for a
// while (the service that provides it starts after the agent): given a
// clock, the object adds it again now and then while it is missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/core/agent_context.h"
#include "platform/counters.h"

namespace orv {

class CAgentLog;

// The counter type numbers, by what they count.
struct CounterKind {
  static constexpr int kProcessorTime = 1;
  static constexpr int kUserTime = 2;
  static constexpr int kPrivilegedTime = 3;
  static constexpr int kDpcTime = 4;
  static constexpr int kInterruptTime = 5;
  static constexpr int kQueueLength = 6;
  static constexpr int kPagesInput = 7;
  static constexpr int kPagesOutput = 8;
  static constexpr int kDiskReadBytes = 9;
  static constexpr int kDiskWriteBytes = 10;
  static constexpr int kDiskReads = 11;
  static constexpr int kDiskWrites = 12;
  static constexpr int kProcessProcessorTime = 13;
  static constexpr int kProcessWorkingSet = 14;
  static constexpr int kBytesSent = 15;
  static constexpr int kBytesReceived = 16;
  static constexpr int kPacketsSent = 17;
  static constexpr int kPacketsReceived = 18;
  static constexpr int kSystemUpTime = 19;
};

// When a counter that could not be added is tried again: at the first read
// at least period_ms after the previous attempt, timed by clock. Without a
// clock it is never tried again.
struct CounterRetry {
  platform::Clock* clock = nullptr;
  std::int64_t period_ms = 0;

  // The agent's: its clock, once per Timing::counter_retry_ms (a counter
  // missing at start, whose provider starts later, is added later).
  static CounterRetry Of(const AgentContext& ctx) { return {ctx.clock, ctx.timing.counter_retry_ms}; }
};

class CPdh {
 public:
  // Opens the counter on the running host.
  CPdh(int type, std::string instance);
  // Opens the counter from a given source; a failed open is logged to log
  // (the program's daily log when null), and tried again as retry says
  // without a further line.
  CPdh(int type, std::string instance, platform::CounterSource& source, CAgentLog* log = nullptr,
       CounterRetry retry = {});
  // Takes a counter the caller has added (one of a set that is added whole
  // or not at all); null reads 0.0. It is never added again.
  CPdh(int type, std::string instance, std::unique_ptr<platform::Counter> counter);
  virtual ~CPdh();
  CPdh(const CPdh&) = delete;
  CPdh& operator=(const CPdh&) = delete;

  // The counter's current value (a rate covers the time since this object's
  // previous read); 0.0 when it cannot be read. While the counter is
  // missing, a read that is due for a retry tries to add it; an add that
  // succeeds takes the first sample, as at construction, so the value is
  // read from the next read on (a rate over a moment would be no measure).
  double GetValue();
  // The value as GetValue gives it, but a missing counter is not tried
  // again (it is about to be replaced): 0.0 while it is missing.
  double ReadAdded();

  // The counter path of a type and instance; empty for a type outside 1..19.
  static std::string CounterPath(int type, const std::string& instance);
  // The path of a processor type (1 to 5) for the whole machine in the
  // "Processor Information" object, which counts every processor group
  // (the "Processor" object counts the first 64 processors only); empty
  // for the other types.
  static std::string AllGroupsPath(int type);

 private:
  std::unique_ptr<platform::Counter> counter_;
  platform::CounterSource* source_ = nullptr;  // null: a counter the caller added
  int type_;
  std::string instance_;
  std::string path_;  // empty: a type outside 1..19, or a counter the caller added; never added
  CounterRetry retry_;
  std::uint32_t last_try_ms_ = 0;  // the retry clock at the last add
};

}  // namespace orv
