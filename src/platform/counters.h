// Performance counters of the host, one object per counter.
//
// A counter is opened by the path of the host's counter registry together
// with the type number (1 to 19) and instance that the path was built from:
// Windows opens the path itself, Linux computes the same quantity from
// /proc. Each open counter keeps its own previous reading, so a rate covers
// the time since that counter's own previous read (or since it was opened).
#pragma once

#include <memory>
#include <string>

namespace orv::platform {

class Clock;

class Counter {
 public:
  virtual ~Counter() = default;
  // The counter's current value; 0.0 when it cannot be read.
  virtual double Read() = 0;
};

class CounterSource {
 public:
  virtual ~CounterSource() = default;
  // Opens one counter; null when the host has no such counter.
  virtual std::unique_ptr<Counter> Open(int type, const std::string& instance, const std::string& path) = 0;
  // The host's processor groups. Windows puts at most 64 processors in a
  // group, and its "Processor" counter object counts the first group only;
  // a host with more processors has more groups. 1 where the system has no
  // groups (Linux, and Windows before 7 / Server 2008 R2).
  virtual int ProcessorGroupCount() { return 1; }
};

// The running host's counters (process-wide, safe to share between threads:
// the source itself holds no state, its counters do).
CounterSource& HostCounters();

#ifndef _WIN32
// Counters computed from the /proc tree below root ("/" for the host),
// timed by clock. Types without a Linux meaning read 0.
std::unique_ptr<CounterSource> MakeProcCounterSource(std::string root, Clock& clock);
#endif

}  // namespace orv::platform
