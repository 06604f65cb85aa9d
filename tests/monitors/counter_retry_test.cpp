// Every value the system pollers take from a source that can be missing at
// boot (its provider starts after the agent) is read once the source is
// there: a counter refused at start is added again once the retry period
// has passed and read from the next poll on, across every poller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/uptime_counter.h"
#include "fakes/fake_clock.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

struct Rig {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedCounters counters;
  test::ScriptedMemory memory;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;

  Rig() {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    conf.SetManager("127.0.0.1", 1);
    volumes.Add("C", "SYSTEM", 100ull << 30, 40ull << 30);
    adapters.Add("eth0", 2, true);
  }
};

// Builds a poller on the rig as the agent does, and gives one scheduler
// poll of it that yields the value under test.
using Poll = std::function<double()>;
using Make = std::function<Poll(Rig&)>;

// One scheduler poll of p, and its value times scale.
template <typename P>
Poll PollOf(std::shared_ptr<P> p, Rig& r, double (*value)(const P&), double scale = 1.0) {
  return [p, &r, value, scale] {
    p->UpdateData(&r.conf);
    return value(*p) * scale;
  };
}

Make Cpu(double (*value)(const CCpuPoller&)) {
  return [value](Rig& r) { return PollOf(std::make_shared<CCpuPoller>(&r.conf, r.ctx, 0, r.counters), r, value); };
}

Make Mem(double (*value)(const CMemPoller&)) {
  return [value](Rig& r) {
    return PollOf(std::make_shared<CMemPoller>(&r.conf, r.ctx, 0, r.counters, r.memory), r, value);
  };
}

Make Disk(double (*value)(const CDiskPoller&)) {
  return [value](Rig& r) {
    // The poller keeps the rates in units of 1024.
    return PollOf(std::make_shared<CDiskPoller>(&r.conf, r.ctx, 0, r.counters, r.volumes), r, value, 1024.0);
  };
}

Poll Uptime(Rig& r) {
  auto p = std::make_shared<CUptimeCounter>(r.ctx, r.counters);
  return [p] { return p->ReadUptimeSeconds(); };
}

// The interfaces' counters come in one table: each poll reads it, and the
// traffic grows by 10 000 bytes per 10 s poll.
Poll Interfaces(Rig& r) {
  auto p = std::make_shared<CIfPoller>(&r.conf, r.ctx, 0, r.adapters);
  p->TakeBaseline();
  return PollOf<CIfPoller>(p, r, [](const CIfPoller& q) { return q.GetInBytes(0); });
}

TEST(CounterRetry, EveryPollersCounterMissingAtStartIsReadOnceItsProviderHasStarted) {
  struct Row {
    const char* name;
    int type;  // the counter type that is missing; 0: the interface table
    Make make;
    double value;  // what the poll reads once the counter is there
  };
  const Row rows[] = {
      {"processor: user time", CounterKind::kUserTime, Cpu([](const CCpuPoller& p) { return p.GetUsrCpuUtil(); }), 7},
      {"processor: privileged time", CounterKind::kPrivilegedTime,
       Cpu([](const CCpuPoller& p) { return p.GetSysCpuUtil() + p.GetWioCpuUtil(); }), 7},
      {"processor: DPC time", CounterKind::kDpcTime, Cpu([](const CCpuPoller& p) { return p.GetWioCpuUtil(); }), 7},
      {"processor: interrupt time", CounterKind::kInterruptTime,
       Cpu([](const CCpuPoller& p) { return p.GetWioCpuUtil(); }), 7},
      {"run queue", CounterKind::kQueueLength, Cpu([](const CCpuPoller& p) { return p.GetRunq(); }), 7},
      {"memory: pages in", CounterKind::kPagesInput, Mem([](const CMemPoller& p) { return p.GetPageIn(); }), 7},
      {"memory: pages out", CounterKind::kPagesOutput, Mem([](const CMemPoller& p) { return p.GetPageOut(); }), 7},
      {"disks: bytes read", CounterKind::kDiskReadBytes, Disk([](const CDiskPoller& p) { return p.GetReadBytes(); }),
       7},
      {"disks: bytes written", CounterKind::kDiskWriteBytes,
       Disk([](const CDiskPoller& p) { return p.GetWriteBytes(); }), 7},
      {"disks: reads", CounterKind::kDiskReads, Disk([](const CDiskPoller& p) { return p.GetReadCount(); }), 7},
      {"disks: writes", CounterKind::kDiskWrites, Disk([](const CDiskPoller& p) { return p.GetWriteCount(); }), 7},
      {"uptime", CounterKind::kSystemUpTime, Uptime, 7},
      {"interfaces", 0, Interfaces, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig r;
    const std::int64_t period = r.ctx.timing.counter_retry_ms;
    ASSERT_EQ(period % 10000, 0);
    // Missing until the retry period has passed.
    auto set_missing = [&](bool missing) {
      if (row.type == 0) {
        r.adapters.table_ok = !missing;
      } else {
        r.counters.refused = missing ? std::vector<int>{row.type} : std::vector<int>{};
      }
    };
    set_missing(true);
    if (row.type != 0) r.counters.Script(row.type, {row.value});
    Poll poll = row.make(r);
    // A poll every 10 s. The one at the end of the period adds the counter
    // (its first sample: a rate over a moment is no measure); the next reads it.
    for (std::int64_t at = 10000; at <= period + 10000; at += 10000) {
      SCOPED_TRACE(at);
      r.clock.mono_ms = test::FakeClock::kMonoStartMs + static_cast<std::uint32_t>(at);
      if (at == period) set_missing(false);
      for (platform::IfRow& ifrow : r.adapters.rows) ifrow.in_octets += 10000;
      EXPECT_DOUBLE_EQ(poll(), at <= period ? 0.0 : row.value);
    }
  }
}

}  // namespace
}  // namespace orv
