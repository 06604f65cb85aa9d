#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/core/agent_conf.h"
#include "common/program_names.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orv {
namespace {

TEST(AgentConf, NewRecordDefaults) {
  CAgentConf c;
  EXPECT_EQ(c.GetPollPeriod(), 1);
  EXPECT_EQ(c.GetProcPeriod(), 1);
  EXPECT_EQ(c.GetEvtPeriod(), 1);
  EXPECT_EQ(c.GetFilePeriod(), 1);
  EXPECT_EQ(c.GetLogPeriod(), 1);
  EXPECT_EQ(c.GetSendPeriod(), 6);
  EXPECT_EQ(c.IsSysOn() + c.IsProcOn() + c.IsEvtOn() + c.IsFileOn() + c.IsLogOn(), 5);
  EXPECT_EQ(c.IsDebugMode(), 0);
  EXPECT_EQ(c.GetProcMonCount() + c.GetProcCntCount() + c.GetEventCount() + c.GetLogMonCount() + c.GetFileMonCount(), 0);
  // The process poller loads its (empty) rules on its first run.
  EXPECT_EQ(c.IsProcMonModified(), 1);
  EXPECT_EQ(c.IsProcCntModified(), 1);
  EXPECT_EQ(c.IsEventModified() + c.IsLogMonModified() + c.IsFileMonModified() + c.IsCpuModified() +
                c.IsDiskIoModified() + c.IsMemModified() + c.IsFsModified() + c.IsIfModified(),
            0);
  EXPECT_EQ(c.IsRestartRequested() + c.IsDownloadRequested() + c.IsRealTimeDown(), 0);
  EXPECT_EQ(c.m_CheckupSys.load(), 0);
}

TEST(AgentConf, GenModifiedRaisesExactlyTheGeneralFlags) {
  CAgentConf c;
  c.SetGenModified(1);
  EXPECT_EQ(c.IsCpuModified(), 1);
  EXPECT_EQ(c.IsDiskIoModified(), 1);
  EXPECT_EQ(c.IsMemModified(), 1);
  EXPECT_EQ(c.IsFsModified(), 0);
  EXPECT_EQ(c.IsIfModified(), 0);
  c.SetGenModified(0);
  EXPECT_EQ(c.IsCpuModified() + c.IsDiskIoModified() + c.IsMemModified(), 0);
}

TEST(AgentConf, SameFileMarks) {
  LogMonTable t;
  t.count = 4;
  const char* paths[] = {"a.log", "a.log", "a.log", "b.log"};
  const int down[] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    t.m_LmPath[i] = paths[i];
    t.m_LmIsDownA[i] = down[i];
  }
  t.m_LmPath[4] = "b.log";  // beyond the count: never a partner
  MarkSameFiles(&t);
  EXPECT_EQ(t.m_LmSameFile[0], 1);
  EXPECT_EQ(t.m_LmSameFile[1], 0);  // same path, other is_down_a
  EXPECT_EQ(t.m_LmSameFile[2], 0);
  EXPECT_EQ(t.m_LmSameFile[3], 0);  // the last valid entry
}

TEST(AgentConf, TablesAreSeenWholeWhileReplaced) {
  // A writer replaces the table with tables whose entries all carry one
  // value; a reader must never see two values in one copy.
  CAgentConf c;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int v = 1; v <= 2000; ++v) {
      ProcCntTable t;
      t.count = 100;
      for (int i = 0; i < 100; ++i) {
        t.m_PcId[i] = v;
        t.m_PcName[i] = std::to_string(v);
      }
      c.SetProcCntTable(t);
      c.SetProcCntModified(1);
    }
    stop = true;
  });
  int torn = 0;
  int last_seen = 0;
  while (!stop) {
    c.SetProcCntModified(0);  // cleared before the copy, so no raise is lost
    ProcCntTable t = c.GetProcCntTable();
    for (int i = 1; i < t.count; ++i) torn += (t.m_PcId[i] != t.m_PcId[0] || t.m_PcName[i] != t.m_PcName[0]);
    last_seen = t.m_PcId[0];
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  // Either the reader already copied the final table, or its flag is still
  // raised so that the next reload will.
  EXPECT_TRUE(last_seen == 2000 || c.IsProcCntModified() == 1) << last_seen;
}

TEST(AgentConf, TextsAndTheManagerPairAreCopiedWhole) {
  CAgentConf c;
  std::atomic<bool> stop{false};
  const std::string a(64, 'a'), b(200, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) {
      c.SetHostName(i % 2 ? a : b);
      // Address a always goes with port 1, b with port 2.
      c.SetManager(i % 2 ? a : b, i % 2 ? 1 : 2);
    }
    stop = true;
  });
  int torn = 0, mixed = 0;
  while (!stop) {
    std::string s = c.GetHostName();
    torn += !(s.empty() || s == a || s == b);
    ManagerEndpoint m = c.GetManager();
    mixed += !((m.address.empty() && m.port == 0) || (m.address == a && m.port == 1) || (m.address == b && m.port == 2));
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(mixed, 0);
}

std::string g_ran;
platform::StartWindow g_window = platform::StartWindow::kDefault;
bool g_started = true;
bool RecordRun(const std::string& command_line, int*, platform::StartWindow window) {
  g_ran = command_line;
  g_window = window;
  return g_started;
}

TEST(AgentConf, StopServiceRunsTheServiceProgramWithoutAConsoleWindow) {
  CAgentConf c;
  for (bool started : {true, false}) {
    g_started = started;
    EXPECT_EQ(c.StopService(RecordRun), started ? 1 : 0);
    EXPECT_EQ(g_window, platform::StartWindow::kNoWindow);
    const std::string program = platform::QuoteArg(platform::JoinPath(platform::ProgramFolder(), kServiceProgram));
    EXPECT_EQ(g_ran, program + " /stop");
  }
}

}  // namespace
}  // namespace orv
