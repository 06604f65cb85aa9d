// The performance rows as the manager receives and executes them.
#include "agent/monitors/perf_pusher.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/sys_info.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/process_poller.h"
#include "agent/monitors/uptime_counter.h"
#include "central/central.h"
#include "fakes/manager_fixture.h"
#include "fakes/scripted_sources.h"
#include "platform/host_info.h"
#include "platform/processes.h"

namespace orv {
namespace {

using central::Central;

constexpr int kUptimeType = 19;

// Stands in for the host facts CSysInfo reads: the computer name is always "HOST", and the OS
// version and CPU facts are default-constructed, so only the uptime from the counter source
// varies.
class NoHost : public platform::HostInfoSource {
 public:
  bool ComputerName(std::string* out) override {
    *out = "HOST";
    return true;
  }
  platform::OsVersionInfo OsVersion() override { return {}; }
  platform::CpuFacts Cpu() override { return {}; }
};

// Gives the process poller a fixed list: Snapshot copies procs, and Times always fails, so no
// per-process CPU or memory times are ever available to the poller.
class FixedProcesses : public platform::ProcessSource {
 public:
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    *out = procs;
    return true;
  }
  bool Times(std::uint32_t, platform::ProcessTimes*) override { return false; }
  std::vector<platform::ProcessEntry> procs;
};

// Node 17 with drives C, D and E, interfaces eth0 and "Wi-Fi", and one
// process-count rule that counts two running "httpd".
struct Fixture : test::ManagerFixture {
  test::ScriptedCounters counters;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;
  FixedProcesses processes;
  NoHost host;

  // The defaults give the plain names seen in the expected rows; NamesCannotBreakAStatement passes
  // a label, interface name and alias that contain quotes, a backslash, a pipe, a newline and 3000
  // letters.
  explicit Fixture(const std::string& label_d = "Data", const std::string& if_name = "Wi-Fi",
                   const std::string& alias = "web") {
    clock.now = test::FakeClock::At(2024, 5, 6);
    // The sizes given here do not reach the rows: the sizes and usage in orv_fs_res and
    // orv_fs_perf come from PerfAverages::fs, while the drive letter and label come from here
    // ('System', 'Data' and the empty label of E).
    volumes.Add("C", "System", 1024, 512);
    volumes.Add("D", label_d, 1024, 512);
    volumes.Add("E", "", 1024, 512);
    FsTable fs;
    // The ids pair with the drives in order, so the update rows end with id=11 for C, id=12 for D
    // and id=13 for E.
    fs.m_FsId = {11, 12, 13};
    conf.SetFsTable(fs);
    adapters.Add("eth0", 2);
    adapters.Add(if_name, 3);
    // Both the adapter name and its connection name are set to if_name, so the if_name column
    // shows that text whichever of the two the poller uses.
    adapters.adapters[1].connection_name = if_name;
    // The expected rows show uptime=600.000000, so the fraction of this 600.4 sample does not
    // reach the statement.
    counters.Script(kUptimeType, {600.4});

    // A single rule: alias, process name to count, and a threshold of 10. The modified flags are
    // set so that proc.UpdateData in Pollers takes up this table.
    ProcCntTable pc;
    pc.count = 1;
    pc.m_PcId[0] = 5;
    pc.m_PcName[0] = alias;
    pc.m_PcProcArgs[0] = "httpd";
    pc.m_PcThshNproc[0] = 10;
    conf.SetProcCntTable(pc);
    conf.SetProcMonModified(0);
    conf.SetProcCntModified(1);
    // Two of the three entries are "httpd", so the proccnt rows show 2.000000; the sys row's
    // total_proc of 3 matches the three entries.
    processes.procs = {{100, "httpd"}, {101, "httpd"}, {102, "sshd"}};
  }

  // The sources stay in the fixture; the pollers live in the test.
  struct Pollers {
    CSysInfo sys;
    CDiskPoller disk;
    CIfPoller ifp;
    CProcessPoller proc;
    // Members are built in declaration order. The two calls run before any push: UpdateUptime
    // reads the scripted uptime sample, and UpdateData counts the processes for the rule.
    Pollers(Fixture& f)
        : sys(f.host, std::make_unique<CUptimeCounter>(f.ctx, f.counters)),
          disk(&f.conf, f.ctx, 0, f.counters, f.volumes),
          ifp(&f.conf, f.ctx, 0, f.adapters),
          proc(&f.conf, f.ctx, 0, f.processes) {
      sys.UpdateUptime();
      proc.UpdateData(&f.conf);
    }
  };

};

// The values are chosen so that each derived percentage is easy to check: used_mem 2000 of 8000
// and used_swap 1000 of 4000 give 25.000000. Drive C uses 250 of 1000 (25%) and D uses 1500 of
// 2000 (75%). poll_count 6 ends every row.
PerfAverages SampleAverages() {
  PerfAverages a;
  a.sys_cpu_util = 1.5;
  a.usr_cpu_util = 2.5;
  a.wio_cpu_util = 0.25;
  a.idle_cpu_util = 95.75;
  a.total_cpu_util = 4.25;
  a.runque = 0.5;
  a.total_mem = 8000;
  a.used_mem = 2000;
  a.total_swap = 4000;
  a.used_swap = 1000;
  a.scanrate = 0;
  a.pagein = 3;
  a.pageout = 4;
  a.swapin = 3;
  a.swapout = 4;
  a.used_mem_util_fcount = 1;
  a.used_swap_util_fcount = 2;
  a.total_cpu_util_fcount = 3;
  a.runque_fcount = 4;
  a.read_bytes = 10.5;
  a.write_bytes = 20.5;
  a.read_count = 1.25;
  a.write_count = 2.25;
  a.read_bytes_fcount = 5;
  a.write_bytes_fcount = 6;
  a.poll_count = 6;
  // Drive E is missing: its values are zeros, its usage 0.
  a.fs = {{1000, 250, 1}, {2000, 1500, 0}};
  // Each interface entry holds bpsin, bpsout, ppsin and ppsout followed by their four fcounts. The
  // rows show eth0 as 100,200,3,4 with counts 1,2,3,4, and the second interface as 12.5 with all
  // else 0.
  a.ifs = {{100, 200, 3, 4, 1, 2, 3, 4}, {12.5, 0, 0, 0, 0, 0, 0, 0}};
  return a;
}

// Builds the debug log line each statement should produce: the call's tag, " : SEND [", the
// statement without its trailing newline, and "]".
std::vector<std::string> WithoutLineEnd(const std::vector<std::string>& lines, const std::string& tag) {
  std::vector<std::string> out;
  for (const std::string& l : lines) out.push_back(tag + " : SEND [" + l.substr(0, l.size() - 1) + "]");
  return out;
}

// Keeps only the bytes the manager received, one entry per statement, across every connection so
// far. Later calls therefore see earlier pushes too.
std::vector<std::string> Received(const Central& manager) {
  std::vector<std::string> out;
  for (const central::Event& e : manager.Transcript())
    if (e.direction == central::Direction::kIn) out.push_back(e.bytes);
  return out;
}

TEST(PerfPusher, MinuteAndHourRowsAsTheManagerReceivesThem) {
  Fixture f;
  Fixture::Pollers p(f);
  f.conf.SetDebugMode(1);
  CPerfPusher pusher(&f.conf, f.ctx);
  const PerfAverages a = SampleAverages();

  const std::vector<std::string> minute = {
      "D001 update orv_uptime set updatetime = %d%h%m00, uptime=600.000000 where node_id = 17\n",
      "D000 insert delayed into  orv_sys_perf (node_id,logdate,hour,minute,total_mem,used_mem,used_mem_util,"
      "extra_mem_util_1,extra_mem_util_2,extra_mem_util_3,extra_mem_util_4,total_swap,used_swap,used_swap_util,"
      "sys_cpu_util,usr_cpu_util,wio_cpu_util,idle_cpu_util,total_cpu_util,runque,scanrate,pagein,pageout,swapin,"
      "swapout,used_mem_util_fcount,used_swap_util_fcount,total_cpu_util_fcount,runque_fcount,scanrate_fcount,"
      "poll_count,total_proc) values(17,%d,%h,%m,8000.000000,2000.000000,25.000000,0,0,0,0,4000.000000,1000.000000,"
      "25.000000,1.500000,2.500000,0.250000,95.750000,4.250000,0.500000,0.000000,3.000000,4.000000,3.000000,"
      "4.000000,1,2,3,4,0,6,3)\n",
      "D000 insert delayed into  orv_disk_perf (node_id,logdate,hour,minute,disk_name,read_bytes,write_bytes,"
      "read_count,write_count,extra_disk_util_1,extra_disk_util_2,read_bytes_fcount,write_bytes_fcount,poll_count)"
      "values(17,%d,%h,%m,'Disk',10.500000,20.500000,1.250000,2.250000,0,0,5,6,6)\n",
      "D001 update orv_fs_res set name='C',disk_name='System',total_files=1000.000000,used_files=250.000000,"
      "used_files_util=25.000000 where node_id = 17 and id=11\n",
      "D000 insert delayed into  orv_fs_perf (node_id,logdate,hour,minute,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,%m,'C',1000.000000,250.000000,"
      "0,0,25.000000,0,1,6)\n",
      "D001 update orv_fs_res set name='D',disk_name='Data',total_files=2000.000000,used_files=1500.000000,"
      "used_files_util=75.000000 where node_id = 17 and id=12\n",
      "D000 insert delayed into  orv_fs_perf (node_id,logdate,hour,minute,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,%m,'D',2000.000000,1500.000000,"
      "0,0,75.000000,0,0,6)\n",
      "D001 update orv_fs_res set name='E',disk_name='',total_files=0.000000,used_files=0.000000,"
      "used_files_util=0.000000 where node_id = 17 and id=13\n",
      "D000 insert delayed into  orv_fs_perf (node_id,logdate,hour,minute,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,%m,'E',0.000000,0.000000,"
      "0,0,0.000000,0,0,6)\n",
      "D000 insert delayed into  orv_if_perf (node_id,logdate,hour,minute,if_name,bpsin,bpsout,ppsin,ppsout,inerror,"
      "outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,poll_count) "
      "values(17,%d,%h,%m,'eth0',100.000000,200.000000,3.000000,4.000000,0,0,0,1,2,3,4,6)\n",
      "D000 insert delayed into  orv_if_perf (node_id,logdate,hour,minute,if_name,bpsin,bpsout,ppsin,ppsout,inerror,"
      "outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,poll_count) "
      "values(17,%d,%h,%m,'Wi-Fi',12.500000,0.000000,0.000000,0.000000,0,0,0,0,0,0,0,6)\n",
      "D000 insert delayed into  orv_proccnt_perf (node_id,logdate,hour,minute,proc_alias,proc_args,proc_count) "
      "values(17,%d,%h,%m,'web','httpd',2.000000)\n",
  };
  const std::vector<std::string> hour = {
      "D000 insert delayed into  orv_sys_hour_perf (node_id,logdate,hour,total_mem,used_mem,used_mem_util,"
      "extra_mem_util_1,extra_mem_util_2,extra_mem_util_3,extra_mem_util_4,total_swap,used_swap,used_swap_util,"
      "sys_cpu_util,usr_cpu_util,wio_cpu_util,idle_cpu_util,total_cpu_util,runque,scanrate,pagein,pageout,swapin,"
      "swapout,used_mem_util_fcount,used_swap_util_fcount,total_cpu_util_fcount,runque_fcount,scanrate_fcount,"
      "poll_count) values(17,%d,%h,8000.000000,2000.000000,25.000000,0,0,0,0,4000.000000,1000.000000,25.000000,"
      "1.500000,2.500000,0.250000,95.750000,4.250000,0.500000,0.000000,3.000000,4.000000,3.000000,4.000000,"
      "1,2,3,4,0,6)\n",
      "D000 insert delayed into  orv_disk_hour_perf (node_id,logdate,hour,disk_name,read_bytes,write_bytes,"
      "read_count,write_count,extra_disk_util_1,extra_disk_util_2,read_bytes_fcount,write_bytes_fcount,poll_count) "
      "values(17,%d,%h,'vomel Disk',10.500000,20.500000,1.250000,2.250000,0,0,5,6,6)\n",
      "D000 insert delayed into  orv_fs_hour_perf (node_id,logdate,hour,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,'C',1000.000000,250.000000,0,0,"
      "25.000000,0,1,6)\n",
      "D000 insert delayed into  orv_fs_hour_perf (node_id,logdate,hour,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,'D',2000.000000,1500.000000,0,0,"
      "75.000000,0,0,6)\n",
      "D000 insert delayed into  orv_fs_hour_perf (node_id,logdate,hour,fs_name,total_size,used_size,total_files,"
      "used_files,used_size_util,used_files_util,fcount,poll_count) values(17,%d,%h,'E',0.000000,0.000000,0,0,"
      "0.000000,0,0,6)\n",
      "D000 insert delayed into  orv_if_hour_perf (node_id,logdate,hour,if_name,bpsin,bpsout,ppsin,ppsout,inerror,"
      "outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,poll_count) "
      "values(17,%d,%h,'eth0',100.000000,200.000000,3.000000,4.000000,0,0,0,1,2,3,4,6)\n",
      "D000 insert delayed into  orv_if_hour_perf (node_id,logdate,hour,if_name,bpsin,bpsout,ppsin,ppsout,inerror,"
      "outerror,collision,bpsin_util_fcount,bpsout_util_fcount,ppsin_fcount,ppsout_fcount,poll_count) "
      "values(17,%d,%h,'Wi-Fi',12.500000,0.000000,0.000000,0.000000,0,0,0,0,0,0,0,6)\n",
      "D000 insert delayed into  orv_proccnt_hour_perf (node_id,logdate,hour,proc_alias,proc_args,proc_count) "
      "values(17,%d,%h,'web','httpd',2.000000)\n",
  };

  // The manager handles the connection on its own side, so the test waits until the first
  // connection has closed before it reads the transcript.
  ASSERT_EQ(pusher.Push_Min(&f.conf, p.sys, a, p.disk, p.ifp, p.proc), 0);
  ASSERT_TRUE(f.manager.WaitForClosed(1, 5000));
  EXPECT_EQ(Received(f.manager), minute);

  // The hour push sends no uptime or orv_fs_res update rows, and its sys row has no minute or
  // total_proc. Received still holds the minute rows, so it is compared with both lists together.
  ASSERT_EQ(pusher.Push_Hr(&f.conf, a, p.disk, p.ifp, p.proc), 0);
  ASSERT_TRUE(f.manager.WaitForClosed(2, 5000));
  std::vector<std::string> both = minute;
  both.insert(both.end(), hour.begin(), hour.end());
  EXPECT_EQ(Received(f.manager), both);

  // One connection per call; the manager understands every statement.
  EXPECT_EQ(f.manager.Connections().size(), 2u);
  EXPECT_TRUE(f.manager.StatementErrors().empty());
  // Debug mode logs each statement whole with its call's tag, in order.
  std::vector<std::string> logged = WithoutLineEnd(minute, "Push_Min()");
  std::vector<std::string> logged_hr = WithoutLineEnd(hour, "Push_Hr()");
  logged.insert(logged.end(), logged_hr.begin(), logged_hr.end());
  // The check is for order, not for adjacency, so other log lines may fall between the expected
  // ones.
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), logged));
}

// Twelve statements per minute push: uptime, sys and disk, one update plus one insert for each of
// the three drives, two interfaces, and one process rule.
TEST(PerfPusher, ResultAndLoggingByReachAndDebugMode) {
  struct Case {
    const char* name;
    bool reachable;
    int debug;
    int result;
    std::size_t statements;  // received by the manager
    int logged;              // "Push_Min() : SEND [" lines
  } cases[] = {
      {"reached, debug on", true, 1, 0, 12, 12},
      {"reached, debug off", true, 0, 0, 12, 0},
      {"not reached", false, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Fixture::Pollers p(f);
    f.conf.SetDebugMode(c.debug);
    // Pointing the manager at a port nobody listens on makes the connection fail. Push_Min then
    // returns 2 and logs no SEND line even in debug mode.
    if (!c.reachable) f.conf.SetManager("127.0.0.1", Central::UnusedPort());
    CPerfPusher pusher(&f.conf, f.ctx);
    EXPECT_EQ(pusher.Push_Min(&f.conf, p.sys, SampleAverages(), p.disk, p.ifp, p.proc), c.result);
    // Only a reached manager ever closes a connection; waiting in the unreached case would just
    // time out.
    if (c.reachable) {
      ASSERT_TRUE(f.manager.WaitForClosed(1, 5000));
    }
    EXPECT_EQ(Received(f.manager).size(), c.statements);
    int logged = 0;
    // rfind with a start of 0 matches only at position 0, so this counts lines that begin with the
    // prefix.
    for (const std::string& m : f.Log()) logged += m.rfind("Push_Min() : SEND [", 0) == 0 ? 1 : 0;
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(PerfPusher, NamesCannotBreakAStatement) {
  const std::string label = "Bob's \\ disk|x";
  const std::string long_alias(3000, 'a');
  Fixture f(label, "Conn 'A'\nB", long_alias);
  // Seeds a row with id 12 so that the update for drive D has a row to change, and its stored
  // disk_name can be read back below.
  f.manager.PutTable("orv_fs_res", central::Table{{"id", "name", "disk_name"}, {{"12", "", ""}}});
  Fixture::Pollers p(f);
  CPerfPusher pusher(&f.conf, f.ctx);
  ASSERT_EQ(pusher.Push_Min(&f.conf, p.sys, SampleAverages(), p.disk, p.ifp, p.proc), 0);
  ASSERT_TRUE(f.manager.WaitForClosed(1, 5000));

  std::vector<std::string> lines = Received(f.manager);
  ASSERT_EQ(lines.size(), 12u);
  for (const std::string& l : lines) {
    // Every statement is at most 2047 bytes including its newline, and the newline appears only at
    // the end. The newline inside the interface name is therefore replaced by a space (see
    // lines[10]).
    EXPECT_LE(l.size(), 2047u);
    EXPECT_EQ(l.back(), '\n');
    EXPECT_EQ(l.find('\n'), l.size() - 1);
  }
  // The manager executes every statement, so no literal was ended early, and
  // the label arrives with its quote and backslash ('|' blanked).
  EXPECT_TRUE(f.manager.StatementErrors().empty());
  std::optional<central::Table> fs = f.manager.GetTable("orv_fs_res");
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->rows[0][static_cast<std::size_t>(fs->Column("disk_name"))], "Bob's \\ disk x");
  // Index 10 is the second interface row: 0 uptime, 1 sys, 2 disk, 3 to 8 the drives, 9 eth0. Its
  // quotes arrive escaped with a backslash.
  EXPECT_NE(lines[10].find("'Conn \\'A\\' B'"), std::string::npos);
  // The long alias was shortened; the counted name and the count survive.
  const std::string& pc = lines[11];
  // The statement with the 3000-letter alias comes out at exactly the 2047-byte limit. The cut
  // falls inside the alias, so the process name, count and closing parenthesis stay whole.
  EXPECT_EQ(pc.size(), 2047u);
  EXPECT_NE(pc.find("','httpd',2.000000)\n"), std::string::npos);
}

// The cases give part over total times 100 when total is positive (50 of 200 is 25), and 0 when
// total is zero or negative, whatever the part.
TEST(PerfPusher, CalcPercent) {
  struct Case {
    double total, part, want;
  } cases[] = {{200, 50, 25}, {0, 5, 0}, {-10, 5, 0}, {1000, 0, 0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(CPerfPusher::CalcPercent(c.total, c.part), c.want);
}

}  // namespace
}  // namespace orv
