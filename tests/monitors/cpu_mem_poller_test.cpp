#include <gtest/gtest.h>

#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/mem_poller.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedCounters counters;
  test::ScriptedMemory memory;

  Fixture() {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    // Nothing listens here: a stamp, if sent, fails without a wait.
    conf.SetManager("127.0.0.1", 1);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

TEST(CpuPoller, OpensSixCountersAndDerivesTheProcessorValues) {
  Fixture f;
  CCpuPoller cpu(&f.conf, f.ctx, 1, f.counters);
  ASSERT_EQ(f.counters.opened.size(), 6u);
  const int types[6] = {3, 2, 1, 4, 5, 6};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(f.counters.opened[k].type, types[k]);
    EXPECT_EQ(f.counters.opened[k].instance, k == 5 ? "0" : "_TOTAL");
  }
  EXPECT_EQ(f.counters.opened[5].path, "\\Server Work Queues(0)\\Queue Length");

  f.counters.Script(2, {20.0});  // user
  f.counters.Script(3, {15.0});  // privileged, which holds DPC and interrupt time
  f.counters.Script(4, {3.0});   // DPC
  f.counters.Script(5, {2.0});   // interrupt
  f.counters.Script(6, {4.0});   // queue
  cpu.Sample();
  EXPECT_DOUBLE_EQ(cpu.GetUsrCpuUtil(), 20.0);
  EXPECT_DOUBLE_EQ(cpu.GetSysCpuUtil(), 10.0);
  EXPECT_DOUBLE_EQ(cpu.GetWioCpuUtil(), 5.0);
  EXPECT_DOUBLE_EQ(cpu.GetTotalCpuUtil(), 35.0);
  EXPECT_DOUBLE_EQ(cpu.GetIdleCpuUtil(), 65.0);
  EXPECT_DOUBLE_EQ(cpu.GetRunq(), 4.0);
  // The processor-time counter is never read.
  EXPECT_EQ(f.counters.Reads(1), 0);
  EXPECT_EQ(f.counters.Reads(2), 1);
}

TEST(CpuPoller, ARunQueueMissingAtStartIsReadOnceItIsAdded) {
  Fixture f;
  f.counters.refusals[6] = 1;  // the queue's provider has not started yet
  f.counters.Script(6, {4.0});
  CCpuPoller cpu(&f.conf, f.ctx, 1, f.counters);
  cpu.Sample();
  EXPECT_DOUBLE_EQ(cpu.GetRunq(), 0.0);
  // After the context's retry period the counter is added; its first
  // sample is taken then and read at the next poll.
  f.clock.mono_ms += static_cast<std::uint32_t>(f.ctx.timing.counter_retry_ms);
  cpu.Sample();
  EXPECT_EQ(f.counters.opened.size(), 7u);
  cpu.Sample();
  EXPECT_DOUBLE_EQ(cpu.GetRunq(), 4.0);
}

// The "Processor" object counts one processor group (64 processors). On a
// host with more groups the five processor counters come from the object
// that counts every group when the host gives all five, else all five from
// "Processor". While "Processor" stands in, a due retry tries that object
// first; once it adds whole, all five switch after the pass, whose row is
// still read from "Processor": no row mixes the objects, and none reads a
// counter that has only its first sample.
TEST(CpuPoller, OnAHostOfSeveralProcessorGroupsEveryRowComesFromOneObject) {
  const std::string kOne = "\\Processor(_TOTAL)\\", kAll = "\\Processor Information(_Total)\\";
  const std::string kQueue = "\\Server Work Queues(0)\\Queue Length";
  // In the order the poller adds them, and in the order a sample reads them
  // (the processor time is never read).
  const std::vector<std::string> kAdded = {"% Privileged Time", "% User Time", "% Processor Time", "% DPC Time",
                                           "% Interrupt Time"};
  const std::vector<std::string> kRead = {"% User Time", "% DPC Time", "% Interrupt Time", "% Privileged Time"};
  // The first n counters of names in object.
  auto in = [](const std::string& object, const std::vector<std::string>& names, std::size_t n = 5) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < n && k < names.size(); ++k) out.push_back(object + names[k]);
    return out;
  };
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> none;
  const std::vector<std::string> both_missing = plus(in(kAll, kAdded), in(kOne, kAdded));

  struct Pass {
    std::vector<std::string> refused;  // paths the host refuses in this pass
    bool due;                          // a retry period has passed before it
    std::vector<std::string> opened;   // paths added in the pass
    std::vector<std::string> read;     // processor paths the row is read from
    double total;                      // the row's processor share
  };
  struct Case {
    const char* name;
    int groups;
    std::vector<std::string> refused;  // paths the host refuses at start
    std::vector<std::string> opened;   // processor paths added at start
    std::vector<Pass> passes;
    bool quiet;  // nothing logged (a host without the object is no failure)
  };
  const Case cases[] = {
      {"one group: never the other object",
       1,
       none,
       in(kOne, kAdded),
       {{none, false, none, in(kOne, kRead), 35.0}, {none, true, none, in(kOne, kRead), 35.0}},
       true},
      {"two groups",
       2,
       none,
       in(kAll, kAdded),
       {{none, false, none, in(kAll, kRead), 35.0}, {none, true, none, in(kAll, kRead), 35.0}},
       true},
      {"two groups, one counter of the object refused at start, then at a retry another, then none",
       2,
       {kAll + "% DPC Time"},
       plus(in(kAll, kAdded, 4), in(kOne, kAdded)),
       {{{kAll + "% DPC Time"}, false, none, in(kOne, kRead), 35.0},
        {{kAll + "% Interrupt Time"}, true, in(kAll, kAdded), in(kOne, kRead), 35.0},
        {none, false, none, in(kOne, kRead), 35.0},  // the period counts from the last try
        {none, true, in(kAll, kAdded), in(kOne, kRead), 35.0},
        {none, false, none, in(kAll, kRead), 35.0},
        {none, true, none, in(kAll, kRead), 35.0}},
       true},
      {"two groups, no processor counter at start, then only \"Processor\" whole",
       2,
       both_missing,
       plus({kAll + "% Privileged Time"}, in(kOne, kAdded)),
       {{both_missing, false, none, none, 0.0},
        // Its counters are tried again on their own, as every counter is;
        // each added one is read from the next pass on.
        {{kAll + "% Interrupt Time"}, true, plus(in(kAll, kAdded), in(kOne, kRead)), none, 0.0},
        {{kAll + "% Interrupt Time"}, false, none, in(kOne, kRead), 35.0},
        {none, true, in(kAll, kAdded), in(kOne, kRead), 35.0},
        {none, false, none, in(kAll, kRead), 35.0}},
       false},
      {"two groups, no processor counter at start, then both objects",
       2,
       both_missing,
       plus({kAll + "% Privileged Time"}, in(kOne, kAdded)),
       {{both_missing, false, none, none, 0.0},
        // "Processor" is not tried again: it is replaced.
        {none, true, in(kAll, kAdded), none, 0.0},
        {none, false, none, in(kAll, kRead), 35.0}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.counters.groups = c.groups;
    f.counters.refused_paths = c.refused;
    f.counters.Script(2, {20.0});
    f.counters.Script(3, {15.0});
    f.counters.Script(4, {3.0});
    f.counters.Script(5, {2.0});
    CCpuPoller cpu(&f.conf, f.ctx, 1, f.counters);
    auto opened = [&] {
      std::vector<std::string> out;
      for (const auto& o : f.counters.opened) out.push_back(o.path);
      f.counters.opened.clear();
      return out;
    };
    EXPECT_EQ(opened(), plus(c.opened, {kQueue}));
    for (std::size_t n = 0; n < c.passes.size(); ++n) {
      SCOPED_TRACE(n + 1);
      const Pass& p = c.passes[n];
      f.counters.refused_paths = p.refused;
      if (p.due) f.clock.mono_ms += static_cast<std::uint32_t>(f.ctx.timing.counter_retry_ms);
      f.counters.read_paths.clear();
      cpu.Sample();
      EXPECT_EQ(opened(), p.opened);
      std::vector<std::string> read;
      for (const std::string& path : f.counters.read_paths)
        if (path != kQueue) read.push_back(path);
      EXPECT_EQ(read, p.read);
      EXPECT_DOUBLE_EQ(cpu.GetTotalCpuUtil(), p.total);
    }
    if (c.quiet) {
      EXPECT_EQ(f.Log(), std::vector<std::string>{});
    }
  }
}

TEST(CpuPoller, MovesStatesReloadsAndLogsInDebugMode) {
  Fixture f;
  f.conf.SetCpuThreshold(80);
  f.conf.SetCpuThresholdCount(2);
  f.conf.SetRunqThreshold(3);
  f.conf.SetRunqThresholdCount(1);
  f.conf.SetRunqFstatus(1);
  CCpuPoller cpu(&f.conf, f.ctx, 0, f.counters);
  f.counters.Script(2, {90.0});
  f.counters.Script(6, {1.0});

  cpu.UpdateData(&f.conf);
  EXPECT_EQ(cpu.GetCpuStatus(), 0);
  EXPECT_EQ(cpu.GetRunqStatus(), 0);  // the run queue does not recover from the manager's 1
  cpu.UpdateData(&f.conf);
  EXPECT_EQ(cpu.GetCpuStatus(), 3);
  EXPECT_EQ(cpu.GetCpuFaultCount(), 2);

  // A reload takes the new rules and the manager's states, keeps the counts.
  f.conf.SetCpuThreshold(95);
  f.conf.SetCpuThresholdCount(1);
  f.conf.SetCpuFstatus(1);
  f.conf.SetCpuModified(1);
  f.conf.SetDebugMode(1);
  cpu.UpdateData(&f.conf);
  EXPECT_EQ(f.conf.IsCpuModified(), 0);
  EXPECT_EQ(cpu.GetCpuStatus(), 2);  // 90 is under 95: state 1 recovers
  EXPECT_EQ(cpu.GetCpuFaultCount(), 2);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CCpuPoller::UpdateData(), modify = 1",
                         "  - Config cpu = '95.0' (1), runq = '3.0' (1)",
                         "  - Status cpu, 'RECOVERY_ALARM', value = '90.0 / 95.0'",
                     }));

  // The request channel's instance samples only.
  f.conf.SetCpuModified(1);
  CCpuPoller rt(&f.conf, f.ctx, 1, f.counters);
  f.counters.Script(2, {99.0});
  rt.UpdateData(&f.conf);
  rt.Sample();
  EXPECT_DOUBLE_EQ(rt.GetTotalCpuUtil(), 99.0);
  EXPECT_EQ(rt.GetCpuStatus(), 1);  // loaded at construction, never moved
  EXPECT_EQ(rt.GetCpuFaultCount(), 0);
  EXPECT_EQ(f.conf.IsCpuModified(), 1);  // the main instance's reload is not taken
}

TEST(CpuPoller, UnreachableManagerLeavesNoTraceOfTheStamp) {
  Fixture f;
  f.conf.SetDebugMode(1);
  f.conf.m_CheckupSys = 1;
  CCpuPoller cpu(&f.conf, f.ctx, 0, f.counters);
  cpu.UpdateData(&f.conf);
  EXPECT_EQ(f.Log(), std::vector<std::string>{"CCpuPoller::UpdateData(), modify = 0"});
  EXPECT_EQ(f.conf.m_CheckupSys.load(), 1);  // the scheduler clears it
}

TEST(MemPoller, SizesPercentagesAndStates) {
  Fixture f;
  f.conf.SetMemThreshold(70);
  f.conf.SetMemThresholdCount(1);
  f.conf.SetSwapThreshold(80);
  f.conf.SetSwapThresholdCount(1);
  f.conf.SetSwapFstatus(1);
  f.conf.SetScanrFstatus(1);
  f.conf.SetDebugMode(1);
  f.memory.status = {8 * kGiB, 2 * kGiB, 4 * kGiB, 3 * kGiB};
  f.counters.Script(7, {5.0});
  f.counters.Script(8, {6.0});
  CMemPoller mem(&f.conf, f.ctx, 0, f.counters, f.memory);
  EXPECT_EQ(f.counters.opened[0].path, "\\Memory()\\Pages Input/sec");
  EXPECT_EQ(f.counters.opened[1].path, "\\Memory()\\Pages Output/sec");

  mem.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(mem.GetTotalMem(), 8.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetUsedMem(), 6.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetTotalSwap(), 4.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetUsedSwap(), 1.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetPageIn(), 5.0);
  EXPECT_DOUBLE_EQ(mem.GetPageOut(), 6.0);
  EXPECT_EQ(mem.GetMemStatus(), 3);
  EXPECT_EQ(mem.GetSwapStatus(), 2);
  EXPECT_EQ(mem.GetScanrStatus(), 1);  // loaded, never evaluated
  EXPECT_EQ(mem.GetScanrFaultCount(), 0);
  EXPECT_DOUBLE_EQ(mem.GetSwapIn() + mem.GetSwapOut() + mem.GetScanRate(), 0.0);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CMemPoller::UpdateData(), modify = 0",
                         "  - Status mem, 'FAULT_ALARM', value = '75.0 / 70.0'",
                         "  - Status swap, 'RECOVERY_ALARM', value = '25.0 / 80.0'",
                     }));

  // A failed status keeps the previous sizes.
  f.memory.ok = false;
  mem.Sample();
  EXPECT_DOUBLE_EQ(mem.GetUsedMem(), 6.0 * 1024 * 1024);
  // More available than total: used is 0, never a wrapped huge number.
  f.memory.ok = true;
  f.memory.status = {8 * kGiB, 9 * kGiB, 0, 0};
  mem.Sample();
  EXPECT_DOUBLE_EQ(mem.GetUsedMem(), 0.0);
  EXPECT_DOUBLE_EQ(mem.GetMemPercent(), 0.0);
  EXPECT_DOUBLE_EQ(mem.GetSwapPercent(), 0.0);  // total 0
  // Totals only.
  f.memory.status = {16 * kGiB, 1 * kGiB, 2 * kGiB, 0};
  mem.RefreshTotals();
  EXPECT_DOUBLE_EQ(mem.GetTotalMem(), 16.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetTotalSwap(), 2.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(mem.GetUsedMem(), 0.0);
}

TEST(MemPoller, ReloadKeepsCountsAndLogsTheConfig) {
  Fixture f;
  f.conf.SetMemThreshold(50);
  f.conf.SetMemThresholdCount(3);
  f.memory.status = {100 * 1024, 10 * 1024, 0, 0};  // 90 % used
  CMemPoller mem(&f.conf, f.ctx, 0, f.counters, f.memory);
  mem.UpdateData(&f.conf);
  mem.UpdateData(&f.conf);
  EXPECT_EQ(mem.GetMemFaultCount(), 2);
  EXPECT_EQ(mem.MemItem().consecutive, 2);
  f.conf.SetMemThreshold(60.5);
  f.conf.SetMemModified(1);
  f.conf.SetDebugMode(1);
  mem.UpdateData(&f.conf);
  EXPECT_EQ(mem.GetMemStatus(), 3);  // the kept count reached the limit
  EXPECT_EQ(mem.GetMemFaultCount(), 3);
  ASSERT_GE(f.Log().size(), 2u);
  EXPECT_EQ(f.Log()[1], "  - Config mem = '60.5' (3), swap = '0.0' (0), scanr = '0.0' (0)");
}

}  // namespace
}  // namespace orv
