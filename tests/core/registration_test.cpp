/*
 * Tests RegisterAgent, RegisterAgentVersion and CalcPercent against a local fake manager.
 * RegFixture scripts the fake's answers to R001, R002 and R003, and each registration opens two
 * connections. The first connection carries R001 through R004 with the drive and interface rows.
 * The second carries the D000 and D901 database lines that rebuild the process list, pull the
 * monitoring rules and store the uptime. Tests check the exact lines sent, the log, the values
 * copied into CAgentConf and the result codes: 0 on success, 3 when R001 is refused, 2 when the
 * manager cannot be reached, and 1 for the other failures shown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/run/agent_main.h"
#include "agent/core/agent_registrar.h"
#include "central/central.h"
#include "common/line.h"
#include "fakes/code_pages.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

using central::Central;
using central::Reply;
using central::Table;

// The "AAAA" answer to R001 with n fields: host name, then values that tell
// the fields apart.
std::string R001Answer(int n, int poll_gather = 60, std::string debug = "1") {
  // Sized to at least 32 so that fields 0 to 31 can always be assigned, even for a 30- or 31-field
  // answer; only the first n are joined into the line.
  std::vector<std::string> f(static_cast<std::size_t>(std::max(n, 32)));
  f[0] = "web-01";
  // Fields 1 to 7 become 10.5, 20.5 and so on up to 70.5, and fields 8 to 14 become 3 to 9, so
  // each getter in FillsTheRecordFromTheAnswers reads a distinct value.
  for (int i = 1; i <= 7; ++i) f[i] = Format("%d.5", i * 10);                    // thresholds
  for (int i = 8; i <= 14; ++i) f[i] = std::to_string(i - 5);                    // counts 3..9
  // Field 15 sets the poll period: 60 reads back as 6, 65 as 6 and 5 as 0.
  f[15] = std::to_string(poll_gather);
  f[16] = "60";
  f[17] = "120";
  f[18] = "300";
  f[19] = "40";
  f[20] = "0";
  f[21] = "1";
  f[22] = "0";
  f[23] = "1";
  // i % 4 gives 0, 1, 2, 3, 0, 1, 2 for fields 24 to 30, so the mem, swap and bytes-write fault
  // states read 0, 1 and 2.
  for (int i = 24; i <= 30; ++i) f[i] = std::to_string(i % 4);                   // fault states
  // The debug field is field 31 and appears only in answers of 32 or more fields; with 31 fields
  // the agent logs its default.
  if (n > 31) f[31] = debug;
  for (int i = 32; i < n; ++i) f[i] = "extra" + std::to_string(i);
  std::string line = "AAAA ";
  // Fields follow "AAAA " and are joined by "|"; for example n = 3 gives "AAAA
  // web-01|10.5|20.5\n".
  for (int i = 0; i < n; ++i) line += (i ? "|" : "") + f[i];
  return line + "\n";
}

// Fixed host data: two drives (one all zero), one interface and two processes. The second process
// name carries an apostrophe to exercise quoting in the SQL inserts.
HostInventory Inventory() {
  HostInventory inv;
  inv.host_name = "HOST-A";
  inv.os_name = "Windows Server 2019";
  inv.os_version = "10.0.17763";
  inv.cpu_count = 4;
  inv.cpu_vendor = "GenuineIntel";
  inv.cpu_type = "Intel64 Family 6";
  inv.cpu_mhz = "2400";
  inv.total_mem_kb = 8000000;
  inv.total_swap_kb = 2000000;
  inv.uptime_s = 3600;
  // Drive C's 1000 and 250 come back as 25.000000 in its percentage fields; drive D's zeros give
  // 0.000000.
  inv.drives = {{"C", "System", 1000.0, 250.0}, {"D", "D", 0.0, 0.0}};
  inv.interfaces = {{"Ethernet 1", "10.0.0.5", "00-11-22-33-44-55", 100000000}};
  inv.processes = {{4, "System"}, {700, "it's"}};
  return inv;
}

// Each fixture starts its own fake manager with default answers for R001 to R003; a test overrides
// one by calling SetReply again before Register.
struct RegFixture {
  test::TempDir dir;
  Central manager;
  CAgentConf conf;
  AgentContext ctx;

  RegFixture() {
    EXPECT_TRUE(manager.Start());
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.timing.recv_timeout_ms = 500;
    ctx.timing.retry_ms = 5;
    conf.SetNodeId(17);
    conf.SetCustomerId("cust");
    conf.SetManager("127.0.0.1", manager.Port());
    std::snprintf(conf.m_Version, sizeof conf.m_Version, "%s", "00010003");
    manager.SetReply("R001", {R001Answer(32)});
    // Row 11 names drive "C" and matches it; row 99 names "X", which matches no drive; "CCCC" ends
    // the answer.
    manager.SetReply("R002", {"BBBB 11|C|80.5|3\n", "BBBB 99|X|50|0\n", "CCCC\n"});
    manager.SetReply("R003", {"BBBB 21|Ethernet 1|1000000|100|200|70.5|80.5|0|0|2|3|4|5|0|0|1|2|3|0\n", "CCCC\n"});
  }
  int Register(const HostInventory& inv = Inventory()) {
    CAgentRegistrar r(&conf, ctx);
    int rc = r.RegisterAgent(inv);
    // Let the manager record everything the agent sent before it closed.
    manager.WaitForClosed(manager.Connections().size(), 3000);
    return rc;
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

// Builds a column-named table for PutTable; RulePullsFillTheTables reads its rows back out of the
// agent's tables.
Table MakeTable(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
  Table t;
  t.columns = std::move(columns);
  t.rows = std::move(rows);
  return t;
}

TEST(Registration, SendsTheInventoryLineForLine) {
  RegFixture f;
  ASSERT_EQ(f.Register(), 0);
  EXPECT_EQ(f.manager.LinesWithCode("R001"),
            std::vector<std::string>{"R001 17|cust|UNKNOWN|HOST-A|HOST-A|Windows Server 2019|10.0.17763|MicroSoft|"
                                     "8000000.000000|2000000.000000|1000.000000|4|2|2|1|0\n"});
  auto conns = f.manager.Connections();
  // The first connection carries R001 to R004, and the second carries the database lines.
  ASSERT_EQ(conns.size(), 2u);
  ASSERT_FALSE(conns[0].received.empty());
  // The first received line is the R001 line already checked above, so it is compared with itself.
  EXPECT_EQ(conns[0].received,
            (std::vector<std::string>{
                conns[0].received[0], "R002 17|cust\n",
                "BBBB C|System|1000.000000|250.000000|1000.000000|250.000000|25.000000|25.000000\n",
                "BBBB D|D|0.000000|0.000000|0.000000|0.000000|0.000000|0.000000\n", "CCCC\n", "R003 17|cust\n",
                "BBBB Ethernet 1|10.0.0.5|00-11-22-33-44-55|0|100000000\n", "CCCC\n",
                "R004 17|GenuineIntel Intel64 Family 6|2400\n"}));
  const std::vector<std::string>& second = conns[1].received;
  // The ten lines are the process-list delete, one insert per process, five rule selects, and the
  // uptime delete and insert.
  ASSERT_EQ(second.size(), 10u);
  EXPECT_EQ(second[0], "D000 delete from orv_proc_list where node_id = 17\n");
  EXPECT_EQ(second[1],
            "D000 insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) "
            "values(4,'System','System','[System]',17)\n");
  // An apostrophe in a name cannot end the literal.
  EXPECT_EQ(second[2],
            "D000 insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) "
            "values(700,'it\\'s','it\\'s','[it\\'s]',17)\n");
  EXPECT_EQ(second[3],
            "D901 select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS from orv_procmon_req where NODE_ID = 17 "
            "and onoff = 1\n");
  EXPECT_EQ(second[4],
            "D901 select id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min from orv_proccnt_req "
            "where node_id = 17 and onoff = 1\n");
  EXPECT_EQ(second[5], "D901 select seq, E_NAME, E_TYPE, keyword, casecomp from orv_event_req where NODE_ID = 17 and onoff = 1\n");
  EXPECT_EQ(second[6],
            "D901 select seq, full_file_path, keyword, is_down_a, `except`, casecomp, maynot from orv_logmon_req "
            "where NODE_ID = 17 and onoff = 1 ORDER BY BINARY full_file_path, is_down_a, keyword, seq\n");
  EXPECT_EQ(second[7], "D901 select seq, FULL_FILE_PATH from orv_filemon_req where NODE_ID = 17 and onoff = 1\n");
  EXPECT_EQ(second[8], "D000 delete from orv_uptime where node_id = 17\n");
  EXPECT_EQ(second[9], "D000 insert into orv_uptime (node_id,customer_id,uptime) values(17,'cust',3600.000000)\n");
}

// The load balancer may name the manager by a host name: each of the
// registration's two connections looks it up through the agent's lookup.
TEST(Registration, AManagerNamedByAHostNameIsReachedOnBothConnections) {
  RegFixture f;
  // Only the manager's name resolves; every other name gets an empty address.
  f.ctx.resolve_host = [](const std::string& name) {
    return name == "mgr.named.test" ? std::string("127.0.0.1") : std::string();
  };
  f.conf.SetManager("mgr.named.test", f.manager.Port());
  ASSERT_EQ(f.Register(), 0);
  // Both connections reached the fake, so the name was resolved for each of them.
  EXPECT_EQ(f.manager.Connections().size(), 2u);
  EXPECT_EQ(f.manager.LinesWithCode("R001").size(), 1u);
}

TEST(Registration, ShortenedTextsEndBetweenCharacters) {
  // Code page 949 syllables, after one ASCII byte or none, in the texts of
  // the inventory, each long enough that its line is shortened to fit.
  for (const std::string head : {"", "a"}) {
    SCOPED_TRACE("head '" + head + "'");
    std::string hangul = head;
    while (hangul.size() < 3000) hangul += "\xb0\xa1";
    RegFixture f;
    // Tells the agent which bytes begin a two-byte character.
    f.ctx.lead_bytes = test::Cp949LeadBytes();
    HostInventory inv = Inventory();
    inv.host_name = inv.os_name = hangul;
    inv.drives[0].label = hangul;
    inv.interfaces[0].name = hangul;
    inv.cpu_vendor = hangul;
    // A process name stands three times in its line: 700 bytes overflow it.
    inv.processes[1].name = hangul.substr(0, 700);
    ASSERT_EQ(f.Register(inv), 0);
    int shortened = 0;
    for (const auto& conn : f.manager.Connections()) {
      for (const std::string& line : conn.received) {
        EXPECT_LE(line.size(), kMaxLine);
        // A line counts as shortened once it reaches kMaxLine - 1 bytes or more.
        if (line.size() >= kMaxLine - 1) ++shortened;
        // The texts are whole syllables: so is every run of high bytes.
        for (std::size_t i = 0; i < line.size();) {
          std::size_t end = i;
          while (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) ++end;
          EXPECT_EQ((end - i) % 2, 0u) << line.substr(0, 12) << " at " << i;
          // Steps past the run, or past one byte when the current byte is below 0x80.
          i = end == i ? i + 1 : end;
        }
      }
    }
    EXPECT_EQ(shortened, 4);  // basic, drive, interface and processor lines
  }
}

TEST(Registration, LogsEveryExchangeWithItsTag) {
  RegFixture f;
  ASSERT_EQ(f.Register(), 0);
  std::vector<std::string> log = f.Log();
  const std::vector<std::string> want = {
      "RegisterAgent(basic) : SEND [17|cust|UNKNOWN|HOST-A|HOST-A|Windows Server 2019|10.0.17763|MicroSoft|"
      "8000000.000000|2000000.000000|1000.000000|4|2|2|1|0]",
      "RegisterAgent(basic) : RECV [" + R001Answer(32).substr(5, R001Answer(32).size() - 6) + "]",
      "Set Debug Mode Start = 1",
      "RegisterAgent(fs) : SEND [17|cust]",
      "RegisterAgent(fs) : SEND [C|System|1000.000000|250.000000|1000.000000|250.000000|25.000000|25.000000]",
      "RegisterAgent(fs) : SEND [D|D|0.000000|0.000000|0.000000|0.000000|0.000000|0.000000]",
      "RegisterAgent(fs) : RECV [11|C|80.5|3]",
      "RegisterAgent(fs) : RECV [99|X|50|0]",
      "RegisterAgent(if) : SEND [17|cust]",
      "RegisterAgent(if) : SEND [Ethernet 1|10.0.0.5|00-11-22-33-44-55|0|100000000]",
      "RegisterAgent(if) : RECV [21|Ethernet 1|1000000|100|200|70.5|80.5|0|0|2|3|4|5|0|0|1|2|3|0]",
      "RegisterAgent(cpu) : SEND [17|GenuineIntel Intel64 Family 6|2400]",
      "RegisterAgent(proc) : SEND [delete from orv_proc_list where node_id = 17]",
      "RegisterAgent(proc) : Send, total 2 process info...",
      "RegisterAgent(procmon) : SEND [select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS from orv_procmon_req "
      "where NODE_ID = 17 and onoff = 1]",
      "RegisterAgent(sysup) : SEND [delete from orv_uptime where node_id = 17]",
      "RegisterAgent(sysup) : SEND [insert into orv_uptime (node_id,customer_id,uptime) values(17,'cust',3600.000000)]",
  };
  // The wanted lines must appear in this order; other log lines may come between them.
  EXPECT_TRUE(test::ContainsInOrder(log, want)) << ::testing::PrintToString(log);
  // "CCCC" lines are neither logged when sent nor when received.
  for (const std::string& m : log) EXPECT_EQ(m.find("CCCC"), std::string::npos) << m;
}

TEST(Registration, FillsTheRecordFromTheAnswers) {
  RegFixture f;
  ASSERT_EQ(f.Register(), 0);
  CAgentConf& c = f.conf;
  EXPECT_EQ(c.GetHostName(), "web-01");
  EXPECT_DOUBLE_EQ(c.GetMemThreshold(), 10.5);
  EXPECT_DOUBLE_EQ(c.GetSwapThreshold(), 20.5);
  EXPECT_DOUBLE_EQ(c.GetCpuThreshold(), 30.5);
  EXPECT_DOUBLE_EQ(c.GetRunqThreshold(), 40.5);
  EXPECT_DOUBLE_EQ(c.GetScanrThreshold(), 50.5);
  EXPECT_DOUBLE_EQ(c.GetBytesReadThreshold(), 60.5);
  EXPECT_DOUBLE_EQ(c.GetBytesWriteThreshold(), 70.5);
  EXPECT_EQ(c.GetMemThresholdCount(), 3);
  EXPECT_EQ(c.GetBytesWriteThresholdCount(), 9);
  // Each period reads back as a tenth of its answer field: 60 gives 6 twice, 120 gives 12, 300
  // gives 30 and 40 gives 4.
  EXPECT_EQ(c.GetPollPeriod(), 6);
  EXPECT_EQ(c.GetSendPeriod(), 6);
  EXPECT_EQ(c.GetProcPeriod(), 12);
  EXPECT_EQ(c.GetFilePeriod(), 30);
  EXPECT_EQ(c.GetEvtPeriod(), 4);
  EXPECT_EQ(c.GetLogPeriod(), 4);
  EXPECT_EQ(c.IsProcOn(), 0);
  EXPECT_EQ(c.IsFileOn(), 1);
  EXPECT_EQ(c.IsEvtOn(), 0);
  EXPECT_EQ(c.IsLogOn(), 0);
  EXPECT_EQ(c.IsSysOn(), 1);
  EXPECT_EQ(c.GetMemFstatus(), 0);       // field 24
  EXPECT_EQ(c.GetSwapFstatus(), 1);      // 25
  EXPECT_EQ(c.GetBytesWriteFstatus(), 2);  // 30
  EXPECT_EQ(c.GetDebugModeStart(), 1);
  // All five modified flags are set after a successful registration.
  EXPECT_EQ(c.IsCpuModified() + c.IsDiskIoModified() + c.IsMemModified() + c.IsFsModified() + c.IsIfModified(), 5);
  FsTable fs = c.GetFsTable();
  EXPECT_EQ(fs.m_FsId[0], 11);
  EXPECT_DOUBLE_EQ(fs.m_FsThshUtil[0], 80.5);
  EXPECT_EQ(fs.m_FsFstatus[0], 3);
  EXPECT_EQ(fs.m_FsId[1], 0);  // the row for "X" matched no drive
  IfTable itf = c.GetIfTable();
  // Row 21 names "Ethernet 1", the single interface, so it fills slot 0.
  EXPECT_EQ(itf.m_IfId[0], 21);
  EXPECT_DOUBLE_EQ(itf.m_IfSpeed[0], 1000000);
  EXPECT_DOUBLE_EQ(itf.m_IfThshPpsIn[0], 100);
  EXPECT_DOUBLE_EQ(itf.m_IfThshPpsOut[0], 200);
  EXPECT_DOUBLE_EQ(itf.m_IfThshBpsInUtil[0], 70.5);
  EXPECT_DOUBLE_EQ(itf.m_IfThshBpsOutUtil[0], 80.5);
  EXPECT_EQ(itf.m_IfCountPpsIn[0], 2);
  EXPECT_EQ(itf.m_IfCountPpsOut[0], 3);
  EXPECT_EQ(itf.m_IfCountBpsInUtil[0], 4);
  EXPECT_EQ(itf.m_IfCountBpsOutUtil[0], 5);
  EXPECT_EQ(itf.m_IfFstatusPpsIn[0], 1);
  EXPECT_EQ(itf.m_IfFstatusPpsOut[0], 2);
  EXPECT_EQ(itf.m_IfFstatusBpsInUtil[0], 3);
  EXPECT_EQ(itf.m_IfFstatusBpsOutUtil[0], 0);
}

TEST(Registration, AnswerFieldCountsAndPeriods) {
  struct Case {
    int fields, gather, debug_start;
    const char* log;
    int poll_period;
  };
  // With 31 fields there is no debug field, so the default 0 is logged. A gather of 65 still gives
  // a period of 6. With 41 fields the extra fields are accepted, and a gather of 5 gives 0.
  const Case cases[] = {
      {31, 60, 0, "Set Debug Mode Start = Default(0)", 6},
      {32, 65, 1, "Set Debug Mode Start = 1", 6},
      {41, 5, 1, "Set Debug Mode Start = 1", 0},
  };
  for (const Case& c : cases) {
    RegFixture f;
    f.manager.SetReply("R001", {R001Answer(c.fields, c.gather)});
    ASSERT_EQ(f.Register(), 0) << c.fields;
    EXPECT_EQ(f.conf.GetDebugModeStart(), c.debug_start) << c.fields;
    EXPECT_EQ(f.conf.GetPollPeriod(), c.poll_period) << c.fields;
    EXPECT_EQ(f.conf.GetHostName(), "web-01");
    EXPECT_EQ(test::CountOf(f.Log(), c.log), 1) << c.fields;
  }
}

TEST(Registration, FailureResults) {
  struct Case {
    const char* name;
    const char* code;
    std::vector<std::string> reply;
    int result;
  };
  const std::vector<Case> cases = {
      {"refused", "R001", {"FFFF anything at all\n"}, 3},
      {"refused without text", "R001", {"FFFF\n"}, 3},
      {"unexpected code", "R001", {"BBBB 1|2\n"}, 1},
      {"too few fields", "R001", {R001Answer(30)}, 1},
      {"drive answer broken", "R002", {"BBBB 11|C|80|0\n", "ZZZZ\n"}, 1},
      {"interface answer lower-case", "R003", {"cccc\n"}, 1},
      {"cpu not accepted", "R004", {"FFFF no\n"}, 1},
      {"pull refused", "D901", {"FFFF no such table\n", "CCCC\n"}, 1},
  };
  for (const Case& c : cases) {
    RegFixture f;
    f.manager.SetReply(c.code, c.reply);
    EXPECT_EQ(f.Register(), c.result) << c.name;
  }
  RegFixture silent;
  silent.manager.SetMode("R001", central::Mode::kSilent);
  // A manager that never answers gives 1 once the receive timeout passes.
  EXPECT_EQ(silent.Register(), 1);
  RegFixture gone;
  gone.conf.SetManager("127.0.0.1", Central::UnusedPort());
  // When the connection fails the result is 2 and nothing is logged.
  EXPECT_EQ(gone.Register(), 2);
  EXPECT_TRUE(gone.Log().empty());
}

TEST(Registration, RulePullsFillTheTables) {
  RegFixture f;
  std::vector<std::vector<std::string>> procmon = {
      {"1", "0", "nginx", "/usr/sbin/nginx", "1", "1", "3"},   // FSTATUS 3 stored as 1
      {"2", "0", "skipped", "", "1", "0", "0"},                // switched off: no position
      {"3", "4321", "svc", "C:\\svc.exe", "2", "1", "0"},
  };
  // Of these three rows the switched-off one is dropped, so the count is 2 and row ID 3 lands at
  // index 1.
  f.manager.PutTable("orv_procmon_req", MakeTable({"ID", "PROC_ID", "PROC_NAME", "PROC_PATH", "FLAG", "ONOFF", "FSTATUS"}, procmon));
  // Rules of one path with is_down_a 1, 1 and 0, in that order.
  f.manager.SetQueryReply("orv_logmon_req", {"BBBB 5|/var/log/a.log|ERR|1||0|0\n",
                                             "BBBB 6|/var/log/a.log|WARN|1|x|1|0\n",
                                             "BBBB 7|/var/log/a.log|FATAL|0||0|1\n", "CCCC\n"});
  std::vector<std::vector<std::string>> files;
  // 35 rules are served, which is more than the agent's table holds.
  for (int i = 0; i < 35; ++i) files.push_back({std::to_string(100 + i), "/etc/f" + std::to_string(i)});
  f.manager.PutTable("orv_filemon_req", MakeTable({"seq", "FULL_FILE_PATH"}, files));
  f.manager.PutTable("orv_event_req", MakeTable({"seq", "E_NAME", "E_TYPE", "keyword", "casecomp"},
                                                {{"9", "System", "1", "disk", "1"}}));
  f.manager.PutTable("orv_proccnt_req",
                     MakeTable({"id", "name", "proc_args", "thsh_nproc", "fstatus", "thsh_nproc_count", "thsh_nproc_min"},
                               {{"8", "httpd", "-k", "10", "0", "3", "1"}}));
  ASSERT_EQ(f.Register(), 0);

  ProcMonTable pm = f.conf.GetProcMonTable();
  ASSERT_EQ(pm.count, 2);
  EXPECT_EQ(pm.m_PmId[0], 1);
  EXPECT_EQ(pm.m_PmProcName[0], "nginx");
  EXPECT_EQ(pm.m_PmFstatus[0], 1);
  EXPECT_EQ(pm.m_PmId[1], 3);
  EXPECT_EQ(pm.m_PmProcId[1], 4321);
  EXPECT_EQ(pm.m_PmProcPath[1], "C:\\svc.exe");
  EXPECT_EQ(pm.m_PmFlag[1], 2);
  LogMonTable lm = f.conf.GetLogMonTable();
  ASSERT_EQ(lm.count, 3);
  EXPECT_EQ(lm.m_LmSameFile[0], 1);
  EXPECT_EQ(lm.m_LmSameFile[1], 0);
  EXPECT_EQ(lm.m_LmSameFile[2], 0);
  EXPECT_EQ(lm.m_LmExcept[1], "x");
  EXPECT_EQ(lm.m_LmMayNot[2], 1);
  FileMonTable fm = f.conf.GetFileMonTable();
  EXPECT_EQ(fm.count, 30);  // the table holds 30; the rest is read and dropped
  EXPECT_EQ(fm.m_FmPath[29], "/etc/f29");
  EventTable ev = f.conf.GetEventTable();
  ASSERT_EQ(ev.count, 1);
  EXPECT_EQ(ev.m_EvKeyword[0], "disk");
  ProcCntTable pc = f.conf.GetProcCntTable();
  ASSERT_EQ(pc.count, 1);
  EXPECT_EQ(pc.m_PcThshNprocMin[0], 1);
  // Every pulled rule table marks itself modified.
  EXPECT_EQ(f.conf.IsProcMonModified() + f.conf.IsProcCntModified() + f.conf.IsEventModified() +
                f.conf.IsLogMonModified() + f.conf.IsFileMonModified(),
            5);
}

TEST(Registration, FailedPullKeepsThePreviousTable) {
  RegFixture f;
  EventTable before;
  before.count = 1;
  before.m_EvKeyword[0] = "kept";
  f.conf.SetEventTable(before);
  // The event pull gets a row and then "ZZZZ" instead of "CCCC"; the procmon pull runs before it.
  f.manager.SetQueryReply("orv_event_req", {"BBBB 1|System|1|new|0\n", "ZZZZ\n"});
  f.manager.PutTable("orv_procmon_req", MakeTable({"ID", "PROC_ID", "PROC_NAME", "PROC_PATH", "FLAG", "ONOFF", "FSTATUS"},
                                                  {{"1", "0", "a", "", "1", "1", "0"}}));
  EXPECT_EQ(f.Register(), 1);
  EXPECT_EQ(f.conf.GetProcMonCount(), 1);  // the pull before it stands
  EventTable after = f.conf.GetEventTable();
  EXPECT_EQ(after.count, 1);
  EXPECT_EQ(after.m_EvKeyword[0], "kept");
  // Both the table and its modified flag stay as they were before Register.
  EXPECT_EQ(f.conf.IsEventModified(), 0);
}

TEST(Registration, ShortRowsReadEmptyAndZeroNotTheLastRow) {
  RegFixture f;
  // The second row carries only id and name; its missing fields must not take the first row's
  // values.
  f.manager.SetQueryReply("orv_proccnt_req", {"BBBB 1|full|-a|5|1|2|3\n", "BBBB 2|short\n", "CCCC\n"});
  ASSERT_EQ(f.Register(), 0);
  ProcCntTable pc = f.conf.GetProcCntTable();
  ASSERT_EQ(pc.count, 2);
  EXPECT_EQ(pc.m_PcName[1], "short");
  EXPECT_EQ(pc.m_PcProcArgs[1], "");
  EXPECT_EQ(pc.m_PcThshNproc[1], 0);
  EXPECT_EQ(pc.m_PcThshNprocMin[1], 0);
}

TEST(Registration, NoDrivesStillReadsTheAnswer) {
  RegFixture f;
  HostInventory inv = Inventory();
  inv.drives.clear();
  // With no drives, R002 is followed straight by "CCCC", and the agent still reads the answer and
  // marks the drive table modified.
  f.manager.SetReply("R002", {"BBBB 11|C|80|0\n", "CCCC\n"});
  ASSERT_EQ(f.Register(inv), 0);
  auto conns = f.manager.Connections();
  ASSERT_FALSE(conns.empty());
  ASSERT_GE(conns[0].received.size(), 3u);
  EXPECT_EQ(conns[0].received[1], "R002 17|cust\n");
  EXPECT_EQ(conns[0].received[2], "CCCC\n");
  EXPECT_EQ(f.conf.IsFsModified(), 1);
}

TEST(Registration, InterfaceSpeedIsTruncatedWithinTheIntRange) {
  struct Case {
    double speed;
    const char* sent;
  };
  // The fraction is dropped (100000000.9 sends 100000000), and speeds beyond the int range send
  // INT_MAX or INT_MIN.
  const Case cases[] = {{100000000.9, "100000000"}, {1e10, "2147483647"}, {-1e10, "-2147483648"}};
  for (const Case& c : cases) {
    RegFixture f;
    HostInventory inv = Inventory();
    inv.interfaces[0].speed = c.speed;
    ASSERT_EQ(f.Register(inv), 0);
    auto conns = f.manager.Connections();
    ASSERT_FALSE(conns.empty());
    const std::string row = std::string("BBBB Ethernet 1|10.0.0.5|00-11-22-33-44-55|0|") + c.sent + "\n";
    EXPECT_EQ(std::count(conns[0].received.begin(), conns[0].received.end(), row), 1)
        << c.speed << ::testing::PrintToString(conns[0].received);
  }
}

TEST(Registration, VersionRecord) {
  RegFixture f;
  CAgentRegistrar r(&f.conf, f.ctx);
  // The result is 1 once the insert and the update have been sent on one connection.
  EXPECT_EQ(r.RegisterAgentVersion(), 1);
  const std::string insert =
      "D000 INSERT INTO orv_agent_verinfo SET node_id=17, ver_oscode='900000', ver_imstype='filoset-new', "
      "ver_updated='00010003', restarttime=NOW(), installtime=NOW(), onoff=1\n";
  const std::string update =
      "D001 UPDATE orv_agent_verinfo SET restarttime=NOW() WHERE node_id=17 and ver_oscode='900000' and "
      "ver_imstype='filoset-new' and ver_updated='00010003'\n";
  // The agent may return before the fake has recorded the update, so the test waits for it.
  ASSERT_TRUE(f.manager.WaitForLine("D001", 2000));
  auto conns = f.manager.Connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].received, (std::vector<std::string>{insert, update}));
  // Each log entry is the sent line without its "D000 " or "D001 " code and its newline.
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"RegisterAgentVersion(version) : [" + insert.substr(5, insert.size() - 6) + "]",
                                               "RegisterAgentVersion(version) : [" + update.substr(5, update.size() - 6) + "]"}));
  f.conf.SetManager("127.0.0.1", Central::UnusedPort());
  CAgentRegistrar r2(&f.conf, f.ctx);
  // With the manager unreachable the result is 0.
  EXPECT_EQ(r2.RegisterAgentVersion(), 0);
  // CalcPercent(a, b) returns b / a * 100, so (200, 50) gives 25; a first argument of 0 or -1
  // gives 0.
  EXPECT_EQ(CAgentRegistrar::CalcPercent(0, 5), 0.0);
  EXPECT_EQ(CAgentRegistrar::CalcPercent(-1, 5), 0.0);
  EXPECT_DOUBLE_EQ(CAgentRegistrar::CalcPercent(200, 50), 25.0);
}

}  // namespace
}  // namespace orv
