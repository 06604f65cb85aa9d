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

}  // namespace
}  // namespace orv
