#include "agent/monitors/pdh.h"

#include <mutex>
#include <set>

#include "common/agent_log.h"
#include "common/line.h"

namespace orv {

namespace {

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

// True the first time a path is reported in this process.
bool FirstFailure(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  return reported.insert(path).second;
}

}  // namespace

std::string CPdh::CounterPath(int type, const std::string& instance) {
  if (type < 1 || type > 19) return std::string();
  const PathParts& p = kPaths[type - 1];
  if (p.tail == nullptr) return p.head;
  return std::string(p.head) + instance + p.tail;
}

CPdh::CPdh(int type, std::string instance) : CPdh(type, std::move(instance), platform::HostCounters()) {}

CPdh::CPdh(int type, std::string instance, platform::CounterSource& source, CAgentLog* log) {
  std::string path = CounterPath(type, instance);
  if (path.empty()) return;
  counter_ = source.Open(type, instance, path);
  if (counter_ || !FirstFailure(path)) return;
  std::string text = Format("CPdh::CPdh() - fail to add counter '%s'", path.c_str());
  if (log) {
    log->Write(text);
  } else {
    CAgentLog program_log;
    program_log.Write(text);
  }
}

CPdh::~CPdh() = default;

double CPdh::GetValue() { return counter_ ? counter_->Read() : 0.0; }

}  // namespace orv
