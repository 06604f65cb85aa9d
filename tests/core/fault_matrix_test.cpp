// Every client exchange of the agent's core against every way the central
// side can fail it: each cell checks the result, the log, the file state and
// that the call came back within its receive time-outs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_registrar.h"
#include "agent/core/download_file.h"
#include "agent/core/upload_file.h"
#include "central/central.h"
#include "central/fault_peer.h"
#include "common/line.h"
#include "fakes/fault_timer.h"
#include "fakes/full_listener.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace orv {
namespace {

using central::ApplyFault;
using central::Central;
using central::Fault;
using central::FaultCells;

constexpr int kTimeoutMs = 200;

// Upper bound for a cell: the receives that may time out, plus the trickled
// answer's bytes at their gap.
std::int64_t BoundMs(Fault fault, int timeouts, std::size_t answer_bytes) {
  std::int64_t ms = static_cast<std::int64_t>(timeouts) * kTimeoutMs + test::kFaultSlackMs;
  if (fault == Fault::kTrickleWithin) {
    ms += static_cast<std::int64_t>(answer_bytes) * central::TrickleGapMs(fault, kTimeoutMs);
  }
  return ms;
}

// Short periods for a cell. Against a trickle within the time-out (gaps of
// a twentieth of kTimeoutMs) each receive waits five times kTimeoutMs, so a
// scheduling stall of a loaded host cannot pass for a peer that went quiet.
AgentContext ShortContext(const std::string& folder, Fault fault = Fault::kRefuse) {
  const int receive_ms = fault == Fault::kTrickleWithin ? 5 * kTimeoutMs : kTimeoutMs;
  AgentContext ctx = AgentContext::ForFolder(folder);
  ctx.log_folder = folder;
  ctx.timing.recv_timeout_ms = receive_ms;
  ctx.timing.upload_ack_ms = receive_ms;
  ctx.timing.upload_done_ms = receive_ms;
  ctx.timing.retry_ms = 5;
  ctx.timing.connect_timeout_ms = kTimeoutMs;
  return ctx;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(FaultMatrix, LoadBalancing) {
  // Result, and which lines are logged beyond "try to: ...": the SEND line,
  // the RECV line of whatever arrived, and the stored manager's line.
  struct Want {
    int result;
    bool send, recv, manager;
  };
  const std::map<Fault, Want> want = {
      {Fault::kRefuse, {1, false, false, false}},      {Fault::kSilence, {1, true, false, false}},
      {Fault::kCloseAtOnce, {1, true, false, false}},  {Fault::kCloseMidLine, {1, true, true, false}},
      // The trickled answer ends within one receive wait: the time-out of
      // each receive, not the line, is LineReader's check
      // (TheTimeOutAppliesToEachReceiveNotTheLine).
      {Fault::kTrickleWithin, {0, true, true, true}},  {Fault::kTricklePast, {1, true, false, false}},
      {Fault::kOversized, {1, true, true, false}},     {Fault::kUnknownCode, {1, true, true, false}},
      {Fault::kEndless, {1, true, true, false}},
  };
  for (const auto& cell : FaultCells()) {
    SCOPED_TRACE(cell.name);
    test::TempDir dir;
    Central lb;
    ASSERT_TRUE(lb.Start());
    CAgentConf conf;
    conf.SetNodeId(17);
    conf.SetCustomerId("cust");
    conf.SetLoadBalancerAddress("127.0.0.1");
    conf.SetLoadBalancerPort(lb.Port());
    conf.SetManager("old.example", 4444);
    ApplyFault(lb, "L000", cell.fault, kTimeoutMs);
    const Want& w = want.at(cell.fault);

    test::Stopwatch watch;
    CAgentRegistrar registrar(&conf, ShortContext(dir.path(), cell.fault));
    EXPECT_EQ(registrar.InitAgent(), w.result);
    EXPECT_LE(watch.ElapsedMs(), BoundMs(cell.fault, 1, 32));

    EXPECT_EQ(conf.GetManager().address, w.manager ? "127.0.0.1" : "old.example");
    EXPECT_EQ(conf.GetManager().port, w.manager ? lb.Port() : 4444);
    std::vector<std::string> log = test::LogMessages(dir.path());
    ASSERT_EQ(log.size(), 1u + w.send + w.recv + w.manager);
    EXPECT_EQ(log[0], "try to: 127.0.0.1." + std::to_string(lb.Port()));
    if (w.send) {
      EXPECT_EQ(log[1], "InitAgent(loadb) : SEND [17|cust]");
    }
    if (w.recv) {
      EXPECT_TRUE(StartsWith(log[2], "InitAgent(loadb) : RECV [")) << log[2];
    }
    // A logged line is never longer than the reader's bound.
    for (const std::string& l : log) EXPECT_LE(l.size(), 2048u + 64u);
  }
  // A load balancer that drops connects is an unreachable one, given up
  // after the connect time-out.
  test::FullListener silent;
  ASSERT_TRUE(silent.ok());
  test::TempDir dir;
  CAgentConf conf;
  conf.SetNodeId(17);
  conf.SetLoadBalancerAddress("127.0.0.1");
  conf.SetLoadBalancerPort(silent.Port());
  conf.SetManager("old.example", 4444);
  test::Stopwatch watch;
  CAgentRegistrar registrar(&conf, ShortContext(dir.path()));
  EXPECT_EQ(registrar.InitAgent(), 1);
  EXPECT_LE(watch.ElapsedMs(), BoundMs(Fault::kRefuse, 1, 0));
  EXPECT_EQ(test::LogMessages(dir.path()), std::vector<std::string>{"try to: 127.0.0.1." + std::to_string(silent.Port())});
  EXPECT_EQ(conf.GetManager().address, "old.example");
}

TEST(FaultMatrix, Registration) {
  // The fault hits the first answer ("R001"); the exchange must end there.
  const std::map<Fault, int> want = {
      {Fault::kRefuse, 2},      {Fault::kSilence, 1},       {Fault::kCloseAtOnce, 1},
      {Fault::kCloseMidLine, 1}, {Fault::kTrickleWithin, 0}, {Fault::kTricklePast, 1},
      {Fault::kOversized, 1},   {Fault::kUnknownCode, 1},   {Fault::kEndless, 1},
  };
  HostInventory inv;
  inv.host_name = "HOST-A";
  inv.cpu_count = 1;
  for (const auto& cell : FaultCells()) {
    SCOPED_TRACE(cell.name);
    test::TempDir dir;
    Central manager;
    ASSERT_TRUE(manager.Start());
    manager.SetGeneral("HOST_NAME", "web-01");
    CAgentConf conf;
    conf.SetNodeId(17);
    conf.SetCustomerId("cust");
    conf.SetManager("127.0.0.1", manager.Port());
    ApplyFault(manager, "R001", cell.fault, kTimeoutMs);
    const int result = want.at(cell.fault);

    test::Stopwatch watch;
    CAgentRegistrar registrar(&conf, ShortContext(dir.path(), cell.fault));
    EXPECT_EQ(registrar.RegisterAgent(inv), result);
    // A whole registration is a few dozen exchanges; a failed one ends at
    // its first answer.
    EXPECT_LE(watch.ElapsedMs(), BoundMs(cell.fault, result == 0 ? 0 : 1, 256));

    // Every connection is closed again, a failed one included.
    EXPECT_TRUE(manager.WaitForClosed(manager.Connections().size(), 3000));
    EXPECT_EQ(manager.LinesWithCode("R001").size(), result == 2 ? 0u : 1u);
    // Nothing after the failed answer was asked for.
    EXPECT_EQ(manager.LinesWithCode("R002").size(), result == 0 ? 1u : 0u);
    EXPECT_EQ(conf.GetHostName(), result == 0 ? "web-01" : "");
    if (result == 2) {
      EXPECT_TRUE(test::LogMessages(dir.path()).empty());
    }
  }
  // A manager that drops connects: as refused, after the connect time-out.
  test::FullListener silent;
  ASSERT_TRUE(silent.ok());
  test::TempDir dir;
  CAgentConf conf;
  conf.SetNodeId(17);
  conf.SetManager("127.0.0.1", silent.Port());
  test::Stopwatch watch;
  CAgentRegistrar registrar(&conf, ShortContext(dir.path()));
  EXPECT_EQ(registrar.RegisterAgent(inv), 2);
  EXPECT_LE(watch.ElapsedMs(), BoundMs(Fault::kRefuse, 1, 0));
  EXPECT_TRUE(test::LogMessages(dir.path()).empty());
}

// The download's file server is a central side of its own, so that the
// outcome still reaches the manager when the server misbehaves.
TEST(FaultMatrix, Download) {
  const std::string data(3000, 'd');
  for (const auto& cell : FaultCells()) {
    for (bool good_file : {false, true}) {
      SCOPED_TRACE(std::string(cell.name) + (good_file ? ", over a good file" : ""));
      test::TempDir dir;
      Central manager, server;
      ASSERT_TRUE(manager.Start());
      ASSERT_TRUE(server.Start());
      server.PutFile("f", data);
      ApplyFault(server, "U000", cell.fault, kTimeoutMs);
      auto conf = std::make_shared<CAgentConf>();
      conf->SetNodeId(17);
      conf->SetManager("127.0.0.1", manager.Port());
      const std::string target = dir.File("target.bin");
      if (good_file) dir.Write("target.bin", "good");
      // A trickled header (-1: success) ends within one receive wait; that
      // the time-out is each receive's, not the line's, is LineReader's
      // check (TheTimeOutAppliesToEachReceiveNotTheLine).
      const int code = cell.fault == Fault::kTrickleWithin ? -1 : cell.fault == Fault::kRefuse ? 14667 : 12655;

      test::Stopwatch watch;
      CDownloadFile job(conf, ShortContext(dir.path(), cell.fault));
      job.Prepare("127.0.0.1", server.Port(), 21, "f", target);
      EXPECT_EQ(job.ThreadFunc(), code);
      EXPECT_LE(watch.ElapsedMs(), BoundMs(cell.fault, 1, 16));

      ASSERT_TRUE(manager.WaitForLine("D000", 5000));
      const std::string status = code == -1 ? "is_success = 1,fail_code = -1"
                                            : Format("is_success = 2,fail_code = %d", code);
      ASSERT_FALSE(manager.LinesWithCode("D000").empty());
      EXPECT_NE(manager.LinesWithCode("D000")[0].find(status), std::string::npos);
      // The target is the whole file or what it was before; no part file stays.
      if (code == -1) {
        EXPECT_EQ(dir.Read("target.bin"), data);
      } else if (good_file) {
        EXPECT_EQ(dir.Read("target.bin"), "good");
      } else {
        EXPECT_FALSE(platform::FileExists(target));
      }
      // The download logs nothing whatever happens: the statement is its report.
      EXPECT_TRUE(test::LogMessages(dir.path()).empty());
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find("orvpart"), std::string::npos) << e.path();
      }
    }
  }
  // A file server that drops connects: unreachable after the connect
  // time-out, the good file untouched.
  test::FullListener silent;
  ASSERT_TRUE(silent.ok());
  test::TempDir dir;
  Central manager;
  ASSERT_TRUE(manager.Start());
  auto conf = std::make_shared<CAgentConf>();
  conf->SetNodeId(17);
  conf->SetManager("127.0.0.1", manager.Port());
  dir.Write("target.bin", "good");
  test::Stopwatch watch;
  CDownloadFile job(conf, ShortContext(dir.path()));
  job.Prepare("127.0.0.1", silent.Port(), 21, "f", dir.File("target.bin"));
  EXPECT_EQ(job.ThreadFunc(), 14667);
  EXPECT_LE(watch.ElapsedMs(), BoundMs(Fault::kRefuse, 1, 0));
  EXPECT_EQ(dir.Read("target.bin"), "good");
}

TEST(FaultMatrix, Upload) {
  for (const auto& cell : FaultCells()) {
    SCOPED_TRACE(cell.name);
    test::TempDir dir;
    Central manager, server;
    ASSERT_TRUE(manager.Start());
    ASSERT_TRUE(server.Start());
    ApplyFault(server, "U001", cell.fault, kTimeoutMs);
    auto conf = std::make_shared<CAgentConf>();
    conf->SetNodeId(17);
    conf->SetManager("127.0.0.1", manager.Port());
    const std::string path = dir.Write("ten", "0123456789");
    // A trickled answer (-1: success) ends within one receive wait; that
    // the time-out is each receive's, not the line's, is LineReader's check
    // (TheTimeOutAppliesToEachReceiveNotTheLine).
    const int code = cell.fault == Fault::kTrickleWithin ? -1 : cell.fault == Fault::kRefuse ? 14667 : 0;

    test::Stopwatch watch;
    CUploadFile job(conf, ShortContext(dir.path(), cell.fault));
    job.Prepare("127.0.0.1", server.Port(), 13, path, "r");
    EXPECT_EQ(job.ThreadFunc(), code);
    // The header's answer and the answer after the blocks may each time out.
    EXPECT_LE(watch.ElapsedMs(), BoundMs(cell.fault, 2, 16));

    ASSERT_TRUE(manager.WaitForLine("D000", 5000));
    const std::string status =
        code == -1 ? "is_success = 1,fail_code = -1" : Format("is_success = 2,fail_code = %d", code);
    ASSERT_FALSE(manager.LinesWithCode("D000").empty());
    EXPECT_NE(manager.LinesWithCode("D000")[0].find(status), std::string::npos);
    std::vector<std::string> log = test::LogMessages(dir.path());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), code == -1 ? std::string("Upload is success") : Format("Error code is %d", code));
    if (code == -1) {
      server.WaitUntil([&] { return server.Upload("r").has_value(); }, 3000);
      EXPECT_EQ(server.Upload("r"), std::optional<std::string>("0123456789"));
    }
  }
  // A file server that drops connects: unreachable after the connect time-out.
  test::FullListener silent;
  ASSERT_TRUE(silent.ok());
  test::TempDir dir;
  Central manager;
  ASSERT_TRUE(manager.Start());
  auto conf = std::make_shared<CAgentConf>();
  conf->SetNodeId(17);
  conf->SetManager("127.0.0.1", manager.Port());
  test::Stopwatch watch;
  CUploadFile job(conf, ShortContext(dir.path()));
  job.Prepare("127.0.0.1", silent.Port(), 13, dir.Write("ten", "0123456789"), "r");
  EXPECT_EQ(job.ThreadFunc(), 14667);
  EXPECT_LE(watch.ElapsedMs(), BoundMs(Fault::kRefuse, 1, 0));
}

}  // namespace
}  // namespace orv
