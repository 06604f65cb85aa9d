#include "agent/monitors/pdh.h"

#include <gtest/gtest.h>

#include "common/agent_log.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

TEST(Pdh, CounterPathsOfAllTypes) {
  const char* const expected[20] = {
      nullptr,
      "\\Processor(_TOTAL)\\% Processor Time",
      "\\Processor(X)\\% User Time",
      "\\Processor(X)\\% Privileged Time",
      "\\Processor(X)\\% DPC Time",
      "\\Processor(X)\\% Interrupt Time",
      "\\Server Work Queues(X)\\Queue Length",
      "\\Memory()\\Pages Input/sec",
      "\\Memory()\\Pages Output/sec",
      "\\PhysicalDisk(X)\\Disk Read Bytes/sec",
      "\\PhysicalDisk(X)\\Disk Write Bytes/sec",
      "\\PhysicalDisk(X)\\Disk Reads/sec",
      "\\PhysicalDisk(X)\\Disk Writes/sec",
      "\\Process(X)\\% Processor Time",
      "\\Process(X)\\Working Set",
      "\\NetWork Interface(X)\\Bytes Sent/sec",
      "\\NetWork Interface(X)\\Bytes Received/sec",
      "\\NetWork Interface(X)\\Packets Sent/sec",
      "\\NetWork Interface(X)\\Packets Received/sec",
      "\\System\\System Up Time",
  };
  for (int type = 1; type <= 19; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(CPdh::CounterPath(type, "X"), expected[type]);
  }
  // The instance goes in exactly as given; fixed paths ignore it.
  EXPECT_EQ(CPdh::CounterPath(6, "0"), "\\Server Work Queues(0)\\Queue Length");
  EXPECT_EQ(CPdh::CounterPath(9, "_TOTAL"), "\\PhysicalDisk(_TOTAL)\\Disk Read Bytes/sec");
  EXPECT_EQ(CPdh::CounterPath(13, "a b)c"), "\\Process(a b)c)\\% Processor Time");
  for (int type : {1, 7, 8, 19}) EXPECT_EQ(CPdh::CounterPath(type, "anything"), CPdh::CounterPath(type, ""));
  for (int type : {0, 20, -1}) EXPECT_EQ(CPdh::CounterPath(type, "_TOTAL"), "");
}

TEST(Pdh, ReadsThroughTheSourceAndZeroWithoutACounter) {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentLog log(dir.path(), clock);
  test::ScriptedCounters counters;
  counters.Script(2, {12.5, 40.0});
  counters.refused = {5};

  CPdh user(2, "_TOTAL", counters, &log);
  EXPECT_DOUBLE_EQ(user.GetValue(), 12.5);
  EXPECT_DOUBLE_EQ(user.GetValue(), 40.0);
  ASSERT_EQ(counters.opened.size(), 1u);
  EXPECT_EQ(counters.opened[0].path, "\\Processor(_TOTAL)\\% User Time");
  EXPECT_EQ(counters.opened[0].instance, "_TOTAL");

  // Out of range: nothing is opened, reads are 0, nothing is logged.
  for (int type : {0, 20, -3}) {
    CPdh none(type, "_TOTAL", counters, &log);
    EXPECT_DOUBLE_EQ(none.GetValue(), 0.0);
  }
  EXPECT_EQ(counters.opened.size(), 1u);

  // A refused counter reads 0 and is logged once per path for the process.
  // (The instance makes the path unique to this test.)
  CPdh refused1(5, "refused-once", counters, &log);
  CPdh refused2(5, "refused-once", counters, &log);
  EXPECT_DOUBLE_EQ(refused1.GetValue(), 0.0);
  EXPECT_EQ(test::LogMessages(dir.path()),
            std::vector<std::string>{"CPdh::CPdh() - fail to add counter '\\Processor(refused-once)\\% Interrupt Time'"});
}

TEST(Pdh, ACounterMissingAtStartIsAddedAgainOnceAPeriod) {
  test::TempDir dir;
  test::FakeClock clock;
  clock.mono_ms = test::FakeClock::kMonoStartMs + 1000;
  CAgentLog log(dir.path(), clock);
  test::ScriptedCounters counters;
  counters.Script(6, {3.0, 4.0});
  counters.refusals[6] = 2;  // refused at start and at the first retry

  CPdh queue(6, "starts-later", counters, &log, CounterRetry{&clock, 60000});
  struct Step {
    std::uint32_t advance_ms;
    double value;
    std::size_t opens;  // attempts to add so far
  };
  const Step steps[] = {
      {0, 0.0, 1},      // refused at construction
      {59999, 0.0, 1},  // not yet due
      {1, 0.0, 2},      // due: refused again
      {30000, 0.0, 2},  // the period counts from the last attempt
      {30000, 0.0, 3},  // added: its first sample
      {10000, 3.0, 3},  // read from then on
      {90000, 4.0, 3},  // and never added again
  };
  for (const Step& s : steps) {
    clock.mono_ms += s.advance_ms;
    SCOPED_TRACE(clock.mono_ms.load());
    EXPECT_DOUBLE_EQ(queue.GetValue(), s.value);
    EXPECT_EQ(counters.opened.size(), s.opens);
  }
  // The first failure alone is logged.
  EXPECT_EQ(test::LogMessages(dir.path()),
            std::vector<std::string>{
                "CPdh::CPdh() - fail to add counter '\\Server Work Queues(starts-later)\\Queue Length'"});

  // Without a clock a refused counter stays missing, as do types outside
  // 1 to 19 with one.
  counters.refusals[5] = 1;
  CPdh no_retry(5, "no-clock", counters, &log);
  CPdh none(20, "_TOTAL", counters, &log, CounterRetry{&clock, 60000});
  clock.mono_ms += 120000;
  EXPECT_DOUBLE_EQ(no_retry.GetValue(), 0.0);
  EXPECT_DOUBLE_EQ(none.GetValue(), 0.0);
  EXPECT_EQ(counters.opened.size(), 4u);
}

}  // namespace
}  // namespace orv
