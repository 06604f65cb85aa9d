#include "agent/monitors/process_poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/line.h"
#include "fakes/source_tree.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/processes.h"
#ifndef _WIN32
#include <unistd.h>

#include "platform/procfs.h"
#else
#include <windows.h>
#endif

namespace orv {
namespace {

using platform::ProcessEntry;
using platform::ProcessTimes;

// The host's processes as a test scripts them.
class ScriptedProcesses : public platform::ProcessSource {
 public:
  bool Snapshot(std::vector<ProcessEntry>* out) override {
    ++snapshots;
    if (fail) {
      out->clear();
      return false;
    }
    *out = procs;
    if (times_in_walk) {
      // As on Linux: the walk itself brings the times it could read.
      for (ProcessEntry& e : *out) {
        auto it = times.find(e.pid);
        e.has_times = it != times.end();
        if (e.has_times) e.times = it->second;
      }
    }
    return true;
  }
  bool Times(std::uint32_t pid, ProcessTimes* out) override {
    ++times_calls;
    auto it = times.find(pid);
    if (it == times.end()) return false;
    *out = it->second;
    return true;
  }
  // As on Windows: every process's times in one call, when bulk_times.
  bool AllTimes(std::vector<platform::ProcessTimesOf>* out) override {
    out->clear();
    if (!bulk_times) return false;
    ++bulk_calls;
    for (const auto& [pid, t] : times) out->push_back({pid, t});
    std::reverse(out->begin(), out->end());  // no order is promised
    return true;
  }
  void Set(std::initializer_list<std::pair<std::uint32_t, const char*>> list) {
    procs.clear();
    for (auto& p : list) procs.push_back(ProcessEntry{p.first, p.second});
  }

  std::vector<ProcessEntry> procs;
  std::map<std::uint32_t, ProcessTimes> times;
  bool fail = false;
  bool times_in_walk = false;
  bool bulk_times = false;
  int snapshots = 0;
  int times_calls = 0;
  int bulk_calls = 0;
};

struct PmRule {
  int id, flag, proc_id;
  const char* name;
  int fstatus = 0;
};

struct PcRule {
  int id;
  const char* proc_args;
  int min, max, retry;
  int fstatus = 0;
};

class ProcessPollerTest : public ::testing::Test {
 protected:
  ProcessPollerTest() {
    clock_.now = test::FakeClock::At(2024, 5, 6);
    // No manager: stamps fail fast unless a test starts a listener.
    conf_.SetManager("127.0.0.1", 1);
    conf_.SetProcMonModified(0);
    conf_.SetProcCntModified(0);
  }

  void SetProcMon(std::initializer_list<PmRule> rules) {
    ProcMonTable t;
    for (const PmRule& r : rules) {
      std::size_t i = static_cast<std::size_t>(t.count++);
      t.m_PmId[i] = r.id;
      t.m_PmFlag[i] = r.flag;
      t.m_PmProcId[i] = r.proc_id;
      t.m_PmProcName[i] = r.name;
      t.m_PmProcPath[i] = std::string("/opt/") + r.name;
      t.m_PmFstatus[i] = r.fstatus;
    }
    conf_.SetProcMonTable(t);
    conf_.SetProcMonModified(1);
  }

  void SetProcCnt(std::initializer_list<PcRule> rules) {
    ProcCntTable t;
    for (const PcRule& r : rules) {
      std::size_t i = static_cast<std::size_t>(t.count++);
      t.m_PcId[i] = r.id;
      t.m_PcProcArgs[i] = r.proc_args;
      t.m_PcName[i] = std::string("alias-") + r.proc_args;
      t.m_PcThshNprocMin[i] = r.min;
      t.m_PcThshNproc[i] = r.max;
      t.m_PcThshNprocCount[i] = r.retry;
      t.m_PcFstatus[i] = r.fstatus;
    }
    conf_.SetProcCntTable(t);
    conf_.SetProcCntModified(1);
  }

  // One scheduler process pass: poll, then mark the slots polled.
  void Pass() {
    poller_.UpdateData(&conf_);
    poller_.MarkPolled(1);
  }

  int PmState(int i) const { return poller_.ProcMonSlots()[static_cast<std::size_t>(i)].state; }
  int PcState(int i) const { return poller_.ProcCntSlots()[static_cast<std::size_t>(i)].state; }

  std::vector<std::string> LogLines() const {
    std::ifstream in(CAgentLog::DailyFileName(dir_.path(), 5, 6), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "[YYYY-MM-DD HH:MM:SS] " precedes each message.
      lines.push_back(line.size() > 22 ? line.substr(22) : line);
    }
    return lines;
  }

  bool Logged(const std::string& message) const {
    auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  static AgentContext MakeContext(const std::string& folder, platform::Clock* clock) {
    AgentContext ctx = AgentContext::ForFolder(folder);
    ctx.log_folder = folder;
    ctx.clock = clock;
    return ctx;
  }

  test::TempDir dir_;
  test::FakeClock clock_;
  AgentContext ctx_ = MakeContext(dir_.path(), &clock_);
  CAgentConf conf_;
  ScriptedProcesses procs_;
  CProcessPoller poller_{ctx_, 0, procs_};
};

TEST(ProcessName, CutsAtTheFirstDotAndBlanksLineBreakers) {
  const std::pair<const char*, std::string> cases[] = {
      {"svchost.exe", "svchost"}, {"notepad2.exe", "notepad2"}, {"python3.11", "python3"},
      {"noext", "noext"},         {"..hidden.bin", "hidden"},   {"...", ""},
      {"a|b\nc\rd.exe", "a b c d"},
  };
  for (const auto& [exe, name] : cases) EXPECT_EQ(CProcessPoller::ProcessName(exe), name) << exe;
}

TEST_F(ProcessPollerTest, MatchesByExactNameOrByIdOnly) {
  struct Case {
    std::vector<ProcessEntry> procs;
    PmRule rule;
    int state;  // after the first poll: 0 found, 3 missing
  } cases[] = {
      {{{10, "notepad.exe"}}, {1, 1, 0, "notepad"}, 0},
      {{{10, "Notepad.exe"}}, {1, 1, 0, "notepad"}, 3},
      {{{10, "notepad2.exe"}}, {1, 1, 0, "notepad"}, 3},
      {{{10, "notepad"}}, {1, 1, 0, "notepad"}, 0},
      {{{10, "notepad.exe"}}, {1, 2, 0, "notepad"}, 9},  // first pass: baseline, "changed"
      {{{42, "anything.exe"}}, {1, 0, 42, "notepad"}, 0},
      {{{10, "notepad.exe"}}, {1, 0, 42, "notepad"}, 3},
      {{{10, "notepad.exe"}}, {1, 5, 10, "notepad"}, 3},  // an unknown FLAG never matches
  };
  for (const Case& c : cases) {
    ScriptedProcesses procs;
    procs.procs = c.procs;
    CProcessPoller poller(ctx_, 0, procs);
    ProcMonTable t;
    t.count = 1;
    t.m_PmId[0] = c.rule.id;
    t.m_PmFlag[0] = c.rule.flag;
    t.m_PmProcId[0] = c.rule.proc_id;
    t.m_PmProcName[0] = c.rule.name;
    conf_.SetProcMonTable(t);
    conf_.SetProcMonModified(1);
    poller.UpdateData(&conf_);
    EXPECT_EQ(poller.ProcMonSlots()[0].state, c.state)
        << c.procs[0].exe_name << " flag " << c.rule.flag << " rule " << c.rule.name;
    EXPECT_EQ(conf_.IsProcMonModified(), 0);
  }
}

TEST_F(ProcessPollerTest, AbsenceAlarmsAtFirstEleventhAndTwentyFirstPollThenOneUp) {
  procs_.Set({{1, "init"}});
  SetProcMon({{5, 1, 0, "app"}, {6, 1, 0, "other", 1}});
  std::vector<int> states;
  for (int poll = 1; poll <= 25; ++poll) {
    Pass();
    states.push_back(PmState(0));
    if (poll == 1) {
      EXPECT_EQ(PmState(1), 3) << "a rule that starts missing alarms at once";
    }
  }
  for (int poll = 1; poll <= 25; ++poll) {
    int expected = (poll == 1 || poll == 11 || poll == 21) ? 3 : 1;
    EXPECT_EQ(states[static_cast<std::size_t>(poll - 1)], expected) << "poll " << poll;
  }
  procs_.Set({{1, "init"}, {77, "app.exe"}});
  Pass();
  EXPECT_EQ(PmState(0), 2);
  EXPECT_EQ(poller_.ProcMonSlots()[0].miss, 0);
  Pass();
  EXPECT_EQ(PmState(0), 0);
}

TEST_F(ProcessPollerTest, IdSetChangesGiveTheChangedTextAndOrderDoesNot) {
  procs_.Set({{100, "app.exe"}});
  SetProcMon({{9, 2, 0, "app"}});
  poller_.UpdateData(&conf_);
  const ProcMonSlot& s = poller_.ProcMonSlots()[0];
  EXPECT_EQ(s.state, 9);
  EXPECT_EQ(s.polled, 0) << "the first pass only sets the baseline; the sender skips it";
  EXPECT_EQ(s.changed, "app : COUNT( 0 -> 1 ) PID( null -> 100 )");
  poller_.MarkPolled(1);

  Pass();
  EXPECT_EQ(s.state, 0);
  procs_.Set({{204, "app.exe"}, {3, "x.exe"}, {100, "app.exe"}});
  Pass();
  EXPECT_EQ(s.state, 9);
  EXPECT_EQ(s.changed, "app : COUNT( 1 -> 2 ) PID( 100 -> 100 204 )");
  EXPECT_EQ(s.prev_ids, (std::vector<std::uint32_t>{100, 204}));
  procs_.Set({{100, "app.exe"}, {204, "app.exe"}});
  Pass();
  EXPECT_EQ(s.state, 0) << "another snapshot order is no change";
  EXPECT_EQ(s.changed, "app : COUNT( 1 -> 2 ) PID( 100 -> 100 204 )") << "the text stays until the next change";

  // More than 50 instances: the whole set is kept, so the same set in
  // another order is no change and one more id is.
  procs_.procs.clear();
  for (std::uint32_t pid = 1000; pid < 1060; ++pid) procs_.procs.push_back({pid, "app.exe"});
  Pass();
  EXPECT_EQ(s.state, 9);
  std::reverse(procs_.procs.begin(), procs_.procs.end());
  Pass();
  EXPECT_EQ(s.state, 0);
  procs_.procs.push_back({2000, "app.exe"});
  Pass();
  EXPECT_EQ(s.state, 9);
  EXPECT_EQ(s.prev_ids.size(), 61u);

  // A reload that keeps the rule (at another position) keeps its baseline.
  SetProcMon({{1, 1, 0, "zzz"}, {9, 2, 0, "app"}});
  Pass();
  EXPECT_EQ(PmState(1), 0);
  EXPECT_EQ(PmState(0), 3);
}

TEST_F(ProcessPollerTest, ChangedTextDropsTheIdListsThatDoNotFit) {
  std::vector<std::uint32_t> prev(100), cur(100);
  for (std::uint32_t i = 0; i < 100; ++i) {
    prev[i] = 100000 + i;  // "100000 " is 7 characters: 700 per list
    cur[i] = 200000 + i;
  }
  std::string new_list;
  for (std::uint32_t id : cur) new_list += std::to_string(id) + " ";
  std::string short_name(10, 'a');
  EXPECT_EQ(CProcessPoller::ChangedText(short_name, prev, cur),
            short_name + " : COUNT( 100 -> 100 ) PID( -> " + new_list + ")")
      << "both lists do not fit, the new one does";
  std::string long_name(400, 'n');
  EXPECT_EQ(CProcessPoller::ChangedText(long_name, prev, cur), long_name + " : COUNT( 100 -> 100 )");
  // Exactly at the bound: T + O + N + 11 must stay below 1024.
  std::vector<std::uint32_t> one{7}, two{8};  // "7 " and "8 "
  std::string edge(1024 - 11 - 4 - std::string(" : COUNT( 1 -> 1 )").size(), 'e');
  EXPECT_EQ(CProcessPoller::ChangedText(edge, one, two), edge + " : COUNT( 1 -> 1 ) PID( -> 8 )");
  edge.pop_back();
  EXPECT_EQ(CProcessPoller::ChangedText(edge, one, two), edge + " : COUNT( 1 -> 1 ) PID( 7 -> 8 )");
}

TEST_F(ProcessPollerTest, CountRangesAndRetrySpacing) {
  procs_.Set({{1, "init"}});
  SetProcCnt({{3, "app", 1, 1, 3}, {4, "init", 0, 0, 0}, {5, "init", 1, 5, 2}});
  std::vector<int> states, zero_base;
  for (int poll = 1; poll <= 13; ++poll) {
    Pass();
    states.push_back(PcState(0));
    zero_base.push_back(PcState(1));
    EXPECT_EQ(PcState(2), 0);
    EXPECT_EQ(poller_.ProcCntSlots()[2].count, 1.0);
  }
  EXPECT_EQ(states, (std::vector<int>{1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}));
  EXPECT_EQ(zero_base, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 1, 1, 1}))
      << "with a retry base of 0 the first alarm comes at the 10th poll (count 1 above 0-0)";
  procs_.Set({{1, "init"}, {50, "app.exe"}});
  Pass();
  EXPECT_EQ(PcState(0), 2);
  EXPECT_EQ(poller_.ProcCntSlots()[0].count, 1.0);
  Pass();
  EXPECT_EQ(PcState(0), 0);
  procs_.Set({{1, "init"}, {50, "app.exe"}, {51, "app.exe"}});
  Pass();
  EXPECT_EQ(PcState(0), 1) << "above the range counts as out of range";
}

TEST_F(ProcessPollerTest, TopThreeRankTheIncreaseOfProcessesSeenInBothReadings) {
  procs_.Set({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}});
  for (std::uint32_t pid = 1; pid <= 5; ++pid) procs_.times[pid] = {1000, 1000};
  ASSERT_TRUE(poller_.ScanProcesses(1));
  EXPECT_EQ(poller_.GetProcessCount(), 6);
  // Increases: a 50, b 80 (kernel), c 80 (user), d 0, e 30; f's times were
  // unreadable at the scan and g is new: neither counts.
  clock_.mono_ms += 10000;
  procs_.times[1] = {1050, 1000};
  procs_.times[2] = {1080, 1000};
  procs_.times[3] = {1000, 1080};
  procs_.times[5] = {1030, 1000};
  procs_.times[6] = {900000, 0};
  procs_.times[7] = {900000, 0};
  procs_.procs.push_back({7, "g"});
  ASSERT_TRUE(poller_.ScanProcesses(1));
  const int snapshots = procs_.snapshots;
  int first = 0, second = 0, third = 0;
  poller_.GetTopCpuProcesses(&first, &second, &third);
  EXPECT_EQ(procs_.snapshots, snapshots) << "ranking walks nothing itself";
  EXPECT_EQ(first, 1) << "b, met before c at the same value";
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 0);
  ASSERT_GE(poller_.Processes().size(), 2u);
  EXPECT_EQ(poller_.Processes()[1].cpu_time_ms, 80);
  EXPECT_EQ(poller_.Processes()[1].name, "b");

  // Fewer than three busy processes leave places empty.
  clock_.mono_ms += 10000;
  procs_.Set({{1, "a"}, {2, "b"}});
  procs_.times[2] = {2000, 1000};
  ASSERT_TRUE(poller_.ScanProcesses(1));
  poller_.GetTopCpuProcesses(&first, &second, &third);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, -1);
  EXPECT_EQ(third, -1);
}

TEST_F(ProcessPollerTest, TopThreeMeasureTheLastTickNotTheLastMilliseconds) {
  // The scheduler's process pass runs a few milliseconds before the alarm's
  // walk; measured against it, "busy" would mean "ran in those
  // milliseconds". The alarm measures against the walk of half a tick or
  // more before.
  struct Walk {
    std::uint32_t at_ms;
    bool pass;  // the scheduler's process pass, else the alarm's scan
    std::map<std::uint32_t, ProcessTimes> times;
  };
  struct Case {
    const char* what;
    bool times_in_walk;  // Linux: the pass reads times too
    std::vector<Walk> walks;
    std::vector<int> places;  // process ids in rank order, -1 for empty
  };
  const ProcessTimes zero{0, 0, 7};
  const std::vector<Case> cases = {
      {"a process that ran for the last ten seconds and idled for the last milliseconds ranks first",
       true,
       {{0, false, {{10, zero}, {11, zero}}},
        {10000, true, {{10, {4000, 5000, 7}}, {11, {0, 100, 7}}}},
        {10030, false, {{10, {4000, 5000, 7}}, {11, {0, 130, 7}}}}},
       {10, 11, -1}},
      {"the same where the pass reads no times",
       false,
       {{0, false, {{10, zero}, {11, zero}}},
        {10000, true, {{10, {4000, 5000, 7}}, {11, {0, 100, 7}}}},
        {10030, false, {{10, {4000, 5000, 7}}, {11, {0, 130, 7}}}}},
       {10, 11, -1}},
      {"processes started after the earlier walk, or ids reused since, do not rank",
       true,
       {{0, false, {{10, zero}, {12, zero}}},
        {10000, true, {{10, {0, 10, 7}}, {12, {0, 10, 7}}, {13, {0, 10, 9}}}},
        {10030, false, {{10, {0, 20, 7}}, {12, {500, 0, 8}}, {13, {900, 0, 9}}, {14, {900, 0, 9}}}}},
       {10, -1, -1}},
      {"alarms ten seconds apart measure from one to the next",
       true,
       {{0, false, {{10, zero}, {11, zero}}},
        {30, false, {{10, {900, 0, 7}}, {11, zero}}},
        {10000, true, {{10, {900, 0, 7}}, {11, {0, 300, 7}}}},
        {10030, false, {{10, {900, 0, 7}}, {11, {0, 300, 7}}}}},
       {11, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeClock clock;
    ScriptedProcesses procs;
    procs.times_in_walk = c.times_in_walk;
    CProcessPoller poller(MakeContext(dir_.path(), &clock), 0, procs);
    SetProcCnt({{1, "p", 0, 100, 0}});
    for (const Walk& w : c.walks) {
      clock.mono_ms = test::FakeClock::kMonoStartMs + 50000 + w.at_ms;
      procs.procs.clear();
      for (const auto& [pid, t] : w.times) procs.procs.push_back({pid, "p"});
      procs.times = w.times;
      if (w.pass) {
        poller.UpdateData(&conf_);
      } else {
        ASSERT_TRUE(poller.ScanProcesses(1));
      }
    }
    int place[3];
    poller.GetTopCpuProcesses(&place[0], &place[1], &place[2]);
    std::vector<int> ids;
    for (int p : place) ids.push_back(p < 0 ? -1 : static_cast<int>(poller.Processes()[static_cast<std::size_t>(p)].pid));
    EXPECT_EQ(ids, c.places);
  }
}

TEST_F(ProcessPollerTest, AMeasureKeptAboveTheThresholdRanksTheLastTickNotTheQuietSpell) {
  // Process 10 was busy during a quiet spell (an hour, or a month in which
  // the processor stayed below its threshold and no measure was taken),
  // process 11 only in the last tick. The alarm's walk ranks the time since
  // the measure kept a tick before it, whether the host reads times with the
  // walk (Linux), in one call for all (Windows) or process by process;
  // without process rules either way. The month starts near the end of the
  // 32-bit millisecond clock, which wraps during it.
  enum Mode { kInWalk, kBulk, kEach };
  struct Spell {
    const char* what;
    std::uint32_t start_ms, quiet_ms;
  };
  const Spell spells[] = {{"an hour", test::FakeClock::kMonoStartMs + 1000, 3600u * 1000u}, {"thirty days", 0xF0000000u, 30u * 86400u * 1000u}};
  for (const Spell& spell : spells) {
    for (Mode mode : {kInWalk, kBulk, kEach}) {
      SCOPED_TRACE(spell.what);
      SCOPED_TRACE(mode);
      test::FakeClock clock;
      ScriptedProcesses procs;
      procs.times_in_walk = mode == kInWalk;
      procs.bulk_times = mode == kBulk;
      CProcessPoller poller(MakeContext(dir_.path(), &clock), 0, procs);
      procs.Set({{10, "old"}, {11, "new"}, {12, "idle"}});
      procs.times = {{10, {0, 0, 7}}, {11, {0, 0, 7}}, {12, {0, 0, 7}}};
      clock.mono_ms = spell.start_ms;
      ASSERT_TRUE(poller.ScanProcesses(0));  // the start-up scan

      clock.mono_ms += spell.quiet_ms - 10000;
      procs.times[10] = {50000, 0, 7};
      const int bulk_calls = procs.bulk_calls, snapshots_before = procs.snapshots;
      ASSERT_TRUE(poller.KeepTimesMeasure());
      EXPECT_EQ(procs.snapshots + procs.bulk_calls, snapshots_before + bulk_calls + 1) << "the kept measure is renewed";
      const int snapshots = procs.snapshots, times_calls = procs.times_calls;
      clock.mono_ms += 4000;
      ASSERT_TRUE(poller.KeepTimesMeasure()) << "a measure less than half a tick old stands";
      EXPECT_EQ(procs.snapshots, snapshots);
      if (mode == kBulk) {
        EXPECT_EQ(procs.bulk_calls, bulk_calls + 1) << "one call for every process, no walk";
      }

      clock.mono_ms += 6000;
      procs.times[11] = {0, 300, 7};
      ASSERT_TRUE(poller.ScanProcesses(1));  // the alarm's walk
      if (mode != kEach) {
        EXPECT_EQ(procs.times_calls, times_calls) << "no process opened one by one";
      }
      int place[3];
      poller.GetTopCpuProcesses(&place[0], &place[1], &place[2]);
      ASSERT_GE(place[0], 0);
      EXPECT_EQ(poller.Processes()[static_cast<std::size_t>(place[0])].pid, 11u);
      EXPECT_EQ(poller.Processes()[static_cast<std::size_t>(place[0])].cpu_time_ms, 300);
      EXPECT_EQ(place[1], -1) << "the process busy during the quiet spell does not rank";
    }
  }
}

TEST_F(ProcessPollerTest, TheIdlePseudoProcessIsListedButNeverRanked) {
  // Shaped like Windows: id 0 "[System Process]" heads the snapshot, and the
  // times read for it are the idle time of every processor, which grows
  // fastest on a host with many processors. Whether its times come from the
  // one-call read, the walk or one by one, only real processes rank.
  enum Mode { kBulk, kInWalk, kEach };
  for (Mode mode : {kBulk, kInWalk, kEach}) {
    SCOPED_TRACE(mode);
    test::FakeClock clock;
    ScriptedProcesses procs;
    procs.bulk_times = mode == kBulk;
    procs.times_in_walk = mode == kInWalk;
    CProcessPoller poller(MakeContext(dir_.path(), &clock), 0, procs);
    procs.Set({{0, "[System Process]"}, {4, "System"}, {600, "busy.exe"}, {700, "calm.exe"}});
    procs.times = {{0, {0, 0, 0}}, {4, {0, 0, 1}}, {600, {0, 0, 5}}, {700, {0, 0, 6}}};
    clock.mono_ms = test::FakeClock::kMonoStartMs + 1000;
    ASSERT_TRUE(poller.ScanProcesses(0));  // the start-up scan
    clock.mono_ms += 10000;
    procs.times[0] = {10000 * 79, 0, 0};  // 79 of 80 processors idle
    procs.times[600] = {2000, 7000, 5};
    procs.times[700] = {10, 0, 6};
    ASSERT_TRUE(poller.ScanProcesses(1));  // the processor alarm's walk
    // The idle entry stays in the process list as the snapshot gives it.
    ASSERT_EQ(poller.GetProcessCount(), 4);
    EXPECT_EQ(poller.Processes()[0].pid, 0u);
    int place[3];
    poller.GetTopCpuProcesses(&place[0], &place[1], &place[2]);
    std::vector<std::uint32_t> ids;
    for (int p : place) ids.push_back(p < 0 ? 99999u : poller.Processes()[static_cast<std::size_t>(p)].pid);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{600, 700, 99999u}));
    if (mode == kEach) {
      procs.times_calls = 0;
      ASSERT_TRUE(poller.ScanProcesses(1));
      EXPECT_EQ(procs.times_calls, 3) << "the idle entry is not opened for its times";
    }
  }
}

TEST_F(ProcessPollerTest, OnePollWalksTheProcessesOnce) {
  procs_.Set({{1, "init"}, {50, "app.exe"}, {51, "app.exe"}});
  SetProcMon({{1, 1, 0, "app"}, {2, 2, 0, "app"}});
  SetProcCnt({{1, "app", 1, 5, 0}, {2, "init", 1, 1, 0}});
  for (int poll = 1; poll <= 3; ++poll) {
    Pass();
    EXPECT_EQ(procs_.snapshots, poll);
  }
  EXPECT_EQ(PmState(0), 0);
  EXPECT_EQ(poller_.ProcCntSlots()[0].count, 2.0);
  EXPECT_EQ(poller_.ProcCntSlots()[1].count, 1.0);
  EXPECT_EQ(procs_.times_calls, 0) << "a poll opens no process for its times";
  // Counts alone walk once too.
  SetProcMon({});
  Pass();
  EXPECT_EQ(procs_.snapshots, 4);
}

TEST_F(ProcessPollerTest, FailedSnapshotKeepsEveryStateAndTheTable) {
  procs_.Set({{1, "init"}, {2, "app.exe"}});
  SetProcMon({{1, 1, 0, "app"}, {2, 1, 0, "gone"}});
  SetProcCnt({{3, "app", 1, 1, 0}, {4, "gone", 1, 1, 0}});
  Pass();
  Pass();
  ASSERT_EQ(PmState(0), 0);
  ASSERT_EQ(PmState(1), 1);
  ASSERT_EQ(PcState(1), 1);
  procs_.fail = true;
  for (int i = 0; i < 12; ++i) Pass();
  EXPECT_EQ(PmState(0), 0) << "no false down alarm";
  EXPECT_EQ(PmState(1), 1);
  EXPECT_EQ(poller_.ProcMonSlots()[1].miss, 2);
  EXPECT_EQ(PcState(0), 0);
  EXPECT_EQ(poller_.ProcCntSlots()[0].count, 1.0);
  EXPECT_EQ(PcState(1), 1);
  EXPECT_EQ(poller_.ProcCntSlots()[1].retry, 2);
  EXPECT_EQ(poller_.GetProcessCount(), 2);
  EXPECT_FALSE(poller_.ScanProcesses(0));
  EXPECT_EQ(poller_.GetProcessCount(), 2);
  EXPECT_TRUE(Logged("CProcessPoller::UpdateData(Proc) - process snapshot fail!"));
  procs_.fail = false;
  procs_.Set({{1, "init"}});
  Pass();
  EXPECT_EQ(PmState(0), 3);
  EXPECT_EQ(poller_.GetProcessCount(), 1);
}

// Accepts the connections of one poll and returns every line received.
std::vector<std::string> Drain(platform::Listener& listener) {
  std::vector<std::string> lines;
  for (;;) {
    platform::Socket s = listener.Accept(0);
    if (!s.IsOpen()) break;
    std::string data;
    char buf[512];
    std::size_t got = 0;
    while (s.Recv(buf, sizeof buf, 10000, &got) == platform::RecvStatus::kData) data.append(buf, got);
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line + "\n");
  }
  return lines;
}

TEST_F(ProcessPollerTest, CheckupStampsAndDebugLines) {
  platform::NetInit net;
  platform::Listener listener;
  ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
  conf_.SetManager("127.0.0.1", listener.Port());
  conf_.SetDebugMode(1);
  procs_.Set({{1, "init"}, {100, "app.exe"}});

  // No rules: no snapshot and no stamp, even when asked for one.
  conf_.m_CheckupProc = 1;
  poller_.UpdateData(&conf_);
  EXPECT_EQ(procs_.snapshots, 0);
  EXPECT_TRUE(Drain(listener).empty());

  SetProcMon({{7, 2, 0, "app"}, {12, 1, 0, "gone"}});
  SetProcCnt({{21, "app", 2, 3, 1}});
  Pass();
  EXPECT_EQ(Drain(listener),
            (std::vector<std::string>{
                "D001 UPDATE orv_procmon_req SET checkuptime = CURRENT_TIMESTAMP WHERE id in (7,12)\n",
                "D001 UPDATE orv_proccnt_req SET checkuptime = CURRENT_TIMESTAMP WHERE id in (21)\n"}));
  conf_.m_CheckupProc = 0;
  Pass();
  EXPECT_TRUE(Drain(listener).empty());

  const std::vector<std::string> expected = {
      "CProcessPoller::UpdateData(Proc), cnt = 0, modify = 0",
      "CProcessPoller::UpdateData(Pcnt), cnt = 0, modify = 0",
      "CProcessPoller::UpdateData(Proc), cnt = 2, modify = 1",
      "  - Config[00] id = '7', type = '2', pid = '0', pname - 'app', ppath = '/opt/app'",
      "  - Config[01] id = '12', type = '1', pid = '0', pname - 'gone', ppath = '/opt/gone'",
      "  - Status[00:2] 'CHANGED', FIRST, app : COUNT( 0 -> 1 ) PID( null -> 100 )",
      "  - Status[01:1] 'FIRST_DOWN', pid = '0', pname - 'gone', cnt = 1",
      "DB_checkup_procmon() : SEND [D001 UPDATE orv_procmon_req SET checkuptime = CURRENT_TIMESTAMP WHERE id in "
      "(7,12)]",
      "CProcessPoller::UpdateData(procmon) - update checkuptime = 7,12",
      "CProcessPoller::UpdateData(Pcnt), cnt = 1, modify = 1",
      "  - Config[00] rid = '21', pname - 'app', alias - 'alias-app', pcount = '2-3', retry = '1'",
      "  - Status[00] 'FAULT_ALARM', cnt = '1 / (2-3)'",
      "DB_checkup_proccnt() : SEND [D001 UPDATE orv_proccnt_req SET checkuptime = CURRENT_TIMESTAMP WHERE id in "
      "(21)]",
      "CProcessPoller::UpdateData(proccnt) - update checkuptime = 21",
      "CProcessPoller::UpdateData(Proc), cnt = 2, modify = 0",
  };
  std::vector<std::string> lines = LogLines();
  lines.resize(std::min(lines.size(), expected.size()));
  EXPECT_EQ(lines, expected);

  // An unreachable manager: the failure is logged in any mode and retried at
  // the next check-up pass.
  listener.Close();
  conf_.SetDebugMode(0);
  conf_.m_CheckupProc = 1;
  poller_.UpdateData(&conf_);
  EXPECT_TRUE(Logged("CProcessPoller::DB_checkup_procmon(ids = 7,12) fail!"));
  EXPECT_TRUE(Logged("CProcessPoller::DB_checkup_proccnt(ids = 21) fail!"));
  EXPECT_EQ(poller_.DB_checkup_procmon(""), 1);

  // A poller given the record at construction stamps before its first poll.
  platform::Listener again;
  ASSERT_TRUE(again.Listen("127.0.0.1", 0));
  conf_.SetManager("127.0.0.1", again.Port());
  CProcessPoller held(&conf_, ctx_, 0, procs_);
  EXPECT_EQ(held.DB_checkup_proccnt("3"), 1);
  EXPECT_EQ(Drain(again), (std::vector<std::string>{
                              "D001 UPDATE orv_proccnt_req SET checkuptime = CURRENT_TIMESTAMP WHERE id in (3)\n"}));
}

TEST_F(ProcessPollerTest, RealTimeInstanceOnlyScans) {
  procs_.Set({{4, "svchost.exe"}, {8, "bash"}});
  CProcessPoller rt(ctx_, 1, procs_);
  SetProcMon({{1, 1, 0, "svchost"}});
  rt.UpdateData(&conf_);
  EXPECT_EQ(procs_.snapshots, 0);
  EXPECT_EQ(conf_.IsProcMonModified(), 1) << "the main instance's rules stay pending";
  ASSERT_TRUE(rt.ScanProcesses(0));
  ASSERT_EQ(rt.GetProcessCount(), 2);
  EXPECT_EQ(rt.Processes()[0].pid, 4u);
  EXPECT_EQ(rt.Processes()[0].name, "svchost");
  EXPECT_EQ(rt.Processes()[0].BracketName(), "[svchost]");
  EXPECT_EQ(rt.Processes()[1].BracketName(), "[bash]");
}

// The running host.

TEST(SystemProcesses, SnapshotListsThisProcessWithTimes) {
  platform::SystemProcessSource source;
  std::vector<ProcessEntry> procs;
  ASSERT_TRUE(source.Snapshot(&procs));
  const std::uint32_t self = platform::CurrentProcessId();
  auto it = std::find_if(procs.begin(), procs.end(), [&](const ProcessEntry& e) { return e.pid == self; });
  ASSERT_NE(it, procs.end());
  // The name as this program was started: on Windows in the case the
  // command typed, which the system takes for the same file.
  std::string name = CProcessPoller::ProcessName(it->exe_name);
#ifdef _WIN32
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
  EXPECT_EQ(name, "test_monitors");
  ProcessTimes t;
  EXPECT_TRUE(source.Times(self, &t));
  // The bulk read (Windows only) finds this process as the same process,
  // with at least the time it had before.
  std::vector<platform::ProcessTimesOf> all;
#ifdef _WIN32
  ASSERT_TRUE(source.AllTimes(&all));
  auto mine = std::find_if(all.begin(), all.end(), [&](const platform::ProcessTimesOf& p) { return p.pid == self; });
  ASSERT_NE(mine, all.end());
  EXPECT_EQ(mine->times.start, t.start);
  EXPECT_GE(mine->times.kernel_ms + mine->times.user_ms, t.kernel_ms + t.user_ms);
  EXPECT_GE(all.size(), procs.size() / 2);
#else
  EXPECT_FALSE(source.AllTimes(&all));
  EXPECT_TRUE(all.empty());
#endif
  EXPECT_TRUE(platform::SameProgramPath(platform::GetProcessExePath(self, it->exe_name), platform::ProgramPath()));
  // This program's own path is read as every other process's: a search by
  // it finds this process. The idle pseudo-process (id 0 on Windows) reads
  // as no program, not as the modules of the process that asks.
  EXPECT_EQ(platform::FindProcessByPath(platform::OwnImagePath(), 0), self);
  EXPECT_EQ(platform::GetProcessExePath(0, ""), "");
  EXPECT_EQ(platform::GetProcessExePath(0, it->exe_name), "");
}

std::string HelperPath() {
#ifdef _WIN32
  return platform::JoinPath(platform::ProgramFolder(), "orv_sleeper_child.exe");
#else
  return platform::JoinPath(platform::ProgramFolder(), "orv_sleeper_child");
#endif
}

// Waits until the helper runs (or stops running); the bound is only reached
// when the helpers are broken.
std::uint32_t AwaitHelper(bool running) {
  std::uint32_t pid = 0;
  if (test::WaitFor([&] { return ((pid = platform::FindProcessByPath(HelperPath(), 0)) != 0) == running; }, test::kWaitMs,
                    10)) {
    return pid;
  }
  return running ? 0 : 1;
}

TEST(SystemProcesses, StartFindAndKillAHelperByPath) {
  const std::string path = HelperPath();
  ASSERT_TRUE(platform::FileExists(path));
  ASSERT_EQ(AwaitHelper(false), 0u) << "a helper from an earlier run";
  ASSERT_EQ(platform::StartProcess(platform::QuoteArg(path)), 1);
  std::uint32_t pid = AwaitHelper(true);
  ASSERT_NE(pid, 0u);

  platform::SystemProcessSource source;
  std::vector<ProcessEntry> procs;
  ASSERT_TRUE(source.Snapshot(&procs));
  auto it = std::find_if(procs.begin(), procs.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(it, procs.end());
  EXPECT_EQ(CProcessPoller::ProcessName(it->exe_name), "orv_sleeper_child");

  // Case does not matter, and the excluded id is skipped.
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(platform::FindProcessByPath(upper, 0), pid);
  EXPECT_EQ(platform::FindProcessByPath(path, pid), 0u);

  EXPECT_EQ(platform::KillProcess(pid), 1);
  EXPECT_EQ(AwaitHelper(false), 0u);

  // Two at once, both ended by path; this process survives.
  ASSERT_EQ(platform::StartProcess(platform::QuoteArg(path)), 1);
  ASSERT_EQ(platform::StartProcess(platform::QuoteArg(path)), 1);
  ASSERT_NE(AwaitHelper(true), 0u);
  platform::KillProcessesByPath(path);
  EXPECT_EQ(AwaitHelper(false), 0u);
  EXPECT_EQ(platform::StartProcess(platform::QuoteArg(path + ".missing")), 0);
}

#ifdef _WIN32
// The short (8.3) form of an existing path as the system gives it; empty
// when it cannot be read.
std::string ShortPath(const std::string& path) {
  char buf[MAX_PATH * 4];
  const DWORD n = ::GetShortPathNameA(path.c_str(), buf, sizeof buf);
  return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}

// A text in the system code page; empty when the code page lacks one of its
// characters.
std::string InCodePage(const std::wstring& text) {
  char buf[256];
  BOOL defaulted = FALSE;
  const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), buf, sizeof buf,
                                      nullptr, &defaulted);
  return n <= 0 || defaulted ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// A program started by its long path is found and ended by its short one,
// and the reverse: a service installed by a short path and an agent started
// by hand are one program.
TEST(SystemProcesses, AProgramIsFoundByItsShortAndByItsLongPath) {
  const std::string path = HelperPath();
  const std::string short_path = ShortPath(path);
  ASSERT_FALSE(short_path.empty());
  ASSERT_NE(short_path, path) << "the helper's file name has a short form";
  ASSERT_EQ(AwaitHelper(false), 0u) << "a helper from an earlier run";

  ASSERT_EQ(platform::StartProcess(platform::QuoteArg(path)), 1);
  const std::uint32_t by_long = AwaitHelper(true);
  ASSERT_NE(by_long, 0u);
  EXPECT_EQ(platform::FindProcessByPath(short_path, 0), by_long);
  platform::KillProcessesByPath(short_path);
  EXPECT_EQ(AwaitHelper(false), 0u);

  ASSERT_EQ(platform::StartProcess(short_path), 1);
  const std::uint32_t by_short = AwaitHelper(true);
  ASSERT_NE(by_short, 0u);
  EXPECT_EQ(platform::FindProcessByPath(short_path, 0), by_short);
  platform::KillProcessesByPath(path);
  EXPECT_EQ(AwaitHelper(false), 0u);
}

// The long form, asked about '~' only or about every path: a short path
// comes back long; a long path, or one that cannot be read, as it is. A
// name the system reads from the disk comes back in the disk's case, which
// need not be the case this program was started by: those are compared as
// the system compares file names.
TEST(SystemProcesses, TheLongFormOfAProgramPath) {
  const std::string path = HelperPath();
  const std::string short_path = ShortPath(path);
  ASSERT_FALSE(short_path.empty());
  ASSERT_FALSE(platform::SameProgramPath(short_path, path)) << "the helper's file name has a short form";
  const std::string missing = path + ".missing";
  for (platform::ShortNames names : {platform::ShortNames::kWithTilde, platform::ShortNames::kAny}) {
    const bool asked = names == platform::ShortNames::kAny || short_path.find('~') != std::string::npos;
    const std::string long_of_short = platform::LongProgramPath(short_path, names);
    if (asked) {
      EXPECT_TRUE(platform::SameProgramPath(long_of_short, path)) << long_of_short << " for " << path;
    } else {
      EXPECT_EQ(long_of_short, short_path);
    }
    const std::string long_of_long = platform::LongProgramPath(path, names);
    EXPECT_TRUE(platform::SameProgramPath(long_of_long, path)) << long_of_long << " for " << path;
    EXPECT_EQ(platform::LongProgramPath(missing, names), missing);
  }
}

// Letters outside ASCII compare without regard to case, as file names do.
TEST(SystemProcesses, ProgramPathsIgnoreTheCaseOfLettersOutsideAscii) {
  const std::string upper = InCodePage(L"C:\\\u00c4rger\\x.exe");
  const std::string lower = InCodePage(L"C:\\\u00e4rger\\x.exe");
  if (upper.empty() || lower.empty()) GTEST_SKIP() << "the system code page has no A with diaeresis";
  EXPECT_TRUE(platform::SameProgramPath(upper, lower));
  EXPECT_FALSE(platform::SameProgramPath(upper, InCodePage(L"C:\\arger\\x.exe")));
  EXPECT_FALSE(platform::SameProgramPath(upper, InCodePage(L"C:\\\u00c4rger\\y.exe")));
}
#endif

#ifndef _WIN32
std::string FixtureProc() { return test::SourcePath("tests/fixtures/proc-a"); }

TEST(ProcReaders, NamesTimesAndVanishedProcessesOfAFixtureTree) {
  std::vector<ProcessEntry> procs;
  ASSERT_TRUE(platform::ReadProcSnapshot(FixtureProc(), &procs));
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (auto& p : procs) got.emplace_back(p.pid, p.exe_name);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::string>>{
                     {1, "systemd"},                 // program file's base name
                     {2, "kthreadd"},                // kernel thread: comm
                     {77, "tool.bin"},               // " (deleted)" dropped
                     {300, "very-long-program-name"},  // unreadable link, comm cut at 15
                     {301, "nginx"},                 // rewritten cmdline, comm whole
                 }))
      << "400 has vanished (no comm), 'self' and 'sys' are not processes";

  ProcessTimes t;
  ASSERT_TRUE(platform::ReadProcTimes(FixtureProc(), 1, 100, &t));
  EXPECT_EQ(t.user_ms, 1500);
  EXPECT_EQ(t.kernel_ms, 2500);
  ASSERT_TRUE(platform::ReadProcTimes(FixtureProc(), 77, 100, &t)) << "a name with ') ' in it";
  EXPECT_EQ(t.user_ms, 70);
  EXPECT_EQ(t.kernel_ms, 30);
  EXPECT_FALSE(platform::ReadProcTimes(FixtureProc(), 2, 100, &t)) << "a stat line cut short";
  EXPECT_FALSE(platform::ReadProcTimes(FixtureProc(), 400, 100, &t));
  EXPECT_FALSE(platform::ReadProcSnapshot(FixtureProc() + "/missing", &procs));
}

TEST(ProcReaders, NamesAreReadOncePerProcessLifetime) {
  // A tree of one process whose program link and stat line the test
  // rewrites between walks.
  test::TempDir dir;
  auto stat_line = [&](const char* comm, int start) {
    dir.Write("1/stat", Format("1 (%s) S 0 1 1 0 -1 0 0 0 0 0 150 250 0 0 20 0 1 0 %d 1000 100\n", comm, start));
  };
  auto link_to = [&](const char* target) {
    ::unlink(dir.File("1/exe").c_str());
    ASSERT_EQ(::symlink(target, dir.File("1/exe").c_str()), 0);
  };
  platform::ProcNameCache cache;
  auto walk = [&] {
    std::vector<ProcessEntry> procs;
    EXPECT_TRUE(platform::ReadProcSnapshot(dir.path(), &procs, &cache));
    return procs.size() == 1 ? procs[0].exe_name : std::string("?");
  };
  struct Step {
    const char* what;
    const char* comm;
    int start;
    const char* exe;
    const char* name;
  };
  const Step steps[] = {
      {"first walk: the link is read", "systemd", 5, "/usr/lib/systemd/systemd", "systemd"},
      {"same lifetime: the kept name, the link is not read again", "systemd", 5, "/usr/bin/other", "systemd"},
      {"a new start under the same id: read again", "systemd", 6, "/usr/bin/other", "other"},
      {"an exec (new command name, same start): read again", "third", 6, "/usr/bin/third", "third"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    stat_line(s.comm, s.start);
    link_to(s.exe);
    EXPECT_EQ(walk(), s.name);
  }
  // The walk brings the times and the start with the name.
  std::vector<ProcessEntry> procs;
  ASSERT_TRUE(platform::ReadProcSnapshot(dir.path(), &procs, &cache));
  ASSERT_EQ(procs.size(), 1u);
  EXPECT_TRUE(procs[0].has_times);
  EXPECT_EQ(procs[0].times.start, 6u);
  EXPECT_EQ(procs[0].times.user_ms + procs[0].times.kernel_ms, 400 * 1000 / ::sysconf(_SC_CLK_TCK));
  // A process that vanished leaves the cache.
  ::unlink(dir.File("1/stat").c_str());
  ASSERT_TRUE(platform::ReadProcSnapshot(dir.path(), &procs, &cache));
  EXPECT_TRUE(procs.empty());
  EXPECT_TRUE(cache.entries.empty());

  // Processes that come and go between walks, among kept ones: every name
  // stays with its process, and kept names are not read again.
  auto start_process = [&](int pid, const std::string& program) {
    dir.Write(Format("%d/stat", pid), Format("%d (%s) S 0 1 1 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 9 1000 100\n", pid,
                                             program.substr(0, 15).c_str()));
    ::unlink(dir.File(Format("%d/exe", pid)).c_str());
    ASSERT_EQ(::symlink(("/opt/" + program).c_str(), dir.File(Format("%d/exe", pid)).c_str()), 0);
  };
  auto end_process = [&](int pid) { ::unlink(dir.File(Format("%d/stat", pid)).c_str()); };
  auto names = [&] {
    std::vector<std::pair<std::uint32_t, std::string>> got;
    EXPECT_TRUE(platform::ReadProcSnapshot(dir.path(), &procs, &cache));
    for (const ProcessEntry& e : procs) got.emplace_back(e.pid, e.exe_name);
    std::vector<std::uint32_t> kept;
    for (const auto& e : cache.entries) kept.push_back(e.pid);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(kept.size(), got.size());
    return got;
  };
  using Names = std::vector<std::pair<std::uint32_t, std::string>>;
  for (int pid : {3, 5, 7}) start_process(pid, Format("prog%d", pid));
  EXPECT_EQ(names(), (Names{{3, "prog3"}, {5, "prog5"}, {7, "prog7"}}));
  end_process(3);
  start_process(2, "prog2");
  start_process(6, "prog6");
  start_process(9, "prog9");
  ::unlink(dir.File("5/exe").c_str());
  ASSERT_EQ(::symlink("/opt/relinked", dir.File("5/exe").c_str()), 0);
  EXPECT_EQ(names(), (Names{{2, "prog2"}, {5, "prog5"}, {6, "prog6"}, {7, "prog7"}, {9, "prog9"}}));
  end_process(2);
  end_process(9);
  start_process(8, "prog8");
  EXPECT_EQ(names(), (Names{{5, "prog5"}, {6, "prog6"}, {7, "prog7"}, {8, "prog8"}}));
}
#endif

}  // namespace
}  // namespace orv
