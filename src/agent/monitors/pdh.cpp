/*
 * Builds counter paths from per-type tables, opens them through a counter source, and reopens a
 * missing counter from GetValue at most once per retry period. The first open failure of each path
 * is logged once per process, through a mutex-guarded set shared by every object. An object with
 * an empty path (a bad type or a caller-supplied counter) is never reopened and reads 0.0 while it
 * has no counter.
 */
#include "agent/monitors/pdh.h"

#include <mutex>
#include <set>

#include "common/agent_log.h"
#include "common/line.h"
#include "common/timing.h"
#include "platform/clock.h"

namespace orv {

namespace {

// A path with an instance is head, instance and tail joined.
struct PathParts {
  const char* head;
  const char* tail;  // null: head is the whole, fixed path
};

// Index = type number - 1.
constexpr PathParts kPaths[19] = {
    {"\\Processor(_TOTAL)\\% Processor Time", nullptr},
    {"\\Processor(", ")\\% User Time"},
    {"\\Processor(", ")\\% Privileged Time"},
    {"\\Processor(", ")\\% DPC Time"},
    {"\\Processor(", ")\\% Interrupt Time"},
    {"\\Server Work Queues(", ")\\Queue Length"},
    {"\\Memory()\\Pages Input/sec", nullptr},
    {"\\Memory()\\Pages Output/sec", nullptr},
    {"\\PhysicalDisk(", ")\\Disk Read Bytes/sec"},
    {"\\PhysicalDisk(", ")\\Disk Write Bytes/sec"},
    {"\\PhysicalDisk(", ")\\Disk Reads/sec"},
    {"\\PhysicalDisk(", ")\\Disk Writes/sec"},
    {"\\Process(", ")\\% Processor Time"},
    {"\\Process(", ")\\Working Set"},
    {"\\NetWork Interface(", ")\\Bytes Sent/sec"},
    {"\\NetWork Interface(", ")\\Bytes Received/sec"},
    {"\\NetWork Interface(", ")\\Packets Sent/sec"},
    {"\\NetWork Interface(", ")\\Packets Received/sec"},
    {"\\System\\System Up Time", nullptr},
};

// Index = type number - 1, for the processor types 1 to 5.
constexpr const char* kAllGroupsPaths[5] = {
    "\\Processor Information(_Total)\\% Processor Time",
    "\\Processor Information(_Total)\\% User Time",
    "\\Processor Information(_Total)\\% Privileged Time",
    "\\Processor Information(_Total)\\% DPC Time",
    "\\Processor Information(_Total)\\% Interrupt Time",
};

// True the first time a path is reported in this process.
bool FirstFailure(const std::string& path) {
  // Function-local statics are shared by every CPdh in the process; the mutex serialises
  // constructors that fail at the same time.
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  // insert reports false for a path already present, so each path is logged at most once; the set
  // only grows.
  return reported.insert(path).second;
}

}  // namespace

std::string CPdh::CounterPath(int type, const std::string& instance) {
  // Type 7 returns its fixed head and ignores the instance; type 9 with instance "0 C:" yields
  // head + "0 C:" + tail.
  if (type < 1 || type > 19) return std::string();
  const PathParts& p = kPaths[type - 1];
  if (p.tail == nullptr) return p.head;
  return std::string(p.head) + instance + p.tail;
}

std::string CPdh::AllGroupsPath(int type) {
  if (type < 1 || type > 5) return std::string();
  return kAllGroupsPaths[type - 1];
}

CPdh::CPdh(int type, std::string instance) : CPdh(type, std::move(instance), platform::HostCounters()) {}

CPdh::CPdh(int type, std::string instance, platform::CounterSource& source, CAgentLog* log, CounterRetry retry)
    : source_(&source), type_(type), instance_(std::move(instance)), retry_(retry) {
  path_ = CounterPath(type_, instance_);
  if (path_.empty()) return;
  // Stamping before the first open makes the first retry wait at least period_ms after
  // construction.
  if (retry_.clock) last_try_ms_ = retry_.clock->MonotonicMs();
  counter_ = source_->Open(type_, instance_, path_);
  // A successful open, or a path that has already failed once, returns here without a log line.
  if (counter_ || !FirstFailure(path_)) return;
  std::string text = Format("CPdh::CPdh() - fail to add counter '%s'", path_.c_str());
  if (log) {
    log->Write(text);
  } else {
    // When no log is given, a temporary program log object is made just for this line.
    CAgentLog program_log;
    program_log.Write(text);
  }
}

CPdh::CPdh(int type, std::string instance, std::unique_ptr<platform::Counter> counter)
    : counter_(std::move(counter)), type_(type), instance_(std::move(instance)) {}

CPdh::~CPdh() = default;

double CPdh::GetValue() {
  if (counter_) return counter_->Read();
  if (path_.empty() || retry_.clock == nullptr) return 0.0;
  const std::uint32_t now = retry_.clock->MonotonicMs();
  // Reads within period_ms of the last attempt return 0.0 without touching the source; the elapsed
  // time comes from the 32-bit millisecond stamps.
  if (OwnStampElapsedMs(now, last_try_ms_) < retry_.period_ms) return 0.0;  // only this poller stamps it
  last_try_ms_ = now;
  // A successful open still returns 0.0 now, and a failed one simply waits for the next period.
  counter_ = source_->Open(type_, instance_, path_);
  return 0.0;
}

double CPdh::ReadAdded() { return counter_ ? counter_->Read() : 0.0; }

}  // namespace orv
