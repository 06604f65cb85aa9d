// The Linux host readers on small /proc and /sys trees.
#ifndef _WIN32

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fakes/source_tree.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "platform/adapters.h"
#include "platform/counters.h"
#include "platform/memory.h"
#include "platform/volumes.h"

namespace orv {
namespace {

// The fixture tree sits under the source folder and holds ready-made meminfo, mount and sysfs
// files.
std::string FixtureRoot() { return test::SourcePath("tests/fixtures/linux-host-a"); }

// Builds /proc/stat text with the aggregate cpu line and cpu1 taken from the arguments. cpu0 and
// the other lines are fixed, and procs_running comes last.
std::string StatText(const std::string& cpu, const std::string& cpu1, int running) {
  return "cpu  " + cpu + "\ncpu0 1 1 1 1 1 1 1 0 0 0\ncpu1 " + cpu1 +
         "\nintr 12345 1 2 3\nctxt 999\nbtime 1700000000\nprocesses 4242\nprocs_running " +
         std::to_string(running) + "\nprocs_blocked 0\n";
}

// Only vda's sectors read and writes change between calls. loop0, the vda1 partition and dm-0 stay
// fixed, so any total that counted them would shift.
std::string DiskStats(unsigned long long vda_sectors_read, unsigned long long vda_writes) {
  // major minor name reads merged sectors_read ms writes merged sectors_written ...
  return "   7       0 loop0 500 0 90000 0 0 0 0 0 0 0 0\n"
         " 254       0 vda 100 0 " + std::to_string(vda_sectors_read) + " 10 " + std::to_string(vda_writes) +
         " 0 4000 20 0 0 0\n"
         " 254       1 vda1 90 0 777777 10 40 0 4000 20 0 0 0\n"
         " 253       0 dm-0 80 0 555555 10 40 0 4000 20 0 0 0\n";
}

TEST(LinuxReaders, ProcessorCountersShareTheJiffiesSinceTheirOwnRead) {
  test::TempDir dir;
  test::FakeClock clock;
  dir.Write("proc/stat", StatText("100 0 50 800 20 5 5 0 0 0", "10 0 10 10 0 0 0 0 0 0", 3));
  auto source = platform::MakeProcCounterSource(dir.path(), clock);
  std::map<int, std::unique_ptr<platform::Counter>> c;
  // Types 1 to 5 are opened on the aggregate "_TOTAL" row, each with its own starting reading.
  for (int type = 1; type <= 5; ++type) c[type] = source->Open(type, "_TOTAL", "");
  auto cpu1 = source->Open(2, "1", "");
  ASSERT_TRUE(cpu1);
  EXPECT_EQ(source->Open(2, "bogus", ""), nullptr);
  EXPECT_EQ(source->Open(2, "7", ""), nullptr);  // no such processor

  // +30 user, +10 nice, +20 system, +100 idle, +20 iowait, +10 irq, +10 softirq: 200 jiffies.
  dir.Write("proc/stat", StatText("130 10 70 900 40 15 15 0 0 0", "20 0 10 40 0 0 0 0 0 0", 3));
  // Traced: the deltas add up to 200 jiffies. Busy is 30+10+20+10+10 = 80, so 40%; user+nice 40
  // gives 20%; system+irq+softirq+iowait 60 gives 30%. cpu1 moves 10 user and 30 idle, so 10 of 40
  // gives 25%.
  EXPECT_DOUBLE_EQ(c[1]->Read(), 40.0);  // busy: all but idle and iowait
  EXPECT_DOUBLE_EQ(c[2]->Read(), 20.0);  // user + nice
  EXPECT_DOUBLE_EQ(c[3]->Read(), 30.0);  // system + irq + softirq + iowait
  EXPECT_DOUBLE_EQ(c[4]->Read(), 10.0);  // iowait
  EXPECT_DOUBLE_EQ(c[5]->Read(), 10.0);  // irq + softirq
  EXPECT_DOUBLE_EQ(cpu1->Read(), 100.0 * 10 / 40);

  // No jiffy since: the previous share stands. A counter opened now has its
  // own starting point.
  EXPECT_DOUBLE_EQ(c[2]->Read(), 20.0);
  auto late = source->Open(2, "_TOTAL", "");
  dir.Write("proc/stat", StatText("230 10 70 900 40 15 15 0 0 0", "20 0 10 10 0 0 0 0 0 0", 3));
  // late starts from the second text, where only user moves, by 100 of 100 jiffies. c[2] reaches
  // the same 100% from its own last read.
  EXPECT_DOUBLE_EQ(late->Read(), 100.0);
  EXPECT_DOUBLE_EQ(c[2]->Read(), 100.0);

  // Counters that went backwards read 0; an unreadable file reads 0.
  dir.Write("proc/stat", StatText("1 0 0 1 0 0 0 0 0 0", "0 0 0 0 0 0 0 0 0 0", 3));
  EXPECT_DOUBLE_EQ(c[1]->Read(), 0.0);
  // Type 6 reads procs_running, 3 here, minus one for the reading process.
  auto queue = source->Open(6, "0", "");
  EXPECT_DOUBLE_EQ(queue->Read(), 2.0);  // procs_running less the reader
  ::unlink((dir.path() + "/proc/stat").c_str());
  EXPECT_DOUBLE_EQ(c[2]->Read(), 0.0);
  EXPECT_DOUBLE_EQ(queue->Read(), 0.0);
}

TEST(LinuxReaders, RateCountersPagingDisksInterfacesAndUptime) {
  test::TempDir dir;
  test::FakeClock clock;
  // The monotonic clock starts past its start mark, so the first rate interval begins at a nonzero
  // time.
  clock.mono_ms = test::FakeClock::kMonoStartMs + 1000;
  dir.Write("proc/vmstat", "nr_free_pages 1\npgpgin 1000\npgpgout 50\npswpin 0\n");
  dir.Write("proc/diskstats", DiskStats(10000, 300));
  dir.Write("sys/block/vda/.keep", "");
  dir.Write("sys/block/loop0/.keep", "");
  dir.Write("sys/block/dm-0/.keep", "");
  dir.Write("sys/class/net/eth0/statistics/tx_bytes", "100\n");
  dir.Write("proc/uptime", "12345.67 99999.00\n");
  auto source = platform::MakeProcCounterSource(dir.path(), clock);
  auto pagein = source->Open(7, "", "");
  auto read_bytes = source->Open(9, "_TOTAL", "");
  auto writes = source->Open(12, "_TOTAL", "");
  auto vda1_reads = source->Open(9, "vda1", "");
  auto sent = source->Open(15, "eth0", "");
  auto uptime = source->Open(19, "_TOTAL", "");
  auto process = source->Open(13, "init", "");
  ASSERT_TRUE(pagein && read_bytes && writes && vda1_reads && sent && uptime && process);
  EXPECT_EQ(source->Open(9, "sdz", ""), nullptr);
  // A name containing a path separator is refused rather than joined into a sysfs path.
  EXPECT_EQ(source->Open(16, "../eth0", ""), nullptr);

  dir.Write("proc/vmstat", "nr_free_pages 1\npgpgin 1400\npgpgout 50\npswpin 0\n");
  dir.Write("proc/diskstats", DiskStats(12048, 310));
  dir.Write("sys/class/net/eth0/statistics/tx_bytes", "2100\n");
  clock.mono_ms += 2000;
  const double page_kb = static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
  // pgpgin rises by 400; dividing by the page size in KB gives pages, and then by 2 s gives a
  // rate.
  EXPECT_DOUBLE_EQ(pagein->Read(), 400.0 / page_kb / 2.0);
  // vda's 2048 more sectors times 512 bytes, over 2 s, is 524288 bytes per second.
  EXPECT_DOUBLE_EQ(read_bytes->Read(), 2048.0 * 512 / 2.0);  // whole disks only: no loop, dm or partition
  // vda's writes rise by 10 over 2 s, so 5 per second.
  EXPECT_DOUBLE_EQ(writes->Read(), 5.0);
  EXPECT_DOUBLE_EQ(vda1_reads->Read(), 0.0);
  EXPECT_DOUBLE_EQ(sent->Read(), 1000.0);
  EXPECT_DOUBLE_EQ(uptime->Read(), 12345.67);
  EXPECT_DOUBLE_EQ(process->Read(), 0.0);
  // No time passed: the previous rate stands. A reset reads 0 once.
  EXPECT_DOUBLE_EQ(sent->Read(), 1000.0);
  dir.Write("sys/class/net/eth0/statistics/tx_bytes", "10\n");
  clock.mono_ms += 1000;
  EXPECT_DOUBLE_EQ(sent->Read(), 0.0);
  dir.Write("sys/class/net/eth0/statistics/tx_bytes", "510\n");
  clock.mono_ms += 1000;
  EXPECT_DOUBLE_EQ(sent->Read(), 500.0);
}

TEST(LinuxReaders, MemoryFromMeminfo) {
  auto source = platform::MakeProcMemorySource(FixtureRoot());
  platform::MemoryStatus st;
  ASSERT_TRUE(source->Read(&st));
  // Values are given in kB and reported in bytes, hence the factor 1024.
  EXPECT_EQ(st.total_phys, 16384000ull * 1024);
  EXPECT_EQ(st.avail_phys, 4096000ull * 1024);
  EXPECT_EQ(st.total_swap, 2097152ull * 1024);
  EXPECT_EQ(st.avail_swap, 1048576ull * 1024);

  // Kernels without MemAvailable: free + buffers + cached.
  test::TempDir dir;
  dir.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n");
  ASSERT_TRUE(platform::MakeProcMemorySource(dir.path())->Read(&st));
  // Without MemAvailable the free memory is 100 + 20 + 300 = 420 kB, and a missing swap total
  // reads 0.
  EXPECT_EQ(st.avail_phys, 420ull * 1024);
  EXPECT_EQ(st.total_swap, 0u);
  // Unreadable or without totals: a failure, the status untouched.
  dir.Write("proc/meminfo", "MemFree: 100 kB\n");
  EXPECT_FALSE(platform::MakeProcMemorySource(dir.path())->Read(&st));
  EXPECT_FALSE(platform::MakeProcMemorySource(dir.path() + "/none")->Read(&st));
  // Neither failed read touched st, so the earlier value remains.
  EXPECT_EQ(st.avail_phys, 420ull * 1024);
}

TEST(LinuxReaders, BlockDeviceMountsWithLabels) {
  // The predicate rejects /etc/hosts, so a mount on that path is left out of the list.
  auto source = platform::MakeMountVolumeSource(FixtureRoot(), [](const std::string& p) { return p != "/etc/hosts"; });
  std::vector<platform::Volume> list = source->List();
  std::vector<std::string> names, labels;
  for (const platform::Volume& v : list) {
    names.push_back(v.name);
    labels.push_back(v.label);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"/", "/boot", "/media/usb stick", "/mnt/win"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"ROOT FS", "", "USB", ""}));
  EXPECT_EQ(source->Names(), names);
  EXPECT_EQ(source->SetSeparator(), ",");

  test::TempDir dir;
  // A container: overlay as the root counts, a bind-mounted file does not,
  // and a folder mounted over by tmpfs is gone.
  dir.Write("proc/self/mounts",
            "overlay / overlay rw 0 0\n/dev/vda /etc/hosts ext4 rw 0 0\n/dev/vda /data ext4 rw 0 0\n"
            "/dev/vdb /srv xfs rw 0 0\ntmpfs /data tmpfs rw 0 0\n/dev/vdc /srv ext4 rw 0 0\n");
  auto container = platform::MakeMountVolumeSource(dir.path(), [](const std::string& p) { return p != "/etc/hosts"; });
  EXPECT_EQ(container->Names(), (std::vector<std::string>{"/", "/srv"}));
}

TEST(LinuxReaders, AdaptersWithoutLoopbackAndTheirCounters) {
  std::map<std::string, std::string> addresses = {{"eth0", "10.0.0.5"}};
  auto source = platform::MakeSysfsAdapterSource(FixtureRoot(), [&](const std::string& name) {
    auto it = addresses.find(name);
    return it == addresses.end() ? std::string() : it->second;
  });
  std::vector<platform::Adapter> list = source->Adapters();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "eth0");
  EXPECT_EQ(list[0].connection_name, "eth0");
  EXPECT_EQ(list[0].ip, "10.0.0.5");
  EXPECT_EQ(list[0].hw_address, "525400ABCDEF");
  EXPECT_EQ(list[0].index, 2u);
  // The second adapter's alias gives its connection name. Its eight-byte hardware address is not
  // reported, and it has no IP in the map.
  EXPECT_EQ(list[1].connection_name, "Office WiFi");  // the alias names the connection
  EXPECT_EQ(list[1].hw_address, "");                  // eight bytes: no six-byte address
  EXPECT_EQ(list[1].ip, "");

  std::vector<platform::IfRow> rows;
  ASSERT_TRUE(source->ReadTable(&rows));
  // Loopback has its own counter row, so the table has three rows while the adapter list has two;
  // eth0 is the second row.
  ASSERT_EQ(rows.size(), 3u);  // loopback has counters too; no adapter claims them
  const platform::IfRow& eth0 = rows[1];
  EXPECT_EQ(eth0.index, 2u);
  EXPECT_TRUE(eth0.wide);
  EXPECT_EQ(eth0.in_octets, 18446744073709551000ull);  // 64-bit values read whole
  EXPECT_EQ(eth0.out_octets, 2000u);
  EXPECT_EQ(eth0.in_ucast + eth0.in_nucast, 10u);
  EXPECT_EQ(eth0.in_nucast, 3u);
  EXPECT_EQ(eth0.out_ucast + eth0.out_nucast, 20u);

  // A root with no sysfs tree makes ReadTable fail and Adapters return an empty list.
  EXPECT_FALSE(platform::MakeSysfsAdapterSource("/nonexistent-root", nullptr)->ReadTable(&rows));
  EXPECT_TRUE(platform::MakeSysfsAdapterSource("/nonexistent-root", nullptr)->Adapters().empty());
}

}  // namespace
}  // namespace orv

#endif  // _WIN32
