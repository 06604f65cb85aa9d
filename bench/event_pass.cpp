// What one event-log pass costs when the logs are long: the same scripted
// logs with 1,000 and with 100,000 old records, 10 new error records before
// every pass, five rules; the old records were written one per 10 seconds.
// A pass should cost what is new, not the log's size: both figures and their
// ratio are printed, with the cost of the first pass, which should cost what
// its span needs (the records written since the poller started and a minute
// before), not what the log holds.
//
//   orv-bench-event-pass [passes]      (default 1000; the median pass is shown)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/event_poller.h"
#include "platform/event_log.h"
#include "platform/files.h"

namespace {

using orv::platform::EventRecord;

constexpr std::int64_t kT0 = 1700000000;
constexpr int kNewPerPass = 10;
constexpr std::int64_t kOldSpacing = 10;  // seconds between old records

class BenchClock : public orv::platform::Clock {
 public:
  std::uint32_t MonotonicMs() override { return 0; }
  std::int64_t Now() override { return now; }
  std::tm LocalTime(std::int64_t) override { return std::tm{}; }
  std::int64_t now = kT0;
};

// One log: old records made up on demand from their number (nothing stored),
// then the records written since.
struct ScriptedLog {
  std::uint32_t old_count = 0;
  std::vector<EventRecord> fresh;

  std::uint32_t Newest() const { return old_count + static_cast<std::uint32_t>(fresh.size()); }
  EventRecord At(std::uint32_t number) const {
    if (number > old_count) return fresh[number - old_count - 1];
    EventRecord r;
    r.record_number = number;
    r.event_id = 0xC0000000u | (number % 500);
    r.event_type = (number % 3 == 0) ? 4 : static_cast<std::uint16_t>(1 + number % 2);
    r.time_generated = kT0 - 1 - static_cast<std::int64_t>(old_count - number) * kOldSpacing;
    r.time_written = r.time_generated;
    r.source = (number % 7 == 0) ? "Disk" : "Service Control Manager";
    r.strings = {"old", "record"};
    return r;
  }
};

class Reader : public orv::platform::EventLogReader {
 public:
  explicit Reader(const ScriptedLog* log) : log_(log), next_(log->Newest()) {}
  void SeekForward(std::uint32_t number) override {
    forward_ = true;
    next_ = number;
  }
  bool Next(EventRecord* out) override {
    if (next_ < 1 || next_ > log_->Newest()) return false;
    *out = log_->At(next_);
    next_ = forward_ ? next_ + 1 : next_ - 1;
    return true;
  }
  bool Failed() const override { return false; }

 private:
  const ScriptedLog* log_;
  std::uint32_t next_;
  bool forward_ = false;
};

class Module : public orv::platform::MessageModule {
 public:
  bool Text(std::uint32_t, std::string* out) override {
    *out = "The device %1 reported an error at block %2!d!.";
    return true;
  }
};

class Source : public orv::platform::EventLogSource {
 public:
  std::string WindowsDirectory() override { return "C:\\WINDOWS"; }
  std::unique_ptr<orv::platform::EventLogReader> Open(const std::string& name) override {
    return std::make_unique<Reader>(name == "system" ? &system : &application);
  }
  orv::platform::MessageFileResult MessageFile(const std::string&, std::string* value) override {
    *value = "%SystemRoot%\\System32\\disk.dll";
    return orv::platform::MessageFileResult::kOk;
  }
  std::string ExpandEnvironment(const std::string& text) override { return text; }
  std::unique_ptr<orv::platform::MessageModule> LoadModule(const std::string&) override {
    return std::make_unique<Module>();
  }
  ScriptedLog system, application;
};

struct Result {
  double first_us = 0;
  double pass_us = 0;
  int found = 0;
};

Result Measure(std::uint32_t old_records, int passes, const std::string& folder) {
  using clock = std::chrono::steady_clock;
  Source source;
  source.system.old_count = old_records;
  source.application.old_count = old_records;
  BenchClock time;
  orv::AgentContext ctx = orv::AgentContext::ForFolder(folder);
  ctx.log_folder = folder;
  ctx.clock = &time;
  orv::CAgentConf conf;
  orv::EventTable t;
  const char* names[] = {"Disk", "Ntfs", "Service Control Manager", "Tcpip", "Application Error"};
  t.count = 5;
  for (int i = 0; i < 5; ++i) {
    t.m_EvSeq[static_cast<std::size_t>(i)] = 100 + i;
    t.m_EvType[static_cast<std::size_t>(i)] = 5;
    t.m_EvName[static_cast<std::size_t>(i)] = names[i];
    t.m_EvKeyword[static_cast<std::size_t>(i)] = i == 0 ? "error" : "";
  }
  conf.SetEventTable(t);
  conf.SetEventModified(1);
  orv::CEventPoller poller(&conf, ctx, source);

  Result r;
  time.now += 10;
  auto start = clock::now();
  poller.UpdateData(&conf);
  r.first_us = std::chrono::duration<double, std::micro>(clock::now() - start).count();

  std::uint32_t id = 1;
  std::vector<double> each;
  for (int p = 0; p < passes; ++p) {
    for (int i = 0; i < kNewPerPass; ++i) {
      ScriptedLog& log = (i % 2 == 0) ? source.system : source.application;
      EventRecord e;
      e.record_number = log.Newest() + 1;
      e.event_id = 0xC0000000u | (id++ & 0xffff);
      e.event_type = 1;
      e.time_generated = time.now + 5;
      e.time_written = e.time_generated;
      e.source = names[i % 5];
      e.strings = {"\\Device\\Harddisk0", std::to_string(1000 + i)};
      log.fresh.push_back(std::move(e));
    }
    time.now += 10;
    start = clock::now();
    poller.UpdateData(&conf);
    each.push_back(std::chrono::duration<double, std::micro>(clock::now() - start).count());
    r.found += poller.GetFoundCount();
  }
  // The median: a shared machine's hiccups do not move it.
  std::sort(each.begin(), each.end());
  r.pass_us = each[each.size() / 2];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (passes < 1) passes = 1;
  const std::string folder = orv::platform::JoinPath(orv::platform::ProgramFolder(), "bench-event-pass");
  orv::platform::MakeDirectory(folder);

  Measure(1000, passes, folder);  // warms caches and the allocator: not reported
  const Result small = Measure(1000, passes, folder);
  const Result large = Measure(100000, passes, folder);
  std::printf("passes: %d, new records per pass: %d (both logs), rules: 5\n", passes, kNewPerPass);
  std::printf("1,000 old records per log:   first pass %10.1f us, median later pass %8.1f us (entries found %d)\n",
              small.first_us, small.pass_us, small.found);
  std::printf("100,000 old records per log: first pass %10.1f us, median later pass %8.1f us (entries found %d)\n",
              large.first_us, large.pass_us, large.found);
  std::printf("later pass, 100,000 / 1,000 old records: %.2f\n", large.pass_us / small.pass_us);
  std::printf("first pass, 100,000 / 1,000 old records: %.2f\n", large.first_us / small.first_us);
  return 0;
}
