/*
 * Tests the disk poller against scripted volumes and counters, with a fake clock and a temporary
 * log folder. Each test builds a Fixture and then a CDiskPoller over its conf, context, counters
 * and volumes. Changes to the scripted volumes after construction show up only through the
 * drive-set checks and the size refresh; the drive list keeps the count it had when the poller was
 * built. The rules live in the conf's file-system table, and UpdateData judges them and logs what
 * it decides.
 */
#include "agent/monitors/disk_poller.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

// Volumes are scripted in bytes, but the poller reports sizes in units of 1024 bytes: 100 GiB
// comes out as 100 * 1024 * 1024.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedCounters counters;
  test::ScriptedVolumes volumes;

  // The context is assigned first and its fields are set afterwards; assigning it later would drop
  // the log folder and the clock.
  Fixture() {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    conf.SetManager("127.0.0.1", 1);
  }
  // Copies the whole table, edits slot i and writes the table back, so earlier rules in other
  // slots are kept.
  void SetRule(int i, int id, double threshold, int state = 0) {
    FsTable t = conf.GetFsTable();
    t.m_FsId[i] = id;
    t.m_FsThshUtil[i] = threshold;
    t.m_FsFstatus[i] = state;
    conf.SetFsTable(t);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

TEST(DiskPoller, DriveSetAndItsChangeText) {
  Fixture f;
  f.volumes.Add("C", "SYSTEM", 100 * kGiB, 25 * kGiB);
  f.volumes.Add("E", "", 0, 0);
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  ASSERT_EQ(disk.GetCount(), 2);
  EXPECT_EQ(disk.GetDriveName(0), "C");
  EXPECT_EQ(disk.GetLabel(0), "SYSTEM");
  EXPECT_EQ(disk.GetLabel(1), "");  // a volume without a label keeps an empty label
  // By default the names are joined with no separator, so C and E give "CE".
  EXPECT_EQ(disk.GetStoredDriveText(), "CE");
  EXPECT_EQ(disk.IsDriveSetChanged(), 0);

  f.volumes.Add("F", "USB", 8 * kGiB, 8 * kGiB);
  EXPECT_EQ(disk.IsDriveSetChanged(), 1);
  EXPECT_EQ(disk.DriveChangeText(), "CE -> CEF");
  // Stores the current set text as the new baseline, so the next comparison uses "CEF".
  disk.AcceptDriveSet();
  EXPECT_EQ(disk.IsDriveSetChanged(), 0);
  EXPECT_EQ(disk.GetCount(), 2);  // the list itself is never rebuilt

  // Removing C changes the set compared against the accepted "CEF", not against the original "CE".
  f.volumes.drives.erase(f.volumes.drives.begin());
  EXPECT_EQ(disk.IsDriveSetChanged(), 1);
  EXPECT_EQ(disk.DriveChangeText(), "CEF -> EF");

  // Mount points are joined with ','.
  Fixture g;
  g.volumes.separator = std::string(1, ',');
  g.volumes.Add("/", "root", 10 * kGiB, kGiB);
  g.volumes.Add("/boot", "", kGiB, kGiB);
  CDiskPoller mounts(&g.conf, g.ctx, 0, g.counters, g.volumes);
  g.volumes.Add("/data", "", kGiB, kGiB);
  EXPECT_EQ(mounts.IsDriveSetChanged(), 1);
  EXPECT_EQ(mounts.DriveChangeText(), "/,/boot -> /,/boot,/data");
}

TEST(DiskPoller, KeepsAtMostThirtyDrives) {
  Fixture f;
  f.volumes.separator = std::string(1, ',');
  // Of the 35 mounts only /m0 through /m29 are kept, and asking for index 30 gives an empty name.
  for (int i = 0; i < 35; ++i) f.volumes.Add(std::string("/m").append(std::to_string(i)), "", kGiB, kGiB);
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  EXPECT_EQ(disk.GetCount(), 30);
  EXPECT_EQ(disk.GetDriveName(29), "/m29");
  EXPECT_EQ(disk.GetDriveName(30), "");
  EXPECT_EQ(disk.IsDriveSetChanged(), 0);  // the set text holds the same thirty
  disk.SetFsFaultCount(30, 5);             // out of range: ignored
}

TEST(DiskPoller, SizesRatesAndTheCountersReadOncePerPoll) {
  Fixture f;
  f.volumes.Add("C", "", 100 * kGiB, 25 * kGiB);
  // When free is larger than total, the used size is held at zero instead of going negative.
  f.volumes.Add("D", "", 10 * kGiB, 20 * kGiB);  // more free than total
  f.volumes.Add("E", "E", 0, 0);
  // With space_ok false, the total and the usage both read as zero for that drive.
  f.volumes.Find("E")->space_ok = false;  // a removable drive without a medium
  f.counters.Script(9, {2048.0});
  f.counters.Script(10, {4096.0});
  f.counters.Script(11, {1024.0});
  f.counters.Script(12, {512.0});
  // With the fourth argument set to 1, construction opens the four PhysicalDisk total counters of
  // types 9 through 12.
  CDiskPoller disk(&f.conf, f.ctx, 1, f.counters, f.volumes);
  ASSERT_EQ(f.counters.opened.size(), 4u);
  EXPECT_EQ(f.counters.opened[0].path, "\\PhysicalDisk(_TOTAL)\\Disk Read Bytes/sec");
  EXPECT_EQ(f.counters.opened[3].path, "\\PhysicalDisk(_TOTAL)\\Disk Writes/sec");

  disk.RefreshSizes();
  EXPECT_DOUBLE_EQ(disk.GetTotalSize(0), 100.0 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(disk.GetUsedSize(0), 75.0 * 1024 * 1024);
  // Usage is used over total times 100: 75 over 100 gives 75.0.
  EXPECT_DOUBLE_EQ(disk.GetUsage(0), 75.0);
  EXPECT_DOUBLE_EQ(disk.GetUsedSize(1), 0.0);
  EXPECT_DOUBLE_EQ(disk.GetTotalSize(2), 0.0);
  EXPECT_DOUBLE_EQ(disk.GetUsage(2), 0.0);
  EXPECT_EQ(f.counters.Reads(9), 0);  // sizes only

  disk.Sample();
  // Each scripted counter value comes out divided by 1024: 2048 gives 2.0 and 512 gives 0.5.
  EXPECT_DOUBLE_EQ(disk.GetReadBytes(), 2.0);
  EXPECT_DOUBLE_EQ(disk.GetWriteBytes(), 4.0);
  EXPECT_DOUBLE_EQ(disk.GetReadCount(), 1.0);
  EXPECT_DOUBLE_EQ(disk.GetWriteCount(), 0.5);
  for (int type = 9; type <= 12; ++type) EXPECT_EQ(f.counters.Reads(type), 1);
}

TEST(DiskPoller, WithoutListedDrivesTheRatesStayZero) {
  Fixture f;
  f.counters.Script(9, {2048.0});
  f.counters.Script(10, {4096.0});
  f.counters.Script(11, {1024.0});
  f.counters.Script(12, {512.0});
  f.conf.SetBytesReadThreshold(1.0);
  f.conf.SetBytesReadThresholdCount(1);
  // With no volumes the poller lists no drive, so Sample reads no counter.
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  ASSERT_EQ(disk.GetCount(), 0);
  disk.SetReadBytes(9.0);  // an average the scheduler stored before a row
  disk.Sample();
  disk.UpdateData(&f.conf);
  // The 9.0 stored before the pass is cleared rather than kept or judged against the 1.0
  // threshold.
  EXPECT_DOUBLE_EQ(disk.GetReadBytes(), 0.0);
  EXPECT_DOUBLE_EQ(disk.GetWriteBytes(), 0.0);
  EXPECT_DOUBLE_EQ(disk.GetReadCount(), 0.0);
  EXPECT_DOUBLE_EQ(disk.GetWriteCount(), 0.0);
  for (int type = 9; type <= 12; ++type) EXPECT_EQ(f.counters.Reads(type), 0);
  EXPECT_EQ(disk.GetReadStatus(), 0);
  EXPECT_EQ(disk.GetReadFaultCount(), 0);
}

TEST(DiskPoller, UsageAndRateItemsOnlyForDrivesWithARule) {
  Fixture f;
  f.volumes.Add("C", "", 100 * kGiB, 25 * kGiB);  // 75 %
  f.volumes.Add("D", "", 100 * kGiB, 90 * kGiB);  // 10 %, no rule
  // Sets slot 0 to rule id 11 with a threshold of 70, which drive C at 75 % exceeds.
  f.SetRule(0, 11, 70.0);
  f.conf.SetBytesReadThreshold(1.0);
  f.conf.SetBytesReadThresholdCount(1);
  f.counters.Script(9, {2048.0});
  CDiskPoller disk(&f.conf, f.ctx, 0, f.counters, f.volumes);
  // Debug mode is turned on after construction and still governs what UpdateData logs.
  f.conf.SetDebugMode(1);
  disk.UpdateData(&f.conf);
  EXPECT_EQ(disk.GetFsStatus(0), 3);
  EXPECT_EQ(disk.GetFsFaultCount(0), 1);
  EXPECT_FALSE(disk.HasFsRule(1));
  EXPECT_EQ(disk.GetFsStatus(1), 0);  // a zero threshold nobody set raises nothing
  EXPECT_EQ(disk.GetFsFaultCount(1), 0);
  // The read rate of 2.0 is over its 1.0 threshold; the write rate has no threshold set and stays
  // at 0.
  EXPECT_EQ(disk.GetReadStatus(), 3);
  EXPECT_EQ(disk.GetWriteStatus(), 0);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CDiskPoller::UpdateData(), cnt = 2, modify = 0",
                         "  - Status usage[00] 'FAULT_ALARM', value = '75.0 / 70.0'",
                         "  - Status read, 'FAULT_ALARM', value = '2.0 / 1.0'",
                     }));

  // The rules of the second drive arrive; counts are kept across the reload.
  f.SetRule(1, 12, 5.0, 1);
  // The modified flag makes UpdateData reload the table and clear the flag, and the fault counts
  // carry on from 1 to 2.
  f.conf.SetFsModified(1);
  disk.UpdateData(&f.conf);
  EXPECT_EQ(f.conf.IsFsModified(), 0);
  EXPECT_EQ(disk.GetFsStatus(0), 3);
  EXPECT_EQ(disk.GetFsFaultCount(0), 2);
  EXPECT_EQ(disk.GetFsStatus(1), 3);
  std::vector<std::string> log = f.Log();
  EXPECT_TRUE(test::ContainsInOrder(log, {"CDiskPoller::UpdateData(), cnt = 2, modify = 0",
                                          "  - Config usage[00] value = '70.0'", "  - Config usage[01] value = '5.0'",
                                          "  - Status usage[01] 'FAULT_ALARM', value = '10.0 / 5.0'"}));

  // Under the threshold: recovery, then normal.
  f.volumes.Find("C")->free = 50 * kGiB;
  // At 50 % usage, below the threshold of 70, the first pass reports status 2 and the next reports
  // 0.
  disk.UpdateData(&f.conf);
  EXPECT_EQ(disk.GetFsStatus(0), 2);
  disk.UpdateData(&f.conf);
  EXPECT_EQ(disk.GetFsStatus(0), 0);
}

}  // namespace
}  // namespace orv
