// The check-up stamps of the system pollers as the manager receives them.
#include <gtest/gtest.h>

#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "central/central.h"
#include "fakes/manager_fixture.h"
#include "fakes/scripted_sources.h"

namespace orv {
namespace {

using central::Central;

struct Fixture : test::ManagerFixture {
  test::ScriptedCounters counters;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;

  Fixture() {
    conf.SetDebugMode(1);
    // With m_CheckupSys set, each UpdateData sends its check-up stamp to the manager. Debug mode
    // is on as well.
    conf.m_CheckupSys = 1;
  }
};

// The processor poller's stamp is one D001 line for node 17's general row, logged together with
// its SEND text.
TEST(CheckupStamp, GeneralStampOfTheProcessorPoller) {
  Fixture f;
  CCpuPoller cpu(&f.conf, f.ctx, 0, f.counters);
  cpu.UpdateData(&f.conf);
  const std::string line = "D001 UPDATE orv_gen_req SET checkuptime = CURRENT_TIMESTAMP WHERE node_id = 17\n";
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  EXPECT_EQ(f.manager.LinesWithCode("D001"), std::vector<std::string>{line});
  // The log entry holds the line without its trailing newline, so the '\n' is cut off before
  // matching.
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"DB_checkup_sys() : SEND [" + line.substr(0, line.size() - 1) + "]"}));

  // Without the flag nothing is sent.
  f.conf.m_CheckupSys = 0;
  // Once the flag is cleared, UpdateData sends nothing. A direct DB_checkup_sys call still sends,
  // returns 1 and opens a second connection.
  cpu.UpdateData(&f.conf);
  EXPECT_EQ(cpu.DB_checkup_sys(17), 1);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000, 2));
  EXPECT_EQ(f.manager.Connections().size(), 2u);
}

TEST(CheckupStamp, FileSystemStampListsTheDrivesWithRules) {
  Fixture f;
  // Four drives, where the third has id 0 in the table below. The expected stamp lists only 11, 12
  // and 15.
  for (const char* name : {"C", "D", "E", "F"}) f.volumes.Add(name, "", 1024, 512);
  FsTable t;
  t.m_FsId = {11, 12, 0, 15};
  t.m_FsThshUtil = {90, 90, 90, 90};
  f.conf.SetFsTable(t);
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  disk.UpdateData(&f.conf);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  const std::string line = "D001 UPDATE orv_fs_res SET checkuptime = CURRENT_TIMESTAMP WHERE id in (11,12,15)\n";
  EXPECT_EQ(f.manager.LinesWithCode("D001"), std::vector<std::string>{line});
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"DB_checkup_fs() : SEND [" + line.substr(0, line.size() - 1) + "]",
                                              "CDiskPoller::UpdateData() - update checkuptime = 11,12,15"}));

  // When the manager cannot be reached, the failed send is logged exactly once with the same id
  // list.
  f.Unreachable();
  disk.UpdateData(&f.conf);
  EXPECT_EQ(test::CountOf(f.Log(), "CDiskPoller::DB_checkup_fs(ids = 11,12,15) fail!"), 1);
}

TEST(CheckupStamp, InterfaceStampInTableOrderWithoutMissingRows) {
  Fixture f;
  f.adapters.Add("b", 9);
  f.adapters.Add("a", 4);
  f.adapters.Add("c", 6);
  // Swapping the first two rows gives table order a (4), b (9), c (6). The expected stamp lists 22
  // then 21.
  std::swap(f.adapters.rows[0], f.adapters.rows[1]);  // the table comes by index: a (4) before b (9)
  IfTable t;
  t.m_IfId = {21, 22, 23};
  t.m_IfSpeed = {1e9, 1e9, 1e9};
  f.conf.SetIfTable(t);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  // LoadConf runs while all three rows are present. The row for c is removed only afterwards, so
  // its id 23 is left out of this poll's stamp.
  ifp.LoadConf();
  f.adapters.rows.pop_back();  // interface c (index 6) is missing from this poll's table
  ifp.UpdateData(&f.conf);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  const std::string line = "D001 UPDATE orv_if_conf SET checkuptime = CURRENT_TIMESTAMP WHERE id in (22,21)\n";
  EXPECT_EQ(f.manager.LinesWithCode("D001"), std::vector<std::string>{line});
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"DB_checkup_if() : SEND [" + line.substr(0, line.size() - 1) + "]",
                                              "CIfPoller::UpdateData() - update checkuptime = 22,21"}));

  f.Unreachable();
  ifp.UpdateData(&f.conf);
  EXPECT_EQ(test::CountOf(f.Log(), "CIfPoller::DB_checkup_if(ids = 22,21) fail!"), 1);
}

// With no rules, the disk and interface id lists are empty. Those stamps return 1 without reaching
// the manager.
TEST(CheckupStamp, AnEmptyIdListOpensNoConnection) {
  Fixture f;
  f.volumes.Add("C", "", 1024, 512);  // no rule yet
  f.adapters.Add("eth0", 2);          // no rule yet
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  disk.UpdateData(&f.conf);
  ifp.UpdateData(&f.conf);
  EXPECT_EQ(disk.DB_checkup_fs(""), 1);
  EXPECT_EQ(ifp.DB_checkup_if(""), 1);
  // A connection that reaches the manager after these calls proves that
  // none came before it.
  CCpuPoller cpu(&f.conf, f.ctx, 0, f.counters);
  EXPECT_EQ(cpu.DB_checkup_sys(17), 1);
  // The processor stamp's connection must close before connections are counted, so its line has
  // fully arrived.
  ASSERT_TRUE(f.manager.WaitForClosed(1, 5000));
  EXPECT_EQ(f.manager.Connections().size(), 1u);
  EXPECT_EQ(f.manager.LinesWithCode("D001").size(), 1u);
  std::vector<std::string> log = f.Log();
  // Each poller still logs its UpdateData check-up line once, even with an empty list.
  EXPECT_EQ(test::CountOf(log, "CDiskPoller::UpdateData() - update checkuptime = "), 1);
  EXPECT_EQ(test::CountOf(log, "CIfPoller::UpdateData() - update checkuptime = "), 1);
}

}  // namespace
}  // namespace orv
