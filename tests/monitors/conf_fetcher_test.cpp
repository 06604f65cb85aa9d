// The rule fetches against the manager: the queries on the wire, the rows
// they store, and what a reply that does not end with "CCCC" leaves.
#include "agent/monitors/conf_fetcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "central/central.h"
#include "central/fault_peer.h"
#include "fakes/fault_timer.h"
#include "fakes/manager_fixture.h"
#include "fakes/scripted_sources.h"

namespace orv {
namespace {

using central::Central;
using central::Mode;
using central::Reply;

// Runs every fetch against the fake manager with a fixed clock, a 200 ms receive time-out and
// debug mode on, so each SEND and RECV line lands in the log that the tests compare. The scripted
// counters, volumes and adapters are here only so that the disk and interface pollers can be built
// on the same record the fetcher writes.
struct Fixture : test::ManagerFixture {
  test::ScriptedCounters counters;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;

  Fixture() {
    clock.now = test::FakeClock::At(2024, 5, 6);
    ctx.timing.recv_timeout_ms = 200;
    // The quote is kept on purpose: the general query expected below carries it escaped as
    // 'cu\'st' inside the CUSTOMER_ID condition.
    conf.SetCustomerId("cu'st");
    conf.SetDebugMode(1);
    // Both flags start cleared so that a raised flag after a fetch can only come from that fetch.
    conf.SetProcMonModified(0);
    conf.SetProcCntModified(0);
  }
};

// Drops the final character, the newline every expected query ends with, because the log shows the
// query without it. On an empty string size() - 1 wraps to npos and substr returns the empty
// string.
std::string Chop(const std::string& line) { return line.substr(0, line.size() - 1); }

// Each fetch: its query, the table it reads, the flag it raises and the
// count it writes (-1 for the fetches without a row count).
struct FetchCase {
  // Used both as the SCOPED_TRACE label and, with "()" appended, as the tag each log line must
  // start with.
  const char* name;
  // The table whose scripted reply the fake manager hands back when this fetch's query names it.
  const char* table;
  // The exact line expected on the wire, including the tab runs and the trailing newline, compared
  // whole against what the manager received under code D901.
  std::string query;
  // Builds any poller the fetch needs on the fixture's record and returns the fetch's result: 0 on
  // success, 1 on failure.
  std::function<int(CConfFetcher&, Fixture&)> run;
  // Returns 1 when the fetch raised its modified flag. For GetGenConf it counts as raised only
  // when all three of the CPU, disk-IO and memory flags are set.
  std::function<int(const CAgentConf&)> flag;
  std::function<int(const CAgentConf&)> count;
};

// The first three entries must stay general, file system, interface in that order: the template
// test builds its expected query list from fetches[0..2].
std::vector<FetchCase> Fetches() {
  // -1 tells the tests that a fetch has no row count to check, so they skip that check.
  auto none = [](const CAgentConf&) { return -1; };
  return {
      {"GetGenConf", "orv_gen_req",
       "D901 select THSH_MEM,THSH_SWAP,THSH_CPU,THSH_RUNQ,THSH_SCANR,THSH_BYTES_READ,THSH_BYTES_WRITE,THSH_MEM_COUNT,"
       "THSH_SWAP_COUNT\t\t\t,THSH_CPU_COUNT,THSH_RUNQ_COUNT,THSH_SCANR_COUNT,THSH_BYTES_READ_COUNT,"
       "THSH_BYTES_WRITE_COUNT,POLL_GATHER\t\t\t,POLL_REFLECT,POLL_PROCMON,POLL_FILEMON,POLL_LOGMON,POLL_PROCMON_ON,"
       "POLL_FILEMON_ON,POLL_LOGMON_ON,POLL_SYSMON_ON\t\t\t,FSTATUS_CPU,FSTATUS_MEM,FSTATUS_SWAP,FSTATUS_SCANR,"
       "FSTATUS_RUNQ,FSTATUS_BYTES_READ,FSTATUS_BYTES_WRITE\t\t\t from orv_gen_req where NODE_ID = 17 and "
       "CUSTOMER_ID = 'cu\\'st'\n",
       [](CConfFetcher& c, Fixture&) { return c.GetGenConf(); },
       [](const CAgentConf& a) { return a.IsCpuModified() + a.IsDiskIoModified() + a.IsMemModified() == 3 ? 1 : 0; },
       none},
      {"GetFileConf", "orv_fs_res",
       "D901 select id,thsh_used_size_util,fstatus\t\t\tfrom orv_fs_res where node_id = 17\n",
       [](CConfFetcher& c, Fixture& f) {
         // The poller is built anew on each run. Its drive count is what later bounds how many
         // file-system entries a reply may update.
         CDiskPoller disk(&f.conf, f.ctx, 1, f.counters, f.volumes);
         return c.GetFileConf(&disk);
       },
       [](const CAgentConf& a) { return a.IsFsModified(); }, none},
      {"GetIfConf", "orv_if_conf",
       "D901 select id,if_speed,thsh_ppsout,thsh_ppsin,thsh_bpsin_util,thsh_bpsout_util,fault_bpsin_util_count,"
       "fault_bpsout_util_count\t\t\t,fault_ppsin_count,fault_ppsout_count,fstatus_bpsin_util,fstatus_bpsout_util,"
       "fstatus_ppsin,fstatus_ppsout\t\t\tfrom orv_if_conf where node_id = 17\n",
       [](CConfFetcher& c, Fixture& f) {
         CIfPoller ifp(&f.conf, f.ctx, 1, f.adapters);
         return c.GetIfConf(&ifp);
       },
       [](const CAgentConf& a) { return a.IsIfModified(); }, none},
      {"GetProcCntConf", "orv_proccnt_req",
       "D901 select id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min \t\t\tfrom orv_proccnt_req "
       "where NODE_ID = 17 and onoff = 1\n",
       [](CConfFetcher& c, Fixture&) { return c.GetProcCntConf(); },
       [](const CAgentConf& a) { return a.IsProcCntModified(); },
       [](const CAgentConf& a) { return a.GetProcCntCount(); }},
      {"GetProcessConf", "orv_procmon_req",
       "D901 select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS\t\t\tfrom orv_procmon_req where NODE_ID = 17 and "
       "onoff = 1\n",
       [](CConfFetcher& c, Fixture&) { return c.GetProcessConf(); },
       [](const CAgentConf& a) { return a.IsProcMonModified(); },
       [](const CAgentConf& a) { return a.GetProcMonCount(); }},
      {"GetEventConf", "orv_event_req",
       "D901 select seq, E_NAME, E_TYPE, keyword, casecomp from orv_event_req where NODE_ID = 17\n",
       [](CConfFetcher& c, Fixture&) { return c.GetEventConf(); },
       [](const CAgentConf& a) { return a.IsEventModified(); },
       [](const CAgentConf& a) { return a.GetEventCount(); }},
      {"GetFileMonConf", "orv_filemon_req", "D901 select seq, FULL_FILE_PATH from orv_filemon_req where NODE_ID = 17\n",
       [](CConfFetcher& c, Fixture&) { return c.GetFileMonConf(); },
       [](const CAgentConf& a) { return a.IsFileMonModified(); },
       [](const CAgentConf& a) { return a.GetFileMonCount(); }},
      {"GetLogMonConf", "orv_logmon_req",
       "D901 select seq, full_file_path, keyword, is_down_a, `except`, casecomp, maynot \t\t\tfrom orv_logmon_req "
       "where NODE_ID = 17 ORDER BY BINARY full_file_path, is_down_a, keyword, seq\n",
       [](CConfFetcher& c, Fixture&) { return c.GetLogMonConf(); },
       [](const CAgentConf& a) { return a.IsLogMonModified(); },
       [](const CAgentConf& a) { return a.GetLogMonCount(); }},
  };
}

// Every row table holds one old rule before a fetch.
void PutOldRules(CAgentConf& conf) {
  // Gives each row table a count of 1, so a test can tell the old rule kept (count 1) from a
  // committed reply (count 0 or the rows received).
  ProcCntTable pc;
  pc.count = 1;
  conf.SetProcCntTable(pc);
  ProcMonTable pm;
  pm.count = 1;
  conf.SetProcMonTable(pm);
  EventTable ev;
  ev.count = 1;
  // A name that a fetch never produces, so the refusal cases can check that the very same old rule
  // survived.
  ev.m_EvName[0] = "old";
  conf.SetEventTable(ev);
  FileMonTable fm;
  fm.count = 1;
  conf.SetFileMonTable(fm);
  LogMonTable lm;
  lm.count = 1;
  conf.SetLogMonTable(lm);
}

// For each fetch, in both debug modes, a bare "CCCC" reply must succeed. Exactly one query goes
// out, the flag is raised, the row count drops from 1 to 0, and the general thresholds are left as
// they were.
TEST(ConfFetcher, EachFetchSendsItsQueryAndAnEmptyReplyEmptiesItsTable) {
  for (const FetchCase& c : Fetches()) {
    SCOPED_TRACE(c.name);
    for (int debug : {1, 0}) {
      Fixture f;
      f.conf.SetDebugMode(debug);
      PutOldRules(f.conf);
      // CPU threshold 77 is a marker: a value of 77 after the fetch proves the empty reply wrote
      // none of the general fields.
      GenThresholds g;
      g.m_ThshCpu = 77;
      f.conf.SetGenThresholds(g);
      f.manager.SetQueryReply(c.table, {"CCCC\n"});
      CConfFetcher fetcher(&f.conf, f.ctx);
      EXPECT_EQ(c.run(fetcher, f), 0);
      EXPECT_EQ(f.manager.LinesWithCode("D901"), std::vector<std::string>{c.query});
      EXPECT_EQ(c.flag(f.conf), 1);
      if (c.count(f.conf) != -1) {
        EXPECT_EQ(c.count(f.conf), 0);
      }
      EXPECT_EQ(f.conf.GetCpuThreshold(), 77);  // "CCCC" alone changes no value
      const std::string tag = std::string(c.name) + "()";
      if (debug) {
        // In debug mode exactly two lines are expected, the query sent and the terminator
        // received. With debug off, nothing is logged.
        EXPECT_EQ(f.Log(), (std::vector<std::string>{tag + " : SEND [" + Chop(c.query) + "]", tag + " : RECV [CCCC]"}));
      } else {
        EXPECT_TRUE(f.Log().empty());
      }
    }
  }
}

TEST(ConfFetcher, RulesAreCommittedOnlyWhenTheReplyEndsWithCCCC) {
  // Two event rows in the query's column order: seq, name, type, keyword, casecomp. The success
  // branch checks the second one field by field at index 1.
  const std::vector<std::string> rows = {"BBBB 4|Application|1|disk full|0\n", "BBBB 5|System|2|error|1\n"};
  // Each case appends its ending after the two rows. Mode sets how the fake manager behaves once
  // the lines are written: closing the connection, or staying silent.
  struct Case {
    const char* name;
    std::vector<std::string> ending;
    Mode mode;
    int result;
  } cases[] = {
      {"CCCC", {"CCCC\n"}, Mode::kNormal, 0},
      {"refusal", {"FFFF Table 'orv_event_req' doesn't exist\n", "CCCC\n"}, Mode::kNormal, 1},
      {"AAAA", {"AAAA\n"}, Mode::kNormal, 1},
      {"lower case", {"cccc\n"}, Mode::kNormal, 1},
      {"other code", {"ZZZZ\n"}, Mode::kNormal, 1},
      {"empty line", {"\n"}, Mode::kNormal, 1},
      {"end broken off", {"CCCC"}, Mode::kNormal, 1},
      {"rows, then silence", {}, Mode::kNormal, 1},
      {"closed without an answer", {}, Mode::kCloseAfterRead, 1},
      {"no answer", {}, Mode::kSilent, 1},
  };
  // Only the first case commits. A FFFF line fails the fetch even when CCCC follows it. So do a
  // lower-case "cccc", another code, an empty line and a "CCCC" with no newline, and so does a
  // reply that never reaches a terminator.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    PutOldRules(f.conf);
    std::vector<std::string> reply = rows;
    reply.insert(reply.end(), c.ending.begin(), c.ending.end());
    Reply r;
    r.lines = reply;
    r.mode = c.mode;
    // Scripted by command code rather than by table, so the same reply answers whatever event
    // query is sent.
    f.manager.SetScript("D901", r);
    CConfFetcher fetcher(&f.conf, f.ctx);
    EXPECT_EQ(fetcher.GetEventConf(), c.result);
    EventTable t = f.conf.GetEventTable();
    // On success the two rows replace the old rule, so the count is 2 rather than 3. On failure
    // the table still holds only the "old" rule and the flag stays 0.
    if (c.result == 0) {
      EXPECT_EQ(t.count, 2);
      EXPECT_EQ(f.conf.IsEventModified(), 1);
      EXPECT_EQ(t.m_EvSeq[1], 5);
      EXPECT_EQ(t.m_EvName[1], "System");
      EXPECT_EQ(t.m_EvType[1], 2);
      EXPECT_EQ(t.m_EvKeyword[1], "error");
      EXPECT_EQ(t.m_EvCaseComp[1], 1);
    } else {
      EXPECT_EQ(t.count, 1);
      EXPECT_EQ(t.m_EvName[0], "old");
      EXPECT_EQ(f.conf.IsEventModified(), 0);
    }
    // The rows read are logged in debug mode whatever the ending.
    EXPECT_EQ(test::CountOf(f.Log(), "GetEventConf() : RECV [BBBB 4|Application|1|disk full|0]"),
              c.mode == Mode::kNormal ? 1 : 0);
  }
}

// The port from UnusedPort has no listener. Both fetches return 1, raise no flag and log nothing,
// not even the SEND line.
TEST(ConfFetcher, UnreachableManagerSendsAndLogsNothing) {
  Fixture f;
  f.conf.SetManager("127.0.0.1", Central::UnusedPort());
  CConfFetcher fetcher(&f.conf, f.ctx);
  EXPECT_EQ(fetcher.GetGenConf(), 1);
  EXPECT_EQ(fetcher.GetLogMonConf(), 1);
  EXPECT_EQ(f.conf.IsCpuModified() + f.conf.IsLogMonModified(), 0);
  EXPECT_TRUE(f.Log().empty());
}

TEST(ConfFetcher, GeneralRowGoesToItsOwnFields) {
  Fixture f;
  // Turned on beforehand because none of the 30 general columns switches the log-file poller, so
  // the final expected value stays 1.
  f.conf.SetLogOn(1);
  // 30 columns; the periods in seconds; the last row counts.
  const std::string first = "BBBB 1|1|1|1|1|1|1|1|1|1|1|1|1|1|10|10|10|10|10|1|1|1|1|1|1|1|1|1|1|1\n";
  // The columns in order: seven real thresholds, seven counts (8 to 14), five periods in seconds
  // (5, 60, 120, 30, 65), four on-switches (0, 2, 0, 1) and seven states (24 to 30). This row
  // overwrites the first one.
  const std::string row =
      "BBBB 81.5|82.5|83.5|84.5|85.5|86.5|87.5|8|9|10|11|12|13|14|5|60|120|30|65|0|2|0|1|24|25|26|27|28|29|30\n";
  // The first row of 1s and 10s comes before the real row, so every expected value shows the later
  // row's column replacing the earlier one.
  f.manager.SetQueryReply("orv_gen_req", {first, row, "CCCC\n"});
  CConfFetcher fetcher(&f.conf, f.ctx);
  ASSERT_EQ(fetcher.GetGenConf(), 0);
  const CAgentConf& c = f.conf;
  struct Real {
    double got, want;
  } reals[] = {{c.GetMemThreshold(), 81.5},     {c.GetSwapThreshold(), 82.5},       {c.GetCpuThreshold(), 83.5},
               {c.GetRunqThreshold(), 84.5},    {c.GetScanrThreshold(), 85.5},      {c.GetBytesReadThreshold(), 86.5},
               {c.GetBytesWriteThreshold(), 87.5}};
  // Exact comparison works here because each x.5 value parses to an exactly representable double.
  for (const Real& r : reals) EXPECT_EQ(r.got, r.want);
  const std::vector<int> ints = {
      c.GetMemThresholdCount(), c.GetSwapThresholdCount(), c.GetCpuThresholdCount(), c.GetRunqThresholdCount(),
      c.GetScanrThresholdCount(), c.GetBytesReadThresholdCount(), c.GetBytesWriteThresholdCount(),
      // periods in ticks: 5 s is under a tick, 65 s is 6 ticks for both the
      // event-log and the log-file poller
      c.GetPollPeriod(), c.GetSendPeriod(), c.GetProcPeriod(), c.GetFilePeriod(), c.GetEvtPeriod(), c.GetLogPeriod(),
      c.IsProcOn(), c.IsFileOn(), c.IsEvtOn(), c.IsSysOn(),
      // states: CPU, MEM, SWAP, SCANR, RUNQ, BYTES_READ, BYTES_WRITE
      c.GetCpuFstatus(), c.GetMemFstatus(), c.GetSwapFstatus(), c.GetScanrFstatus(), c.GetRunqFstatus(),
      c.GetBytesReadFstatus(), c.GetBytesWriteFstatus(),
      // no column switches the log-file poller
      c.IsLogOn()};
  // Periods are stored in ten-second ticks, rounded down: 5 s gives 0, 60 s gives 6, 120 s gives
  // 12 and 30 s gives 3. The 65 s POLL_LOGMON column gives 6 for both the event and log periods,
  // and the POLL_LOGMON_ON column of 0 lands in IsEvtOn.
  EXPECT_EQ(ints, (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 0, 6, 12, 3, 6, 6, 0, 2, 0, 1, 24, 25, 26, 27, 28, 29,
                                    30, 1}));
  EXPECT_EQ(c.IsCpuModified() + c.IsDiskIoModified() + c.IsMemModified(), 3);
}

// Every entry whose id matches a row is updated, duplicates included, but only within the first N
// entries, where N is the poller's drive or adapter count. Rows with ids found nowhere are
// skipped.
TEST(ConfFetcher, FileSystemAndInterfaceRowsMatchByIdWithinThePollersCount) {
  Fixture f;
  for (const char* d : {"C", "D", "E"}) f.volumes.Add(d, "", 1024, 512);
  f.adapters.Add("eth0", 2);
  f.adapters.Add("eth1", 3);
  FsTable fs;
  // Two traces of this table: row 11 updates entries 0 and 2 to 90.5 with state 1. Row 14 matches
  // entry 3, but that entry lies beyond the three drives, so it keeps threshold 4 and state 0.
  fs.m_FsId = {11, 12, 11, 14};  // entry 3 lies beyond the poller's three drives
  fs.m_FsThshUtil = {1, 2, 3, 4};
  fs.m_FsFstatus = {0, 0, 0, 0};
  f.conf.SetFsTable(fs);
  IfTable it;
  it.m_IfId = {21, 22, 22};  // entry 2 lies beyond the poller's two interfaces
  f.conf.SetIfTable(it);
  // Row 99 matches no id and is expected to change nothing, yet the reply still succeeds.
  f.manager.SetQueryReply("orv_fs_res", {"BBBB 11|90.5|1\n", "BBBB 14|50|1\n", "BBBB 99|10|2\n", "CCCC\n"});
  f.manager.SetQueryReply(
      "orv_if_conf", {"BBBB 22|1000000|2.5|3.5|4.5|5.5|7|8|9|10|11|12|13|14\n", "BBBB 98|1|1|1|1|1|1|1|1|1|1|1|1|1\n",
                      "CCCC\n"});
  CDiskPoller disk(&f.conf, f.ctx, 1, f.counters, f.volumes);
  CIfPoller ifp(&f.conf, f.ctx, 1, f.adapters);
  CConfFetcher fetcher(&f.conf, f.ctx);
  ASSERT_EQ(fetcher.GetFileConf(&disk), 0);
  ASSERT_EQ(fetcher.GetIfConf(&ifp), 0);

  FsTable got = f.conf.GetFsTable();
  // The fetch never rewrites the id lists; it only fills the values at positions whose ids match.
  EXPECT_EQ(got.m_FsId, fs.m_FsId);
  // Only the first four slots are compared, since the table may hold more slots than the ids given
  // here.
  EXPECT_EQ(std::vector<double>(got.m_FsThshUtil.begin(), got.m_FsThshUtil.begin() + 4),
            (std::vector<double>{90.5, 2, 90.5, 4}));
  EXPECT_EQ(std::vector<int>(got.m_FsFstatus.begin(), got.m_FsFstatus.begin() + 4), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(f.conf.IsFsModified(), 1);

  IfTable ig = f.conf.GetIfTable();
  EXPECT_EQ(ig.m_IfId, it.m_IfId);
  // Entry 0 (id 21) gets no row, and entry 2 lies past the two adapters, so both speeds are
  // expected to stay 0.
  EXPECT_EQ(ig.m_IfSpeed[0], 0);
  EXPECT_EQ(ig.m_IfSpeed[2], 0);
  const std::vector<double> reals = {ig.m_IfSpeed[1], ig.m_IfThshPpsOut[1], ig.m_IfThshPpsIn[1],
                                     ig.m_IfThshBpsInUtil[1], ig.m_IfThshBpsOutUtil[1]};
  EXPECT_EQ(reals, (std::vector<double>{1000000, 2.5, 3.5, 4.5, 5.5}));
  // Row 22 fills the rest of its columns in order: the fault counts for bpsin, bpsout, ppsin and
  // ppsout (7 to 10), then the four states (11 to 14).
  const std::vector<int> ints = {ig.m_IfCountBpsInUtil[1],   ig.m_IfCountBpsOutUtil[1],   ig.m_IfCountPpsIn[1],
                                 ig.m_IfCountPpsOut[1],      ig.m_IfFstatusBpsInUtil[1], ig.m_IfFstatusBpsOutUtil[1],
                                 ig.m_IfFstatusPpsIn[1],     ig.m_IfFstatusPpsOut[1]};
  EXPECT_EQ(ints, (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(f.conf.IsIfModified(), 1);
}

// GetTemplateConf sends the general, file-system and interface queries in turn over one
// connection, and stops at the first reply that fails. In the expected values, once the general
// reply has committed all five flags are raised even if a later reply fails, while the failed
// table keeps its old values.
TEST(ConfFetcher, TemplateFetchAsksThreeTablesOverOneConnection) {
  const std::vector<FetchCase> fetches = Fetches();
  const std::string gen_row =
      "BBBB 81.5|82.5|83.5|84.5|85.5|86.5|87.5|8|9|10|11|12|13|14|5|60|120|30|65|0|2|0|1|24|25|26|27|28|29|30\n";
  const std::vector<std::string> gen_ok = {gen_row, "CCCC\n"}, fs_ok = {"BBBB 11|90.5|3\n", "CCCC\n"},
                                 if_ok = {"BBBB 22|1000|1|2|3|4|5|6|7|8|9|10|11|12\n", "CCCC\n"};
  struct Case {
    const char* what;
    std::vector<std::string> gen, fs, ifs;
    int result;
    // The count of queries expected: 1 when the general reply is refused, 2 when the file-system
    // reply is, and 3 otherwise.
    std::size_t queries;  // of the three, in order, on the one connection
    bool flags;           // general, file-system and interface flags raised
    double cpu, fs_util, if_speed;  // what the record holds afterwards
  } cases[] = {
      {"every reply ends with CCCC", gen_ok, fs_ok, if_ok, 0, 3, true, 83.5, 90.5, 1000},
      {"the general reply refused", {"FFFF denied\n"}, fs_ok, if_ok, 1, 1, false, 77, 1, 0},
      {"the file-system reply refused", gen_ok, {"FFFF denied\n"}, if_ok, 1, 2, true, 83.5, 1, 0},
      {"the interface reply breaks off", gen_ok, fs_ok, {"BBBB 22|5|1|1|1|1|1|1|1|1|1|1|1|1\n"}, 1, 3, true, 83.5,
       90.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.volumes.Add("C", "", 1024, 512);
    f.adapters.Add("eth0", 2);
    f.adapters.Add("eth1", 3);
    FsTable fs;
    // Slot 0 starts with id 11 and threshold 1, so an fs_util of 1 afterwards means the
    // file-system reply was not stored, and 90.5 means it was.
    fs.m_FsId[0] = 11;
    fs.m_FsThshUtil[0] = 1;
    f.conf.SetFsTable(fs);
    IfTable it;
    // Only id 22, at slot 1, has a row in the interface reply, so the speed at slot 1 tells
    // whether that reply was stored.
    it.m_IfId = {21, 22};
    f.conf.SetIfTable(it);
    GenThresholds g;
    g.m_ThshCpu = 77;
    f.conf.SetGenThresholds(g);
    f.manager.SetQueryReply("orv_gen_req", c.gen);
    f.manager.SetQueryReply("orv_fs_res", c.fs);
    f.manager.SetQueryReply("orv_if_conf", c.ifs);
    CDiskPoller disk(&f.conf, f.ctx, 1, f.counters, f.volumes);
    CIfPoller ifp(&f.conf, f.ctx, 1, f.adapters);
    CConfFetcher fetcher(&f.conf, f.ctx);
    EXPECT_EQ(fetcher.GetTemplateConf(&disk, &ifp), c.result);

    std::vector<std::string> want;
    // Relies on Fetches() listing general, file system and interface first: the expected wire
    // lines are that list cut to the case's count.
    for (std::size_t i = 0; i < c.queries; ++i) want.push_back(fetches[i].query);
    EXPECT_EQ(f.manager.LinesWithCode("D901"), want);
    // Waits up to 5000 ms for the fetch's connection to close, then requires that exactly one
    // connection was made for all the queries sent.
    ASSERT_TRUE(f.manager.WaitForClosed(1, 5000));
    EXPECT_EQ(f.manager.Connections().size(), 1u);
    const int raised = c.flags ? 1 : 0;
    EXPECT_EQ(f.conf.IsCpuModified(), raised);
    EXPECT_EQ(f.conf.IsDiskIoModified(), raised);
    EXPECT_EQ(f.conf.IsMemModified(), raised);
    EXPECT_EQ(f.conf.IsFsModified(), raised);
    EXPECT_EQ(f.conf.IsIfModified(), raised);
    EXPECT_EQ(f.conf.GetCpuThreshold(), c.cpu);
    EXPECT_EQ(f.conf.GetFsTable().m_FsThshUtil[0], c.fs_util);
    EXPECT_EQ(f.conf.GetIfTable().m_IfSpeed[1], c.if_speed);
    EXPECT_EQ(f.conf.GetIfTable().m_IfId[1], 22);
    if (c.result == 0) {
      // 6 comes from the 65 s POLL_LOGMON column of gen_row, at ten seconds per tick. The
      // file-system state of 3 comes from the third field of fs_ok's row.
      EXPECT_EQ(f.conf.GetEvtPeriod(), 6);
      EXPECT_EQ(f.conf.GetFsTable().m_FsFstatus[0], 3);
      // Every SEND and RECV line carries the GetTemplateConf() tag rather than the tag of the
      // individual fetch.
      EXPECT_TRUE(test::ContainsInOrder(
          f.Log(), {"GetTemplateConf() : SEND [" + Chop(fetches[0].query) + "]", "GetTemplateConf() : RECV [CCCC]",
                    "GetTemplateConf() : SEND [" + Chop(fetches[1].query) + "]", "GetTemplateConf() : RECV [CCCC]",
                    "GetTemplateConf() : SEND [" + Chop(fetches[2].query) + "]", "GetTemplateConf() : RECV [CCCC]"}));
    }
  }

  // An unreachable manager: nothing sent, raised or logged.
  Fixture f;
  // With the manager unreachable the call is made with null pollers and is still expected to fail
  // with 1, leaving no flag set and nothing logged.
  f.Unreachable();
  CConfFetcher fetcher(&f.conf, f.ctx);
  EXPECT_EQ(fetcher.GetTemplateConf(nullptr, nullptr), 1);
  EXPECT_EQ(f.conf.IsCpuModified() + f.conf.IsFsModified() + f.conf.IsIfModified(), 0);
  EXPECT_TRUE(f.Log().empty());
}

TEST(ConfFetcher, ProcessRows) {
  Fixture f;
  // The columns are id, proc id, name, path, flag, onoff and state. Row 2 has onoff 0, even though
  // the query already asks for onoff = 1.
  f.manager.SetQueryReply("orv_procmon_req", {"BBBB 1|0|sshd|/usr/sbin/sshd|1|1|3\n", "BBBB 2|0|cron||1|0|0\n",
                                              "BBBB 3|44|init|/sbin/init|0|1|2\n", "CCCC\n"});
  // The columns are id, name, args, the threshold on the process count (10), state (1), count (3)
  // and minimum (2).
  f.manager.SetQueryReply("orv_proccnt_req", {"BBBB 9|web|httpd|10|1|3|2\n", "CCCC\n"});
  CConfFetcher fetcher(&f.conf, f.ctx);
  ASSERT_EQ(fetcher.GetProcessConf(), 0);
  ASSERT_EQ(fetcher.GetProcCntConf(), 0);

  // A rule switched off is neither stored nor counted; state 3 is stored as 1.
  ProcMonTable pm = f.conf.GetProcMonTable();
  // The switched-off rule leaves no gap: rule 3 moves up to index 1.
  ASSERT_EQ(pm.count, 2);
  EXPECT_EQ(pm.m_PmId[0], 1);
  EXPECT_EQ(pm.m_PmProcName[0], "sshd");
  EXPECT_EQ(pm.m_PmProcPath[0], "/usr/sbin/sshd");
  EXPECT_EQ(pm.m_PmFlag[0], 1);
  EXPECT_EQ(pm.m_PmFstatus[0], 1);
  EXPECT_EQ(pm.m_PmId[1], 3);
  EXPECT_EQ(pm.m_PmProcId[1], 44);
  EXPECT_EQ(pm.m_PmFstatus[1], 2);

  ProcCntTable pc = f.conf.GetProcCntTable();
  ASSERT_EQ(pc.count, 1);
  EXPECT_EQ(pc.m_PcId[0], 9);
  EXPECT_EQ(pc.m_PcName[0], "web");
  EXPECT_EQ(pc.m_PcProcArgs[0], "httpd");
  EXPECT_EQ(pc.m_PcThshNproc[0], 10);
  EXPECT_EQ(pc.m_PcFstatus[0], 1);
  EXPECT_EQ(pc.m_PcThshNprocCount[0], 3);
  EXPECT_EQ(pc.m_PcThshNprocMin[0], 2);
}

// The fake serves the stored rows through the query's ORDER BY BINARY. In byte order "/var/log/A"
// sorts before "/var/log/a", and within a file rows are ordered by is_down_a, then keyword, then
// seq.
TEST(ConfFetcher, LogRulesFromTheManagersTableWithSameFileMarks) {
  Fixture f;
  // The columns are named as in the query. The query backquotes `except`, while here it is a plain
  // column name.
  central::Table t{{"seq", "full_file_path", "keyword", "is_down_a", "except", "casecomp", "maynot"}, {}};
  // Stored out of order: the query's order groups the rules of one file.
  t.rows = {{"3", "/var/log/b", "panic", "0", "", "0", "0"},   {"1", "/var/log/a", "error", "0", "debug", "1", "0"},
            {"4", "/var/log/A", "fail", "0", "", "0", "0"},    {"2", "/var/log/a", "warn", "0", "", "0", "1"},
            {"5", "/var/log/c", "x", "0", "", "0", "0"},       {"6", "/var/log/c", "y", "1", "", "0", "0"}};
  f.manager.PutTable("orv_logmon_req", t);
  CConfFetcher fetcher(&f.conf, f.ctx);
  ASSERT_EQ(fetcher.GetLogMonConf(), 0);
  LogMonTable lm = f.conf.GetLogMonTable();
  // Tracing "/var/log/a": keyword "error" (seq 1) sorts before "warn" (seq 2), so seq 1 sits at
  // index 1 and seq 2, whose maynot is 1, at index 2.
  ASSERT_EQ(lm.count, 6);
  std::vector<std::string> paths(lm.m_LmPath.begin(), lm.m_LmPath.begin() + 6);
  EXPECT_EQ(paths, (std::vector<std::string>{"/var/log/A", "/var/log/a", "/var/log/a", "/var/log/b", "/var/log/c",
                                             "/var/log/c"}));
  // Same path and is_down_a join; a different letter case or is_down_a does not.
  EXPECT_EQ(std::vector<int>(lm.m_LmSameFile.begin(), lm.m_LmSameFile.begin() + 6),
            (std::vector<int>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(lm.m_LmSeq[1], 1);
  EXPECT_EQ(lm.m_LmKeyword[1], "error");
  EXPECT_EQ(lm.m_LmExcept[1], "debug");
  EXPECT_EQ(lm.m_LmCaseComp[1], 1);
  EXPECT_EQ(lm.m_LmMayNot[2], 1);
  EXPECT_EQ(lm.m_LmIsDownA[5], 1);
  EXPECT_EQ(f.conf.IsLogMonModified(), 1);
}

// A reply carrying 20 rows more than a table holds still succeeds. Every row is read through to
// CCCC, but the count stops at the table's capacity.
TEST(ConfFetcher, RowsBeyondATablesCapacityAreReadButNotStored) {
  struct Case {
    const char* table;
    const char* row;
    int capacity;
    std::function<int(CConfFetcher&)> run;
    std::function<int(const CAgentConf&)> count;
  } cases[] = {
      {"orv_procmon_req", "BBBB 1|0|p|p|1|1|0\n", kMaxProcMon, [](CConfFetcher& c) { return c.GetProcessConf(); },
       [](const CAgentConf& a) { return a.GetProcMonCount(); }},
      {"orv_proccnt_req", "BBBB 1|a|p|1|0|1|0\n", kMaxProcCnt, [](CConfFetcher& c) { return c.GetProcCntConf(); },
       [](const CAgentConf& a) { return a.GetProcCntCount(); }},
      {"orv_event_req", "BBBB 1|System|1|k|0\n", kMaxEvent, [](CConfFetcher& c) { return c.GetEventConf(); },
       [](const CAgentConf& a) { return a.GetEventCount(); }},
      {"orv_filemon_req", "BBBB 1|/f\n", kMaxFileMon, [](CConfFetcher& c) { return c.GetFileMonConf(); },
       [](const CAgentConf& a) { return a.GetFileMonCount(); }},
      {"orv_logmon_req", "BBBB 1|/f|k|0||0|0\n", kMaxLogMon, [](CConfFetcher& c) { return c.GetLogMonConf(); },
       [](const CAgentConf& a) { return a.GetLogMonCount(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Fixture f;
    // With debug off, none of the many rows is written to the log.
    f.conf.SetDebugMode(0);
    std::vector<std::string> reply(static_cast<std::size_t>(c.capacity) + 20, c.row);
    reply.push_back("CCCC\n");
    f.manager.SetQueryReply(c.table, reply);
    CConfFetcher fetcher(&f.conf, f.ctx);
    EXPECT_EQ(c.run(fetcher), 0);
    EXPECT_EQ(c.count(f.conf), c.capacity);
  }
}

// Up to kMaxReplyRows rows followed by CCCC succeed, and the count is capped at kMaxFileMon. One
// row more fails the fetch even though CCCC follows, and then nothing is stored and no flag is
// raised.
TEST(ConfFetcher, AReplyThatNeverEndsFails) {
  for (int rows : {CConfFetcher::kMaxReplyRows, CConfFetcher::kMaxReplyRows + 1}) {
    SCOPED_TRACE(rows);
    Fixture f;
    f.conf.SetDebugMode(0);
    std::vector<std::string> reply(static_cast<std::size_t>(rows), "BBBB 1\n");
    reply.push_back("CCCC\n");
    f.manager.SetQueryReply("orv_filemon_req", reply);
    CConfFetcher fetcher(&f.conf, f.ctx);
    const bool ends = rows <= CConfFetcher::kMaxReplyRows;
    EXPECT_EQ(fetcher.GetFileMonConf(), ends ? 0 : 1);
    // The count is 0 on failure because this fixture was given no old rules.
    EXPECT_EQ(f.conf.GetFileMonCount(), ends ? kMaxFileMon : 0);
    EXPECT_EQ(f.conf.IsFileMonModified(), ends ? 1 : 0);
  }
}

// Every fetch against every way the manager can fail it: only a reply that
// arrives whole (however slowly) counts; any other leaves the rules and
// flags as they were, and no fault holds the fetch past its time-out.
TEST(ConfFetcher, FaultMatrix) {
  using central::Fault;
  // Runs every fetch against every fault cell. Only a trickled reply that stays within its gaps
  // commits; every other fault returns 1, leaves the flag down, and must finish within the
  // time-out plus slack.
  for (const FetchCase& c : Fetches()) {
    for (const auto& cell : central::FaultCells()) {
      SCOPED_TRACE(std::string(c.name) + ": " + cell.name);
      Fixture f;
      PutOldRules(f.conf);
      // A row first, so that a cut first line is a row and not the end.
      f.manager.SetQueryReply(c.table, {"BBBB 1|x\n", "CCCC\n"});
      // Installs the fault on code D901, scaled to the fixture's receive time-out before that
      // time-out is raised below.
      central::ApplyFault(f.manager, "D901", cell.fault, f.ctx.timing.recv_timeout_ms);
      const bool whole = cell.fault == Fault::kTrickleWithin;
      // The trickle's gaps stay a twentieth of the time-out above; the client
      // waits five times that time-out per receive, so a scheduling stall of
      // a loaded host cannot pass for a peer that went quiet.
      if (whole) f.ctx.timing.recv_timeout_ms *= 5;
      test::Stopwatch watch;
      CConfFetcher fetcher(&f.conf, f.ctx);
      EXPECT_EQ(c.run(fetcher, f), whole ? 0 : 1);
      // For the trickle, the bound also allows 256 of its gaps on top of the time-out and the
      // slack.
      std::int64_t bound = f.ctx.timing.recv_timeout_ms + test::kFaultSlackMs;
      if (whole) bound += 256 * central::TrickleGapMs(cell.fault, f.ctx.timing.recv_timeout_ms);
      EXPECT_LE(watch.ElapsedMs(), bound);
      EXPECT_EQ(c.flag(f.conf), whole ? 1 : 0);
      // A broken reply leaves the old rule in place.
      if (!whole && c.count(f.conf) != -1) {
        EXPECT_EQ(c.count(f.conf), 1);
      }
      // A refused connection leaves the log empty. Every other fault is expected to have let
      // exactly one query reach the manager.
      if (cell.fault == Fault::kRefuse) {
        EXPECT_TRUE(f.Log().empty());
      } else {
        EXPECT_EQ(f.manager.LinesWithCode("D901").size(), 1u);
      }
    }
  }
}

// SplitFields splits on '|' and returns the field count, strips a trailing "\n" or "\r\n", and
// keeps empty fields in place. Fields() always has kFieldSlots entries, and every slot past the
// count is empty.
TEST(ConfFetcher, SplitFieldsKeepsPositionsAndBoundsTheSlots) {
  CAgentConf conf;
  // A default record and a context for the folder "." are enough, since splitting never contacts
  // the manager.
  CConfFetcher fetcher(&conf, AgentContext::ForFolder("."));
  std::string wide;
  // Builds a row of 32 fields. The expectation is a count of 30, with slot 29 holding "30", so
  // fields past the slots are dropped.
  for (int i = 1; i <= 32; ++i) wide += std::to_string(i) + (i < 32 ? "|" : "\n");
  struct Case {
    std::string body;
    int count;
    std::vector<std::pair<int, std::string>> at;
  } cases[] = {
      {"a||c\n", 3, {{0, "a"}, {1, ""}, {2, "c"}, {3, ""}}},
      {"|x|\r\n", 3, {{0, ""}, {1, "x"}, {2, ""}}},
      {wide, 30, {{29, "30"}}},
      {"z\n", 1, {{0, "z"}, {1, ""}, {29, ""}}},  // nothing left over from the row before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(fetcher.SplitFields(c.body), c.count);
    // Checked for each case, including the one-field row that follows the wide row, whose slots 1
    // to 29 must be cleared again.
    ASSERT_EQ(fetcher.Fields().size(), CConfFetcher::kFieldSlots);
    for (const auto& [i, want] : c.at) EXPECT_EQ(fetcher.Fields()[static_cast<std::size_t>(i)], want);
  }
}

}  // namespace
}  // namespace orv
