// The alarm lines as the manager receives them, from pollers driven by
// scripted host sources.
#include "agent/monitors/alarm_pusher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/event_poller.h"
#include "agent/monitors/file_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/log_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/process_poller.h"
#include "central/central.h"
#include "fakes/code_pages.h"
#include "common/line.h"
#include "fakes/scripted_event_log.h"
#include "fakes/manager_fixture.h"
#include "fakes/scripted_sources.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace orv {
namespace {

using central::Central;

// Bytes in one gibibyte; drive and memory sizes below are given in it.
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Processes whose processor time grows by a set step at every reading, so
// that each scan sees that step as the gain since the scan before.
class GrowingProcesses : public platform::ProcessSource {
 public:
  // Each call copies the current process list and counts itself, so a test can tell whether a
  // poller scanned processes.
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    ++snapshots;
    *out = procs;
    return true;
  }
  // Each call adds the pid's step to its running total, so consecutive readings differ by exactly
  // the step. A pid with no step fails, and user time is always 0.
  bool Times(std::uint32_t pid, platform::ProcessTimes* out) override {
    auto it = step.find(pid);
    if (it == step.end()) return false;
    used[pid] += it->second;
    out->kernel_ms = used[pid];
    out->user_ms = 0;
    return true;
  }
  void Add(std::uint32_t pid, const char* exe, std::int64_t gain) {
    procs.push_back(platform::ProcessEntry{pid, exe});
    step[pid] = gain;
  }
  // Only the snapshot entry goes; the pid's step and used total stay.
  void Remove(std::uint32_t pid) {
    procs.erase(std::remove_if(procs.begin(), procs.end(), [&](const auto& p) { return p.pid == pid; }), procs.end());
  }

  std::vector<platform::ProcessEntry> procs;
  std::map<std::uint32_t, std::int64_t> step, used;
  int snapshots = 0;
};

struct Fixture : test::ManagerFixture {
  platform::Sleeper no_pause;  // pollers' short pauses return at once
  int calls = 0;

  Fixture() {
    no_pause.Interrupt();
    ctx.sleeper = &no_pause;
    // The hand-set clock starts at a fixed date and a monotonic time 5000 ms past the fake clock's
    // start.
    clock.now = test::FakeClock::At(2024, 5, 6);
    clock.mono_ms = test::FakeClock::kMonoStartMs + 5000;
    conf.SetHostName("web01");
    conf.SetDebugMode(1);
    // No check-up stamps: every connection the manager sees is an alarm's.
    conf.SetProcMonModified(0);
    conf.SetProcCntModified(0);
  }

  // Runs one Push_ operation that must reach the manager and returns the
  // lines its connection carried.
  std::vector<std::string> Lines(const std::function<int()>& push) {
    // calls counts the connections made so far. Waiting for that many closes and fetching
    // connection number calls therefore assumes that each push opens exactly one connection and
    // that nothing else connects to the manager.
    EXPECT_EQ(push(), CAlarmPusher::kReached);
    ++calls;
    EXPECT_TRUE(manager.WaitForClosed(static_cast<std::size_t>(calls), 5000));
    std::optional<central::ConnectionRecord> c = manager.Connection(calls);
    EXPECT_TRUE(c.has_value());
    return c ? c->received : std::vector<std::string>{};
  }
  // Runs a poller with the manager out of reach, so that its check-up stamp
  // opens no connection that the alarm checks would count.
  void Offline(const std::function<void()>& run) {
    // The real port is restored after run, so later pushes reach the manager again.
    const int port = conf.GetManager().port;
    conf.SetManager("127.0.0.1", Central::UnusedPort());
    run();
    conf.SetManager("127.0.0.1", port);
  }
};

// The message of the file-error line in the system code page.
#ifdef _WIN32
const std::string kFileErrorWord = "\xc6\xc4\xc0\xcf\xbf\xc0\xb7\xf9";
#else
const std::string kFileErrorWord = "\xed\x8c\x8c\xec\x9d\xbc\xec\x98\xa4\xeb\xa5\x98";
#endif

// The system pollers of the main object over scripted sources, with rules
// that fault at the first poll above.
struct SystemFixture : Fixture {
  test::ScriptedCounters counters;
  test::ScriptedMemory memory;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;
  GrowingProcesses procs;
  std::unique_ptr<CCpuPoller> cpu;
  std::unique_ptr<CMemPoller> mem;
  std::unique_ptr<CDiskPoller> disk;
  std::unique_ptr<CIfPoller> ifp;
  std::unique_ptr<CProcessPoller> proc;

  SystemFixture() {
    // Every count is 1, so a single poll past a threshold is enough to fault or recover an item.
    GenThresholds g;
    g.m_ThshCpu = 90;
    g.m_ThshRunq = 2;
    g.m_ThshMem = 80;
    g.m_ThshSwap = 40;
    g.m_ThshBytesRead = 100;
    g.m_ThshBytesWrite = 100;
    g.m_ThshCpuCount = g.m_ThshRunqCount = g.m_ThshMemCount = g.m_ThshSwapCount = 1;
    g.m_ThshBytesReadCount = g.m_ThshBytesWriteCount = 1;
    conf.SetGenThresholds(g);

    // Drive D has size 0. That yields 0 %, which is how it recovers from the fault status the
    // table gives it.
    volumes.Add("C", "SYSTEM", 100 * kGiB, 5 * kGiB);
    volumes.Add("D", "", 0, 0);
    FsTable fs;
    fs.m_FsId = {11, 12};
    fs.m_FsThshUtil = {90, 90};
    fs.m_FsFstatus = {0, 1};  // the manager has D in fault
    conf.SetFsTable(fs);

    adapters.Add("eth0", 7);
    adapters.Add("eth1", 8);
    IfTable t;
    t.m_IfId = {21, 22};
    // A speed of 0 for eth1 makes its utilisations 0, while its packet rates are still measured.
    t.m_IfSpeed = {800.0, 0.0};
    for (std::size_t i = 0; i < 2; ++i) {
      t.m_IfThshBpsInUtil[i] = 40;
      t.m_IfThshBpsOutUtil[i] = 40;
      t.m_IfThshPpsIn[i] = 50;
      t.m_IfThshPpsOut[i] = 50;
      t.m_IfCountBpsInUtil[i] = t.m_IfCountBpsOutUtil[i] = t.m_IfCountPpsIn[i] = t.m_IfCountPpsOut[i] = 1;
    }
    t.m_IfFstatusBpsInUtil[1] = 1;  // eth1 in fault as the manager has it
    t.m_IfFstatusBpsOutUtil[1] = 1;
    conf.SetIfTable(t);

    // Gains of 0, 50 and 30 rank app before svchost in the processor fault's top-three text;
    // idle.exe, with no gain, stays out of it.
    procs.Add(4, "idle.exe", 0);
    procs.Add(100, "app.exe", 50);
    procs.Add(880, "svchost.exe", 30);

    cpu = std::make_unique<CCpuPoller>(&conf, ctx, 0, counters);
    mem = std::make_unique<CMemPoller>(&conf, ctx, 0, counters, memory);
    disk = std::make_unique<CDiskPoller>(&conf, ctx, 0, counters, volumes);
    ifp = std::make_unique<CIfPoller>(&conf, ctx, 0, adapters);
    proc = std::make_unique<CProcessPoller>(&conf, ctx, 0, procs);
    // The baseline taken here is what the first Poll's interface gains are measured against.
    ifp->TakeBaseline();
    ifp->LoadConf();
    proc->ScanProcesses(0);  // the agent's start-up scan: the first measure
  }

  struct Sample {
    double cpu, runq;
    std::uint64_t mem_avail, swap_total, swap_avail;
    std::uint64_t c_free;
    double read, write;  // bytes per second of all disks
    std::uint64_t eth0_bytes, eth0_packets, eth1_packets;  // added over the 10 s of the poll
  };

  // One system poll of the scheduler with these host values.
  void Poll(const Sample& s) {
    // Script restarts the type's sequence, so each poll reads exactly the value given.
    counters.Script(2, {s.cpu});  // user time; privileged, DPC and interrupt stay 0
    counters.Script(6, {s.runq});
    memory.status.total_phys = 4 * kGiB;
    memory.status.avail_phys = s.mem_avail;
    memory.status.total_swap = s.swap_total;
    memory.status.avail_swap = s.swap_avail;
    volumes.Find("C")->free = s.c_free;
    counters.Script(9, {s.read});
    counters.Script(10, {s.write});
    platform::IfRow& e0 = *adapters.Row(7);
    // The expected lines agree with the octets being counted in bits: 500 bytes over 10 s is 400
    // bits per second, which is 50 % of speed 800. 1000 packets over 10 s is 100 packets per
    // second.
    e0.in_octets += s.eth0_bytes;
    e0.out_octets += s.eth0_bytes;
    e0.in_ucast += s.eth0_packets;
    e0.out_ucast += s.eth0_packets;
    adapters.Row(8)->in_ucast += s.eth1_packets;
    // Each poll spans 10 s of monotonic time, the interval that the rates are divided by.
    clock.mono_ms += 10000;
    // Cpu, memory, disk and interface pollers run in this order at every poll; the process poller
    // is not polled here.
    cpu->UpdateData(&conf);
    mem->UpdateData(&conf);
    disk->UpdateData(&conf);
    ifp->UpdateData(&conf);
  }

  int PushMain(CAlarmPusher& pusher) {
    return pusher.Push_MainAlarm(&conf, cpu.get(), mem.get(), disk.get(), ifp.get(), proc.get());
  }
};

// Values above every threshold: 93.567 %, run queue 5, memory 87.5 %, swap
// 50 %, drive C 95 %, 200 and 300 KB/s, eth0 50 % and 100 packets/s each
// way, eth1 100 packets/s in.
const SystemFixture::Sample kHigh = {93.567, 5, kGiB / 2, 2 * kGiB, kGiB, 5 * kGiB, 204800, 307200, 500, 1000, 1000};
// Values under every threshold; the page file is gone (size 0).
const SystemFixture::Sample kLow = {12.5, 1, 2 * kGiB, 0, 0, 50 * kGiB, 10240, 10240, 100, 100, 100};

// Kept lines: memory 3.5 of 4 GiB used is 87.5 %, and swap 1 of 2 GiB used is 50 %. Drive C with 5
// of 100 GiB free is 95 %, and 204800 and 307200 bytes per second show as 200 and 300.
TEST(AlarmPusher, MainAlarmReportsEveryItemInFaultOrRecoveryInItemOrder) {
  SystemFixture f;
  CAlarmPusher pusher(&f.conf, f.ctx);
  const std::vector<std::string> faults = {
      "F000 -AORV_CPU_UTIL|-Hweb01|-N17|-OORV|-B90.000000|-C93.57|-M - 1st:'app'(100), 2nd:'svchost'(880)\n",
      "F000 -AORV_RUNQUEUE|-Hweb01|-N17|-OORV|-B2.00|-C5.00\n",
      "F000 -AORV_MEM_UTIL|-Hweb01|-N17|-OORV|-B80.00|-C87.50\n",
      "F000 -AORV_SWAP_UTIL|-Hweb01|-N17|-OORV|-B40.00|-C50.00\n",
      "F000 -AORV_DISK_UTIL|-Hweb01|-N17|-OORV|-R11|-Sorv_fs_res|-B90.00|-C95.00\n",
      // A drive of size 0 recovers from the manager's fault at 0 %.
      "F000 -AORV_DISK_UTIL_REARM|-Hweb01|-N17|-OORV|-R12|-Sorv_fs_res|-B90.00|-C0.00\n",
      "F000 -AORV_DISK_READ|-Hweb01|-N17|-OORV|-B100.00|-C200.00\n",
      "F000 -AORV_DISK_WRITE|-Hweb01|-N17|-OORV|-B100.00|-C300.00\n",
      "F000 -AORV_IF_INUTIL|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B40.00|-C50.00\n",
      "F000 -AORV_IF_OUTUTIL|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B40.00|-C50.00\n",
      "F000 -AORV_IF_INPPS|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B50.00|-C100.00\n",
      "F000 -AORV_IF_OUTPPS|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B50.00|-C100.00\n",
      // A speed of 0 gives utilisations of 0; the packet rate is as usual.
      "F000 -AORV_IF_INUTIL_REARM|-Hweb01|-N17|-OORV|-R22|-Sorv_if_conf|-B40.00|-C0.00\n",
      "F000 -AORV_IF_OUTUTIL_REARM|-Hweb01|-N17|-OORV|-R22|-Sorv_if_conf|-B40.00|-C0.00\n",
      "F000 -AORV_IF_INPPS|-Hweb01|-N17|-OORV|-R22|-Sorv_if_conf|-B50.00|-C100.00\n",
  };
  const std::vector<std::string> recoveries = {
      "F000 -AORV_CPU_UTIL_REARM|-Hweb01|-N17|-OORV|-B90.00|-C12.50\n",
      "F000 -AORV_RUNQUEUE_REARM|-Hweb01|-N17|-OORV|-B2.00|-C1.00\n",
      "F000 -AORV_MEM_UTIL_REARM|-Hweb01|-N17|-OORV|-B80.00|-C50.00\n",
      "F000 -AORV_SWAP_UTIL_REARM|-Hweb01|-N17|-OORV|-B40.00|-C0.00\n",
      "F000 -AORV_DISK_UTIL_REARM|-Hweb01|-N17|-OORV|-R11|-Sorv_fs_res|-B90.00|-C50.00\n",
      "F000 -AORV_DISK_READ_REARM|-Hweb01|-N17|-OORV|-B100.00|-C10.00\n",
      "F000 -AORV_DISK_WRITE_REARM|-Hweb01|-N17|-OORV|-B100.00|-C10.00\n",
      "F000 -AORV_IF_INUTIL_REARM|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B40.00|-C10.00\n",
      "F000 -AORV_IF_OUTUTIL_REARM|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B40.00|-C10.00\n",
      "F000 -AORV_IF_INPPS_REARM|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B50.00|-C10.00\n",
      "F000 -AORV_IF_OUTPPS_REARM|-Hweb01|-N17|-OORV|-R21|-Sorv_if_conf|-B50.00|-C10.00\n",
      "F000 -AORV_IF_INPPS_REARM|-Hweb01|-N17|-OORV|-R22|-Sorv_if_conf|-B50.00|-C10.00\n",
  };

  // At the next poll above, the items that were recovering are normal.
  std::vector<std::string> lasting;
  // The three _REARM lines of the first poll belong to items that were in fault at start. At the
  // next poll above they are normal, which leaves 12 lasting faults.
  for (const std::string& line : faults) {
    if (line.find("_REARM") == std::string::npos) lasting.push_back(line);
  }
  ASSERT_EQ(lasting.size(), 12u);

  struct Step {
    const char* what;
    const SystemFixture::Sample* poll;  // null: no poll before the call
    std::vector<std::string> lines;
  };
  // Steps without a poll check that a push only reports state and does not change it. The last
  // step checks that a normal item, once reported, is not sent again.
  const std::vector<Step> steps = {
      {"the first poll above", &kHigh, faults},
      {"a second call reports the same faults", nullptr, faults},
      {"faults are reported at every poll while they last", &kHigh, lasting},
      {"the first poll under", &kLow, recoveries},
      {"a second call reports the same recoveries", nullptr, recoveries},
      {"the next poll under is normal: one connection, nothing sent", &kLow, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.poll) f.Poll(*s.poll);
    EXPECT_EQ(f.Lines([&] { return f.PushMain(pusher); }), s.lines);
  }
  // The step that sends nothing still opens and closes one connection, so connections equal steps.
  EXPECT_EQ(f.manager.Connections().size(), steps.size());
}

TEST(AlarmPusher, TopThreeTextOfTheProcessorFault) {
  struct Case {
    const char* what;
    // Each process is named "p<pid>.exe". The expected text shows the name without its extension
    // and with its pid in parentheses.
    std::vector<std::pair<std::uint32_t, std::int64_t>> gains;  // pid and gain of the processes 1..4
    bool with_process_poller;
    std::string text;
  };
  // In the four-process case the gains are 5, 9, 1 and 7. The ranking is p2 (9), p4 (7), p1 (5);
  // p3 falls outside the top three.
  const std::vector<Case> cases = {
      {"no process gained time", {{1, 0}, {2, 0}}, true, ""},
      {"one", {{1, 0}, {2, 7}}, true, " - 1st:'p2'(2)"},
      {"three of four, the larger gain first", {{1, 5}, {2, 9}, {3, 1}, {4, 7}}, true,
       " - 1st:'p2'(2), 2nd:'p4'(4), 3rd:'p1'(1)"},
      {"no process poller", {{1, 5}}, false, ""},
      {"the idle pseudo-process (id 0), however fast its time grows, never ranks", {{0, 900}, {2, 7}}, true,
       " - 1st:'p2'(2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    // The fixture's processes are replaced, and ScanProcesses(0) takes a new first measure, so the
    // poll's gains come only from these processes.
    f.procs.procs.clear();
    for (const auto& [pid, gain] : c.gains) f.procs.Add(pid, Format("p%u.exe", pid).c_str(), gain);
    f.proc->ScanProcesses(0);
    CAlarmPusher pusher(&f.conf, f.ctx);
    f.Poll(kHigh);
    std::vector<std::string> lines = f.Lines([&] {
      // With no memory, disk or interface poller, only the processor and run-queue lines are
      // expected.
      return pusher.Push_MainAlarm(&f.conf, f.cpu.get(), nullptr, nullptr, nullptr,
                                   c.with_process_poller ? f.proc.get() : nullptr);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "F000 -AORV_CPU_UTIL|-Hweb01|-N17|-OORV|-B90.000000|-C93.57|-M" + c.text + "\n",
                         "F000 -AORV_RUNQUEUE|-Hweb01|-N17|-OORV|-B2.00|-C5.00\n"}));
  }
}

TEST(AlarmPusher, ProcessAlarmsInSlotOrder) {
  Fixture f;
  GrowingProcesses procs;
  procs.Add(200, "svc.exe", 0);
  procs.Add(201, "svc.exe", 0);
  procs.Add(300, "app.exe", 0);
  ProcMonTable pm;
  pm.count = 3;
  pm.m_PmId = {31, 32, 33};
  // The three slots carry flags 1, 0 and 2. Slot 33, with flag 2, is the one the test treats as an
  // id-set slot (state 9).
  pm.m_PmFlag = {1, 0, 2};
  pm.m_PmProcId = {0, 999, 0};
  pm.m_PmProcName = {"app", "db|x\nz", "svc"};  // a name that would break the line
  f.conf.SetProcMonTable(pm);
  f.conf.SetProcMonModified(1);
  ProcCntTable pc;
  pc.count = 1;
  pc.m_PcId[0] = 41;
  pc.m_PcProcArgs[0] = "ghost";
  pc.m_PcThshNprocMin[0] = 1;
  // With a minimum of 1 and a threshold of 3, no ghost faults at count 0 and two ghosts recover it
  // at count 2.
  pc.m_PcThshNproc[0] = 3;
  pc.m_PcThshNprocCount[0] = 1;
  f.conf.SetProcCntTable(pc);
  f.conf.SetProcCntModified(1);
  CProcessPoller poller(&f.conf, f.ctx, 0, procs);
  CAlarmPusher pusher(&f.conf, f.ctx);
  auto pass = [&] { poller.UpdateData(&f.conf); };

  // First pass: the id set of svc is new (state 9) but not yet polled, so
  // no changed line; process 999 is down and no ghost runs.
  pass();
  // The name "db|x\nz" appears as "db x z": both the bar and the line feed become spaces, so the
  // line keeps its fields.
  EXPECT_EQ(f.Lines([&] { return pusher.Push_ProcessAlarm(&poller); }),
            (std::vector<std::string>{
                "F000 -AORV_PROC_DOWN|-Hweb01|-N17|-OORV|-Qdb x z|-Sorv_procmon_req|-R32\n",
                "F000 -AORV_PROC_COUNT|-Hweb01|-N17|-OORV|-R41|-Sorv_proccnt_req|-L1|-B3|-C0.00\n",
            }));
  // Marks the slots as polled, after which a change of svc's ids gives a changed line on the next
  // pass.
  poller.MarkPolled(1);

  // Second pass: app went away, 999 came back, svc changed its ids, two
  // ghosts run.
  procs.Remove(300);
  procs.Remove(201);
  procs.Add(999, "db.exe", 0);
  procs.Add(202, "svc.exe", 0);
  procs.Add(500, "ghost.exe", 0);
  procs.Add(501, "ghost.exe", 0);
  pass();
  EXPECT_EQ(f.Lines([&] { return pusher.Push_ProcessAlarm(&poller); }),
            (std::vector<std::string>{
                "F000 -AORV_PROC_DOWN|-Hweb01|-N17|-OORV|-Qapp|-Sorv_procmon_req|-R31\n",
                "F000 -AORV_PROC_UP|-Hweb01|-N17|-OORV|-Qdb x z|-Sorv_procmon_req|-R32\n",
                "F000 -AORV_PROC_CHANGED|-Hweb01|-N17|-OORV|-Qsvc : COUNT( 2 -> 2 ) PID( 200 201 -> 200 202 )"
                "|-Sorv_procmon_req|-R33\n",
                "F000 -AORV_PROC_COUNT_REARM|-Hweb01|-N17|-OORV|-R41|-Sorv_proccnt_req|-L1|-B3|-C2.00\n",
            }));
}

TEST(AlarmPusher, LogFileLinesAndTheFileErrorLine) {
  Fixture f;
  const std::string path = f.dir.Write("app.log", "old error\n");
  const std::string missing_a = platform::JoinPath(f.dir.path(), "a_missing.log");
  const std::string missing_b = platform::JoinPath(f.dir.path(), "b_missing.log");
  LogMonTable t;
  t.count = 3;
  t.m_LmSeq = {5, 6, 7};
  t.m_LmPath = {missing_a, missing_b, path};
  t.m_LmKeyword = {"x", "x", "error"};
  t.m_LmIsDownA = {1, 1, 1};
  // The table given to the configuration is the one this call has processed.
  MarkSameFiles(&t);
  f.conf.SetLogMonTable(t);
  f.conf.SetLogMonModified(1);
  CLogPoller poller(&f.conf, f.ctx);
  CAlarmPusher pusher(&f.conf, f.ctx);
  // The first scan takes the current end of app.log as its bookmark, so "old error" is never
  // reported.
  f.Offline([&] { poller.scanLogFile(&f.conf); });  // the reload sets the bookmarks
  ASSERT_TRUE(platform::AppendToFile(path, "ok\nDisk ERROR a|b\nsecond error\n"));
  f.conf.m_CheckupLog = 1;  // missing files are reported on check-up passes
  f.Offline([&] { poller.scanLogFile(&f.conf); });
  ASSERT_EQ(poller.GetFoundCount(), 1);
  ASSERT_EQ(poller.GetFilerrSeq(), 5);

  // The tags come as O, N, H, unlike the event-log line of the same code.
  EXPECT_EQ(f.Lines([&] { return pusher.Push_LogAlarm(&poller); }),
            std::vector<std::string>{"F000 -AORV_EVENT|-OORV|-N17|-Hweb01|-Sorv_logmon_req|-R7|-D2|-M[" + path +
                                     " : error] Disk ERROR a b\n"});
  // One file-error line carries the first missing file's rule, 5, and names both missing paths.
  EXPECT_EQ(f.Lines([&] { return pusher.Push_FilerrAlarm(&poller); }),
            std::vector<std::string>{"F000 -AORV_EVENT|-OORV|-N17|-Hweb01|-Sorv_logmon_req|-R5|-M" + kFileErrorWord +
                                     " (" + missing_a + ", " + missing_b + ")\n"});
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"Push_LogAlarm() : SEND [F000 -AORV_EVENT|-OORV|-N17|-Hweb01|-Sorv_logmon_req|-R7|-D2|-M[" + path +
                    " : error] Disk ERROR a b]",
                "Push_FilerrAlarm() : SEND [F000 -AORV_EVENT|-OORV|-N17|-Hweb01|-Sorv_logmon_req|-R5|-M" +
                    kFileErrorWord + " (" + missing_a + ", " + missing_b + ")]"}));

  // The matches of a pass are reported once: the next pass found nothing.
  f.Offline([&] { poller.scanLogFile(&f.conf); });
  EXPECT_TRUE(f.Lines([&] { return pusher.Push_LogAlarm(&poller); }).empty());
}

TEST(AlarmPusher, EventLogLinesOncePerPass) {
  Fixture f;
  test::ScriptedEventLog events;
  events.Source("system", "Disk", "C:\\m\\disk.dll");
  events.Message("C:\\m\\disk.dll", 7, "disk two failed");
  events.Message("C:\\m\\disk.dll", 8, "disk one ok");
  events.Message("C:\\m\\disk.dll", 9, "disk three failed");
  EventTable t;
  t.count = 2;
  t.m_EvSeq = {3, 4};
  t.m_EvType = {5, 5};
  t.m_EvName = {"Disk", "Disk"};
  // Rule 4 has an empty keyword, so its tag is "[Disk]" alone.
  t.m_EvKeyword = {"failed", ""};
  f.conf.SetEventTable(t);
  f.conf.SetEventModified(1);
  const std::int64_t t0 = f.clock.now;
  CEventPoller poller(&f.conf, f.ctx, events);
  // Records added later are older. The log therefore holds id 7 as the newest, then 9, then 8,
  // which matches their times t0+6, t0+5 and t0+4.
  events.Add("system", platform::kEventError, "Disk", 7, t0 + 6);
  events.Add("system", platform::kEventError, "Disk", 9, t0 + 5);
  events.Add("system", platform::kEventWarning, "Disk", 8, t0 + 4);
  f.clock.now = t0 + 10;
  poller.UpdateData(&f.conf);
  // Rule 3 takes 7 and merges 9; rule 4 takes 9 (not 7, whose id is found)
  // and merges 8.
  ASSERT_EQ(poller.GetFoundCount(), 2);
  CAlarmPusher pusher(&f.conf, f.ctx);
  EXPECT_EQ(f.Lines([&] { return pusher.Push_EventAlarm(&poller); }),
            (std::vector<std::string>{
                "F000 -AORV_EVENT|-Hweb01|-N17|-OORV|-Sorv_event_req|-R3|-D2|-M[Disk : failed] disk two failed\n",
                "F000 -AORV_EVENT|-Hweb01|-N17|-OORV|-Sorv_event_req|-R4|-D2|-M[Disk] disk three failed\n",
            }));
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"Push_EventAlarm() : SEND [F000 -AORV_EVENT|-Hweb01|-N17|-OORV|-Sorv_event_req|-R3|-D2|-M[Disk : "
                "failed] disk two failed]"}));

  // The next pass finds no new record: nothing more to report.
  f.clock.now = t0 + 20;
  poller.UpdateData(&f.conf);
  EXPECT_TRUE(f.Lines([&] { return pusher.Push_EventAlarm(&poller); }).empty());
}

TEST(AlarmPusher, WatchedFileLinesForChangedAndMissingFiles) {
  Fixture f;
  test::ScriptedFileStatus files;
  const std::string a = "/data/a.conf", b = "/data/b.conf", c = "/data/c|d.conf", d = "/data/d.conf";
  for (const std::string& path : {a, b, c, d}) files.Set(path, 1000);
  FileMonTable t;
  t.count = 4;
  t.m_FmSeq = {1, 2, 3, 4};
  t.m_FmPath = {a, b, c, d};
  f.conf.SetFileMonTable(t);
  f.conf.SetFileMonModified(1);
  CFilePoller poller(&f.conf, f.ctx, files);
  CAlarmPusher pusher(&f.conf, f.ctx);
  // Paths recorded at the first pass only set the starting times; a change is a later time than
  // the one recorded.
  poller.UpdateData(&f.conf);  // first sighting: times recorded, nothing to report
  EXPECT_TRUE(f.Lines([&] { return pusher.Push_FileAlarm(&poller); }).empty());

  files.Set(a, 1100);
  files.Remove(b);
  files.Remove(c);
  poller.UpdateData(&f.conf);
  const std::vector<std::string> lines = {
      "F000 -AORV_FILE_CHANGE|-Hweb01|-N17|-R1|-OORV|-Q/data/a.conf\n",
      "F000 -AORV_FILE_DELETE|-Hweb01|-N17|-R2|-OORV|-Q/data/b.conf\n",
      "F000 -AORV_FILE_DELETE|-Hweb01|-N17|-R3|-OORV|-Q/data/c d.conf\n",
  };
  EXPECT_EQ(f.Lines([&] { return pusher.Push_FileAlarm(&poller); }), lines);
  // A missing file is reported at every pass while it stays missing.
  poller.UpdateData(&f.conf);
  EXPECT_EQ(f.Lines([&] { return pusher.Push_FileAlarm(&poller); }),
            std::vector<std::string>(lines.begin() + 1, lines.end()));
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"Push_FileAlarm() : SEND [F000 -AORV_FILE_CHANGE|-Hweb01|-N17|-R1|-OORV|-Q/data/a.conf]"}));
}

TEST(AlarmPusher, DriveChangeLine) {
  Fixture f;
  f.conf.SetHostName("we|b\r\n01");  // values never add fields or lines
  CAlarmPusher pusher(&f.conf, f.ctx);
  f.conf.SetHostName("other");  // taken once, at construction
  f.conf.SetNodeId(99);
  // Each of '|', '\r' and '\n' becomes one space, so "we|b\r\n01" becomes "we b  01". The node id
  // set after construction does not appear either: the line still carries -N17.
  EXPECT_EQ(pusher.GetHostName(), "we b  01");
  EXPECT_EQ(f.Lines([&] { return pusher.Push_DiskChangedAlarm("CD -> CDE"); }),
            std::vector<std::string>{"F000 -AORV_DISK_CHANGED|-Hwe b  01|-N17|-OORV|-MCD -> CDE\n"});
  EXPECT_EQ(f.Lines([&] { return pusher.Push_DiskChangedAlarm("C|D\n -> E"); }),
            std::vector<std::string>{"F000 -AORV_DISK_CHANGED|-Hwe b  01|-N17|-OORV|-MC D  -> E\n"});
}

TEST(AlarmPusher, CallsWithNothingToReportOpenAndCloseOneConnection) {
  SystemFixture f;
  // Processes: the only slot is in state 9 but not yet polled.
  ProcMonTable pm;
  pm.count = 1;
  pm.m_PmId[0] = 33;
  pm.m_PmFlag[0] = 2;
  pm.m_PmProcName[0] = "app";
  f.conf.SetProcMonTable(pm);
  f.conf.SetProcMonModified(1);
  f.proc->UpdateData(&f.conf);
  ASSERT_EQ(f.proc->ProcMonSlots()[0].state, 9);
  f.Poll(kLow);
  f.Poll(kLow);  // the manager's faults recovered at the first poll: every system item normal
  CLogPoller logs(&f.conf, f.ctx);  // no rule: nothing found
  CAlarmPusher pusher(&f.conf, f.ctx);
  EXPECT_TRUE(f.Lines([&] { return pusher.Push_ProcessAlarm(f.proc.get()); }).empty());
  EXPECT_TRUE(f.Lines([&] { return f.PushMain(pusher); }).empty());
  EXPECT_TRUE(f.Lines([&] { return pusher.Push_LogAlarm(&logs); }).empty());
  // Each of the three calls opens and closes one connection even though it sends nothing.
  EXPECT_EQ(f.manager.Connections().size(), 3u);
}

TEST(AlarmPusher, UnreachableManagerCostsOneAttemptAndNothingElse) {
  SystemFixture f;
  f.Poll(kHigh);
  CLogPoller logs(&f.conf, f.ctx);
  test::ScriptedEventLog events;
  CEventPoller event(&f.conf, f.ctx, events);
  test::ScriptedFileStatus files;
  CFilePoller file(&f.conf, f.ctx, files);
  CAlarmPusher pusher(&f.conf, f.ctx);
  f.conf.SetManager("127.0.0.1", Central::UnusedPort());  // read at every call
  const int snapshots = f.procs.snapshots;
  const std::vector<std::string> log = f.Log();
  // Every kind of push is tried against a port that nothing listens on.
  const std::vector<std::pair<const char*, std::function<int()>>> ops = {
      {"main", [&] { return f.PushMain(pusher); }},
      {"process", [&] { return pusher.Push_ProcessAlarm(f.proc.get()); }},
      {"drive change", [&] { return pusher.Push_DiskChangedAlarm("C -> CD"); }},
      {"log file", [&] { return pusher.Push_LogAlarm(&logs); }},
      {"file error", [&] { return pusher.Push_FilerrAlarm(&logs); }},
      {"event log", [&] { return pusher.Push_EventAlarm(&event); }},
      {"watched file", [&] { return pusher.Push_FileAlarm(&file); }},
  };
  for (const auto& [what, push] : ops) {
    SCOPED_TRACE(what);
    EXPECT_EQ(push(), CAlarmPusher::kUnreachable);
  }
  // No snapshot is taken, which shows the process list is read only after the manager has been
  // reached.
  EXPECT_EQ(f.procs.snapshots, snapshots);  // no process scan for the top-three text
  EXPECT_EQ(f.Log(), log);  // debug mode is on, yet nothing is logged
  EXPECT_EQ(f.manager.Connections().size(), 0u);
}

TEST(AlarmPusher, DebugModeLogsEachLineAsSent) {
  SystemFixture f;
  CAlarmPusher pusher(&f.conf, f.ctx);
  // Two low polls leave every item normal, including D and eth1, which recovered at the first of
  // them.
  f.Poll(kLow);
  f.Poll(kLow);
  f.conf.SetDebugMode(0);
  f.Poll(kHigh);
  const std::vector<std::string> quiet = f.Log();
  std::vector<std::string> lines = f.Lines([&] { return f.PushMain(pusher); });
  // Twelve lines: D and eth1's utilisations stay at 0 % and normal, so of eth1 only the incoming
  // packet rate faults.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(f.Log(), quiet);  // debug off: nothing logged

  f.conf.SetDebugMode(1);
  f.Lines([&] { return f.PushMain(pusher); });
  f.Lines([&] { return pusher.Push_DiskChangedAlarm("C -> CD"); });
  std::vector<std::string> wanted;
  // The logged form is the sent line inside brackets, without its final line feed.
  for (const std::string& line : lines) wanted.push_back("Push_MainAlarm() : SEND [" + line.substr(0, line.size() - 1) + "]");
  wanted.push_back("Push_DiskChangedAlarm() : SEND [F000 -AORV_DISK_CHANGED|-Hweb01|-N17|-OORV|-MC -> CD]");
  std::vector<std::string> log = f.Log();
  // Entries from before debug mode came back on are dropped, so only the lines logged by these two
  // pushes remain.
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(quiet.size()));
  EXPECT_EQ(log, wanted);
}

TEST(AlarmPusher, LongValuesAreShortenedNeverTheLineStructure) {
  struct Case {
    const char* what;
    std::string host, text;
  };
  const std::vector<Case> cases = {
      {"a long text", "web01", std::string(5000, 'x')},
      {"a long host name", std::string(3000, 'h'), "C -> CD"},
      {"both", std::string(3000, 'h'), std::string(5000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemFixture f;
    f.conf.SetHostName(c.host);
    CAlarmPusher pusher(&f.conf, f.ctx);
    f.Poll(kHigh);
    std::vector<std::string> lines = f.Lines([&] { return pusher.Push_DiskChangedAlarm(c.text); });
    std::vector<std::string> main = f.Lines([&] { return f.PushMain(pusher); });
    // Fifteen lines, as at the first poll above in the fixture's first test: D and eth1 still
    // report their recoveries.
    ASSERT_EQ(main.size(), 15u);
    lines.insert(lines.end(), main.begin(), main.end());
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 2047u);
      EXPECT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\n'), line.size() - 1);
      EXPECT_EQ(line.rfind("F000 -AORV_", 0), 0u);
    }
    // Fields and their order survive: the drive-change line keeps -N, -O and -M.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("|-N17|-OORV|-M"), std::string::npos);
    // Four bars mean the drive-change line still has exactly five fields after shortening.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '|'), 4);
    EXPECT_NE(lines[1].find("|-N17|-OORV|-B90.000000|-C93.57|-M - 1st:'app'(100)"), std::string::npos);
  }
}

TEST(AlarmPusher, ShortenedTextsEndBetweenCharacters) {
  // Code page 949 syllables after one ASCII byte or none: for each value one
  // of the two byte limits falls after a lead byte.
  struct Case {
    const char* what;
    bool long_host;
  };
  const Case cases[] = {{"a long text, cut before the line feed", false}, {"a long host name, cut before '|'", true}};
  for (const Case& c : cases) {
    // Starting with "" or "a" shifts the two-byte pairs by one byte, so that for one of the two
    // heads a byte limit lands just after a lead byte.
    for (const std::string head : {"", "a"}) {
      SCOPED_TRACE(std::string(c.what) + ", head '" + head + "'");
      std::string hangul = head;
      while (hangul.size() < 3000) hangul += "\xb0\xa1";
      Fixture f;
      f.ctx.lead_bytes = test::Cp949LeadBytes();
      f.conf.SetHostName(c.long_host ? hangul : "web01");
      CAlarmPusher pusher(&f.conf, f.ctx);
      const std::vector<std::string> lines =
          f.Lines([&] { return pusher.Push_DiskChangedAlarm(c.long_host ? "C -> CD" : hangul); });
      ASSERT_EQ(lines.size(), 1u);
      const std::string& line = lines[0];
      EXPECT_GE(line.size(), kMaxLine - 1);
      EXPECT_LE(line.size(), kMaxLine);
      const std::size_t host_at = line.find("|-H") + 3, host_end = line.find("|-N17|-OORV|-M");
      ASSERT_NE(host_end, std::string::npos);
      const std::string host = line.substr(host_at, host_end - host_at);
      // The 14 characters of "|-N17|-OORV|-M" are skipped, and the final line feed is left out of
      // the text.
      const std::string text = line.substr(host_end + 14, line.size() - 1 - (host_end + 14));
      EXPECT_EQ(line.back(), '\n');
      EXPECT_TRUE(test::WholeCharacters(host, f.ctx.lead_bytes));
      EXPECT_TRUE(test::WholeCharacters(text, f.ctx.lead_bytes));
      // The shortened value must be a prefix of the original, cut only between characters.
      EXPECT_EQ(c.long_host ? host : text, hangul.substr(0, (c.long_host ? host : text).size()));
    }
  }
}

TEST(AlarmPusher, CalcPercent) {
  // The first argument is the whole and the second the part: 50 of 200 is 25 %. A whole of 0 or
  // below gives 0.
  EXPECT_DOUBLE_EQ(CAlarmPusher::CalcPercent(200, 50), 25.0);
  EXPECT_DOUBLE_EQ(CAlarmPusher::CalcPercent(0, 50), 0.0);
  EXPECT_DOUBLE_EQ(CAlarmPusher::CalcPercent(-1, 50), 0.0);
}

}  // namespace
}  // namespace orv
