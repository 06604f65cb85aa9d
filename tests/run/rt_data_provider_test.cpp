#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/job_thread.h"
#include "agent/run/rt_data_provider.h"
#include "agent/run/rt_requests.h"
#include "central/central.h"
#include "central/fault_peer.h"
#include "common/line.h"
#include "fakes/fake_clock.h"
#include "fakes/fault_timer.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/net.h"
#include "platform/processes.h"

namespace orv {
namespace {

using central::Central;

struct Channel {
  test::TempDir dir;
  test::FakeClock clock;
  Central manager;
  std::shared_ptr<CAgentConf> conf = std::make_shared<CAgentConf>();
  AgentContext ctx;
  std::atomic<int> stop_calls{0};
  std::unique_ptr<CRTDataProvider> rt;
  int channel = -1;

  explicit Channel(bool start = true) {
    EXPECT_TRUE(manager.Start());
    clock.now = 1000000;
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    ctx.timing.select_ms = 20;
    ctx.timing.request_pause_ms = 30;
    ctx.timing.recv_timeout_ms = 1000;
    conf->SetNodeId(17);
    conf->SetCustomerId("cust");
    conf->SetManager("127.0.0.1", manager.Port());
    conf->SetLoadBalancerAddress("127.0.0.1");
    conf->SetLoadBalancerPort(manager.Port());
    std::snprintf(conf->m_Version, sizeof conf->m_Version, "%s", "00010003");
    rt = std::make_unique<CRTDataProvider>(conf, ctx, [this] {
      ++stop_calls;
      return 1;
    });
    if (start) Open();
  }
  void Open() {
    rt->Start();
    channel = manager.WaitForRequestChannel(test::kWaitMs);
    ASSERT_GT(channel, 0);
  }
  // Sends a request and returns the lines the agent sent back for it.
  std::vector<std::string> Ask(const std::string& request, std::size_t lines_expected) {
    std::size_t before = Received().size();
    manager.Send(channel, request);
    manager.WaitUntil([&] { return Received().size() >= before + lines_expected; }, test::kWaitMs);
    std::vector<std::string> all = Received();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  // Lines after "CCCC" or a single answer: waits until a line with that
  // code arrives.
  std::vector<std::string> AskRows(const std::string& request) {
    std::size_t before = Received().size();
    manager.Send(channel, request);
    manager.WaitUntil(
        [&] {
          auto r = Received();
          for (std::size_t i = before; i < r.size(); ++i)
            if (r[i] == "CCCC\n") return true;
          return false;
        },
        test::kWaitMs);
    std::vector<std::string> all = Received();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  std::vector<std::string> Received() {
    auto c = manager.Connection(channel);
    return c ? c->received : std::vector<std::string>{};
  }
  // The thread has ended, and with it everything it does on its way out:
  // it counts as ended just before it raises the down flag, so once it has,
  // it is joined (a few statements from its end) before any check.
  bool WaitEnded() {
    if (!test::WaitFor([&] { return rt->HasEnded(); })) return false;
    rt->Join();
    return true;
  }
  // The central side has written bytes (queued by Send) to the channel.
  bool WaitSent(const std::string& bytes) {
    return manager.WaitUntil(
        [&] {
          auto c = manager.Connection(channel);
          if (!c) return false;
          return std::any_of(c->events.begin(), c->events.end(), [&](const central::Event& e) {
            return e.direction == central::Direction::kOut && e.bytes == bytes;
          });
        },
        test::kWaitMs);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

TEST(RequestArguments, JobRequestsAreScannedCharacterByCharacter) {
  CommandRequest c = ParseCommandRequest("E001 12|1|dir C:\\ | find \"x\"\n");
  EXPECT_EQ(c.id, 12);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.text, "dir C:\\ | find \"x\"");
  c = ParseCommandRequest("E001 7\n");
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.text, "7");
  c = ParseCommandRequest("E001");
  EXPECT_EQ(c.text, "");

  TransferRequest t = ParseTransferRequest("E002 5|10.0.0.9|7010|setup.exe|C:\\tmp\\setup.exe\n");
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.address, "10.0.0.9");
  EXPECT_EQ(t.port, 7010);
  EXPECT_EQ(t.remote_name, "setup.exe");
  EXPECT_EQ(t.local_path, "C:\\tmp\\setup.exe");
  // A further bar discards what it ends: the local path is the last text.
  t = ParseTransferRequest("E003 5|h|1|r|dropped|kept");
  EXPECT_EQ(t.remote_name, "r");
  EXPECT_EQ(t.local_path, "kept");
  t = ParseTransferRequest("E002 5|h");
  EXPECT_EQ(t.id, 5);
  EXPECT_EQ(t.address, "");
  EXPECT_EQ(t.local_path, "h");
  EXPECT_EQ(RequestArgument("QG08 on"), "on");
  EXPECT_EQ(RequestArgument("QG08 on\nrest"), "on");
  EXPECT_EQ(RequestArgument("Q007"), "");
}

TEST(RequestChannel, PercentOfANonPositiveTotalIsZero) {
  EXPECT_EQ(Format("%f", CRTDataProvider::CalcPercent(0, 512)), "0.000000");
  EXPECT_EQ(CRTDataProvider::CalcPercent(-1, 5), 0.0);
  EXPECT_DOUBLE_EQ(CRTDataProvider::CalcPercent(2048, 512), 25.0);
}

TEST(RequestChannel, OpensWithR000AndAnswersTheCheck) {
  Channel ch;
  ch.clock.now = 1000500;
  std::vector<std::string> got = ch.Ask("Q000\n", 1);
  ASSERT_FALSE(ch.Received().empty());
  EXPECT_EQ(ch.Received().front(), "R000 17|cust\n");
  EXPECT_EQ(got, std::vector<std::string>{"AAAA 1|1\n"});
  EXPECT_EQ(ch.rt->GetLastCheckTime(), 1000500);
  // The check is not logged as a request.
  for (const std::string& m : ch.Log()) EXPECT_EQ(m.find("requested"), std::string::npos) << m;
}

TEST(RequestChannel, LiveValueRows) {
  Channel ch;
  std::vector<std::string> cpu = ch.Ask("Q001\n", 1);
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(cpu[0].rfind("AAAA ", 0), 0u);
  EXPECT_EQ(std::count(cpu[0].begin(), cpu[0].end(), '|'), 5);
  std::vector<std::string> mem = ch.Ask("Q002\n", 1);
  ASSERT_EQ(mem.size(), 1u);
  EXPECT_EQ(std::count(mem[0].begin(), mem[0].end(), '|'), 10);
  std::vector<std::string> files = ch.AskRows("Q004\n");
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back(), "CCCC\n");
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    EXPECT_EQ(files[i].rfind("BBBB ", 0), 0u);
    EXPECT_NE(files[i].find("|0.000000|0.000000|0.000000\n"), std::string::npos) << files[i];
  }
  std::vector<std::string> ifs = ch.AskRows("Q005\n");
  for (std::size_t i = 0; i + 1 < ifs.size(); ++i)
    EXPECT_NE(ifs[i].find("|1.000000|1.000000|1.000000\n"), std::string::npos) << ifs[i];
  std::vector<std::string> procs = ch.AskRows("Q006\n");
  ASSERT_GT(procs.size(), 1u);
  // "BBBB <pid>|<name>|[<name>]|<name>"
  const std::string& row = procs[0];
  std::size_t b1 = row.find('|'), b2 = row.find('|', b1 + 1), b3 = row.find('|', b2 + 1);
  ASSERT_NE(b3, std::string::npos);
  std::string name = row.substr(b1 + 1, b2 - b1 - 1);
  EXPECT_EQ(row.substr(b2 + 1, b3 - b2 - 1), "[" + name + "]");
  EXPECT_EQ(row.substr(b3 + 1), name + "\n");
  std::vector<std::string> dirs = ch.AskRows("Q007\n");
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.back(), "CCCC\n");
  EXPECT_TRUE(test::ContainsInOrder(ch.Log(), {"CRTDataProvider::requested: 5 bytes, 'Q001'",
                                               "CRTDataProvider::requested: 5 bytes, 'Q007'"}));
}

TEST(RequestChannel, DebugModeRequestAndReplyLogging) {
  Channel ch;
  // The mode changes after the reply is sent: wait for the next answer.
  EXPECT_EQ(ch.Ask("QG08 ON\n", 1), std::vector<std::string>{"AAAA ok\n"});
  ch.Ask("Q000\n", 1);
  EXPECT_EQ(ch.conf->IsDebugMode(), 0);  // exact, case-sensitive
  ch.Ask("QG08 on\n", 1);
  ch.Ask("Q000\n", 1);
  EXPECT_EQ(ch.conf->IsDebugMode(), 1);
  ch.Ask("QG08 off\n", 1);
  ch.manager.WaitUntil([&] { return ch.conf->IsDebugMode() == 0; }, test::kWaitMs);
  EXPECT_EQ(ch.conf->IsDebugMode(), 0);
  std::vector<std::string> log = ch.Log();
  // Switching on does not log its own reply; switching off does.
  EXPECT_EQ(test::CountOf(log, "CRTDataProvider(DEBUGMODE) : SEND [AAAA ok]"), 1);
  EXPECT_EQ(test::CountOf(log, "CRTDataProvider(CHECK_A) : SEND [AAAA 1|1]"), 1);  // only while on
  EXPECT_TRUE(test::ContainsInOrder(log, {"CRTDataProvider::requested: 8 bytes, 'QG08 on'",
                                          "CRTDataProvider(CHECK_A) : SEND [AAAA 1|1]",
                                          "CRTDataProvider::requested: 9 bytes, 'QG08 off'",
                                          "CRTDataProvider(DEBUGMODE) : SEND [AAAA ok]"}));
}

TEST(RequestChannel, JobAndRuleRequestsAnswerOkUnderTheirNames) {
  Channel ch;
  ch.conf->SetDebugMode(1);
  const struct {
    const char* request;
    const char* name;
  } cases[] = {
      {"E001 4|1|\n", "COMMAND"},       {"E002 5||0|r|l\n", "DOWNFILE"}, {"E003 6||0|r|l\n", "UPLOADFILE"},
      {"S001\n", "GEN_CONF"},           {"S002\n", "DISK_CONF"},         {"S003\n", "IF_CONF"},
      {"S004\n", "PROCESS_CONF"},       {"S005\n", "EVENT_CONF"},        {"S006\n", "FILEMON_CONF"},
      {"S007\n", "LOGMON_CONF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ch.Ask(c.request, 1), std::vector<std::string>{"AAAA OK\n"});
    const std::string logged = std::string("CRTDataProvider(") + c.name + ") : SEND [AAAA OK]";
    ch.manager.WaitUntil([&] { return test::CountOf(ch.Log(), logged) == 1; }, test::kWaitMs);
    EXPECT_EQ(test::CountOf(ch.Log(), logged), 1);
  }
  // The hourly re-balancing shows its exchange in debug mode.
  ch.clock.mono_ms = test::FakeClock::kMonoStartMs + 3601 * 1000;
  ASSERT_TRUE(ch.manager.WaitForLine("L000", test::kWaitMs));
  ch.Ask("Q000\n", 1);
  EXPECT_TRUE(test::ContainsInOrder(
      ch.Log(), {"Re LoadBalancing : SEND [17|cust]",
                 "Re LoadBalancing : RECV [127.0.0.1|" + std::to_string(ch.manager.Port()) + "]"}))
      << ::testing::PrintToString(ch.Log());
  // The three jobs have reported before the folders go away.
  EXPECT_TRUE(WaitForJobs(test::kWaitMs));
}

TEST(RequestChannel, ControlRequestsEndTheThread) {
  for (const char* code : {"QG06", "QG07"}) {
    Channel ch;
    EXPECT_EQ(ch.Ask(std::string(code) + "\n", 1), std::vector<std::string>{"AAAA OK\n"});
    ASSERT_TRUE(ch.WaitEnded());
    bool download = std::string(code) == "QG06";
    EXPECT_EQ(ch.conf->IsDownloadRequested(), download ? 1 : 0);
    EXPECT_EQ(ch.conf->IsRestartRequested(), download ? 0 : 1);
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
    ASSERT_FALSE(ch.Log().empty());
    EXPECT_EQ(ch.Log().back(), "Thread is exit at Real Time");
  }
  Channel kill;
  kill.conf->SetDebugMode(1);
  EXPECT_EQ(kill.Ask("QG04\n", 1), std::vector<std::string>{"AAAA OK\n"});
  kill.manager.WaitUntil([&] { return kill.stop_calls.load() == 2; }, test::kWaitMs);
  EXPECT_EQ(kill.stop_calls.load(), 2);  // the agent survived the first run
  kill.manager.WaitUntil([&] { return test::CountOf(kill.Log(), "CRTDataProvider(KILL)") == 1; }, test::kWaitMs);
  EXPECT_EQ(test::CountOf(kill.Log(), "CRTDataProvider(KILL)"), 1);
}

TEST(RequestChannel, FailuresEndTheThreadAndRaiseTheDownFlag) {
  {
    Channel ch;
    ch.Ask("Q9ZZ junk\n", 0);
    ASSERT_TRUE(ch.WaitEnded());
    EXPECT_TRUE(test::ContainsInOrder(ch.Log(), {"CRTDataProvider::requested: 10 bytes, 'Q9ZZ junk'",
                                                 "Recieve data is strange at Real Time", "Thread is exit at Real Time"}));
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
  }
  {
    Channel ch;
    ch.manager.Send(ch.channel, "Q00");  // cut off by the close below
    ASSERT_TRUE(ch.WaitSent("Q00"));
    ch.manager.Stop();
    ASSERT_TRUE(ch.WaitEnded());
    // A line without its line feed is no request: never acted on.
    EXPECT_TRUE(test::ContainsInOrder(ch.Log(), {"CRTDataProvider::requested: 3 bytes, 'Q00'",
                                                 "Recieve data is strange at Real Time", "Thread is exit at Real Time"}));
  }
  {
    Channel ch(false);
    ch.conf->SetManager("127.0.0.1", Central::UnusedPort());
    ch.rt->Start();
    ASSERT_TRUE(ch.WaitEnded());
    EXPECT_EQ(ch.Log(), (std::vector<std::string>{"Real Time is Disconnection", "Thread is exit at Real Time"}));
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
  }
  {
    // Stop while waiting ends the thread; a retired channel raises no flag.
    Channel ch;
    ch.rt->Retire();
    ch.rt->Stop();
    ASSERT_TRUE(ch.WaitEnded());
    ASSERT_FALSE(ch.Log().empty());
    EXPECT_EQ(ch.Log().back(), "Thread is exit at Real Time");
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 0);
  }
}

TEST(RequestChannel, ARequestCutAtTheBoundIsNeverActedOn) {
  Channel ch;
  // The command would report to the manager; its line feed comes only after
  // the 2047 bytes that one request may hold.
  const std::string request = "E001 4|1|echo cut" + std::string(2100, ' ') + "\n";
  ch.manager.Send(ch.channel, request);
  ASSERT_TRUE(ch.WaitEnded());
  EXPECT_TRUE(WaitForJobs(test::kWaitMs));
  EXPECT_TRUE(ch.manager.LinesWithCode("D000").empty());
  EXPECT_EQ(ch.Received(), std::vector<std::string>{"R000 17|cust\n"});  // not even answered
  const std::vector<std::string> log = ch.Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3].rfind("CRTDataProvider::requested: 2047 bytes, 'E001 4|1|echo cut ", 0), 0u);
  EXPECT_EQ(log[log.size() - 2], "Recieve data is strange at Real Time");
  EXPECT_EQ(log.back(), "Thread is exit at Real Time");
  EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
}

TEST(RequestChannel, StopWhileOpeningHolds) {
  // The "R000" answer arrives only after the stop: the thread must not go
  // on to serve the channel.
  Channel ch(false);
  ch.manager.SetMode("R000", central::Mode::kTrickle, 40);
  ch.rt->Start();
  ch.rt->Stop();
  ASSERT_TRUE(ch.WaitEnded());
  ASSERT_FALSE(ch.Log().empty());
  EXPECT_EQ(ch.Log().back(), "Thread is exit at Real Time");
}

TEST(RequestChannel, RuleFetchRunsAfterTheReplyAndOnceMoreOnFailure) {
  Channel ch;
  ch.manager.SetQueryReply("orv_event_req", {"FFFF no\n", "CCCC\n"});
  std::vector<std::string> got = ch.Ask("S005\n", 1);
  EXPECT_EQ(got, std::vector<std::string>{"AAAA OK\n"});
  ASSERT_TRUE(ch.manager.WaitUntil([&] { return ch.manager.Queries().size() >= 2; }, test::kWaitMs));
  // The fetch runs on the channel's thread: the next request is answered
  // only after it, and its retry, have ended.
  EXPECT_EQ(ch.Ask("Q000\n", 1), std::vector<std::string>{"AAAA 1|1\n"});
  EXPECT_EQ(ch.manager.Queries().size(), 2u);  // tried exactly once more
}

TEST(RequestChannel, HourlyRebalancingMovesToANewManager) {
  Channel ch;
  Central second;
  ASSERT_TRUE(second.Start());
  // The channel serves (an answered request shows it), so it has taken the
  // time its hour counts from before the clock moves on.
  ch.Ask("Q000\n", 1);
  // The load balancer names the same manager first: nothing changes.
  ch.clock.mono_ms = test::FakeClock::kMonoStartMs + 3601 * 1000;
  ASSERT_TRUE(ch.manager.WaitForLine("L000", test::kWaitMs));
  ch.Ask("Q000\n", 1);
  EXPECT_EQ(ch.conf->GetManager().port, ch.manager.Port());
  for (const std::string& m : ch.Log()) EXPECT_EQ(m.find("Re LoadBalancing"), std::string::npos) << m;
  // An hour later it names another one.
  ch.manager.SetReply("L000", {"AAAA 127.0.0.1|" + std::to_string(second.Port()) + "\n"});
  ch.clock.mono_ms = test::FakeClock::kMonoStartMs + 2 * 3601 * 1000;
  ASSERT_GT(second.WaitForRequestChannel(test::kWaitMs), 0);
  EXPECT_EQ(ch.conf->GetManager().port, second.Port());
  EXPECT_EQ(test::CountOf(ch.Log(), "Re LoadBalancing : New Manager: 127.0.0.1." + std::to_string(second.Port()) +
                                        ", version: 900000, filoset-new, 00010003"),
            1);
  EXPECT_EQ(second.LinesWithCode("R000"), std::vector<std::string>{"R000 17|cust\n"});
  EXPECT_EQ(ch.conf->IsRealTimeDown(), 0);
}

TEST(RequestChannel, RebalancingResolvesALoadBalancerNameThatDidNotResolve) {
  Channel ch(false);
  ch.conf->SetLoadBalancerAddress("");
  ch.conf->SetLoadBalancerName("lb.boot.test");
  std::atomic<int> lookups{0}, other_names{0};
  ch.ctx.resolve_host = [&](const std::string& name) -> std::string {
    if (name != "lb.boot.test") ++other_names;
    return ++lookups >= 3 ? "127.0.0.1" : "";
  };
  ch.rt = std::make_unique<CRTDataProvider>(ch.conf, ch.ctx, [] { return 1; });
  ch.Open();
  ch.Ask("Q000\n", 1);
  // Each hour's re-balancing looks the name up again; the first two find
  // nothing, so no load balancer is asked.
  for (int hour = 1; hour <= 2; ++hour) {
    ch.clock.mono_ms = test::FakeClock::kMonoStartMs + hour * 3601 * 1000;
    ASSERT_TRUE(test::WaitFor([&] { return lookups.load() >= hour; }));
    ch.Ask("Q000\n", 1);
  }
  EXPECT_TRUE(ch.manager.LinesWithCode("L000").empty());
  ch.clock.mono_ms = test::FakeClock::kMonoStartMs + 3 * 3601 * 1000;
  ASSERT_TRUE(ch.manager.WaitForLine("L000", test::kWaitMs));
  EXPECT_EQ(ch.manager.LinesWithCode("L000"), std::vector<std::string>{"L000 17|cust\n"});
  EXPECT_EQ(ch.conf->GetLoadBalancerAddress(), "127.0.0.1");
  // Resolved once, kept: the next hour asks the load balancer without a look-up.
  ch.Ask("Q000\n", 1);
  ch.clock.mono_ms = test::FakeClock::kMonoStartMs + 4 * 3601 * 1000;
  ASSERT_TRUE(ch.manager.WaitForLine("L000", test::kWaitMs, 2));
  EXPECT_EQ(lookups.load(), 3);
  EXPECT_EQ(other_names.load(), 0);
}

TEST(RequestChannel, RequestsThatArriveTogetherAreAnsweredOneByOne) {
  Channel ch;
  std::vector<std::string> got = ch.Ask("Q000\nQG08 on\n", 2);
  EXPECT_EQ(got, (std::vector<std::string>{"AAAA 1|1\n", "AAAA ok\n"}));
}

// A connection that holds the requests to read and records what the
// channel writes, and how.
class RecordingConnection final : public RequestConnection {
 public:
  explicit RecordingConnection(std::string input) : input_(std::move(input)) {}
  int WaitReadable(int) override { return 1; }
  platform::RecvStatus Fill(std::size_t, int) override {
    return input_.empty() ? platform::RecvStatus::kClosed : platform::RecvStatus::kData;
  }
  std::string_view Buffered() const override { return input_; }
  void Consume(std::size_t n) override { input_.erase(0, n); }
  bool SendAll(std::string_view data) override {
    Flush();
    if (!data.empty()) writes.emplace_back(data);
    return true;
  }
  // As the socket does: queued bytes leave together, in writes of at most
  // a batch.
  void Queue(std::string_view data) override {
    if (!queued_.empty() && queued_.size() + data.size() > platform::Socket::kMaxBatch) Flush();
    queued_.append(data);
  }
  bool Flush() override {
    if (!queued_.empty()) writes.push_back(std::move(queued_));
    queued_.clear();
    return true;
  }
  std::vector<std::string> writes;

 private:
  std::string input_;
  std::string queued_;
};

// Every process of the host at once, named by its id.
class ManyProcesses final : public platform::ProcessSource {
 public:
  explicit ManyProcesses(std::uint32_t n) : n_(n) {}
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    out->clear();
    for (std::uint32_t pid = 1; pid <= n_; ++pid) out->push_back({pid, std::string("p").append(std::to_string(pid)) + ".exe"});
    return true;
  }
  bool Times(std::uint32_t, platform::ProcessTimes*) override { return false; }

 private:
  std::uint32_t n_;
};

TEST(RequestChannel, RowsLeaveInBatchesNotOneWritePerRow) {
  // 5,000 process rows: the bytes are those of the rows and "CCCC" in
  // order, written in batches of at most 64 KiB, not one write per row.
  test::TempDir dir;
  test::FakeClock clock;
  AgentContext ctx = AgentContext::ForFolder(dir.path());
  ctx.log_folder = dir.path();
  ctx.clock = &clock;
  ctx.timing.request_pause_ms = 0;
  auto conf = std::make_shared<CAgentConf>();
  ManyProcesses procs(5000);
  RTHostSources sources;
  sources.processes = &procs;
  CRTDataProvider rt(conf, ctx, nullptr, sources, RTJobStarters{});
  RecordingConnection conn("Q006\n");
  rt.ServeConnection(conn);

  std::string expected;
  for (std::uint32_t pid = 1; pid <= 5000; ++pid) {
    const std::string name = std::string("p").append(std::to_string(pid));
    expected += "BBBB " + std::to_string(pid) + "|" + name + "|[" + name + "]|" + name + "\n";
  }
  expected += "CCCC\n";
  std::string all;
  for (const std::string& w : conn.writes) {
    EXPECT_LE(w.size(), platform::Socket::kMaxBatch);
    all += w;
  }
  EXPECT_EQ(all, expected);
  EXPECT_LE(conn.writes.size(), expected.size() / platform::Socket::kMaxBatch + 2);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

using central::Fault;

// Opening the channel against every fault of the "R000" answer: only a
// whole "AAAA" (however slowly it comes) opens it; every other ending ends
// the thread within one receive time-out, logs its exit and raises the
// down flag.
TEST(RequestChannelFaultMatrix, Opening) {
  for (const auto& cell : central::FaultCells()) {
    SCOPED_TRACE(cell.name);
    Channel ch(false);
    // Against a trickle within the time-out (gaps of a twentieth of 200 ms)
    // each receive waits five times as long, so a scheduling stall of a
    // loaded host cannot pass for a peer that went quiet.
    ch.ctx.timing.recv_timeout_ms = cell.fault == Fault::kTrickleWithin ? 1000 : 200;
    ch.rt = std::make_unique<CRTDataProvider>(ch.conf, ch.ctx, nullptr);
    // Only what the thread logs counts (building the pollers may log too).
    const std::size_t skip = ch.Log().size();
    central::ApplyFault(ch.manager, "R000", cell.fault, 200);
    // The trickled "AAAA" ends within one receive wait: that a time-out
    // applies to each receive, not the line, is
    // LineReader.TheTimeOutAppliesToEachReceiveNotTheLine's check.
    const bool opens = cell.fault == Fault::kTrickleWithin;
    test::Stopwatch watch;
    ch.rt->Start();
    if (opens) {
      // Open: it answers the check on the channel.
      ch.channel = ch.manager.WaitForRequestChannel(10000);
      ASSERT_GT(ch.channel, 0);
      ch.manager.SetMode("R000", central::Mode::kNormal);
      EXPECT_EQ(ch.Ask("Q000\n", 1), std::vector<std::string>{"AAAA 1|1\n"});
      ch.rt->Stop();
    }
    ASSERT_TRUE(ch.WaitEnded());
    if (!opens) {
      EXPECT_LE(watch.ElapsedMs(), ch.ctx.timing.recv_timeout_ms + test::kFaultSlackMs);
    }
    std::vector<std::string> log = ch.Log();
    log.erase(log.begin(), log.begin() + static_cast<long>(std::min(skip, log.size())));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Thread is exit at Real Time");
    if (cell.fault == Fault::kRefuse) {
      EXPECT_EQ(log, (std::vector<std::string>{"Real Time is Disconnection", "Thread is exit at Real Time"}));
    } else if (!opens) {
      // An answer cut at the bound or by the close is no answer either.
      EXPECT_EQ(log.size(), 1u);
    }
    // Every ending raises the down flag, a stop included.
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
  }
}

// Requests that reach an open channel broken in every way. The agent is the
// reader here, so each cell is the manager's request line: nothing, the
// connection closed, a line cut off, trickled bytes, a line past the bound,
// an unknown code, bytes without end. A request that arrives whole is
// answered; any other ends the thread with its log line, within one
// receive time-out.
TEST(RequestChannelFaultMatrix, Requests) {
  struct Want {
    std::vector<std::string> log;  // in order, the last lines of the log
    bool answered;                 // "AAAA 1|1" came back for a "Q000"
  };
  const std::vector<std::string> read_error = {"Read Buffer Error at Real Time", "Thread is exit at Real Time"};
  const std::vector<std::string> strange = {"Recieve data is strange at Real Time", "Thread is exit at Real Time"};
  const std::map<Fault, Want> want = {
      {Fault::kRefuse, {read_error, false}},        // the manager drops the channel
      {Fault::kSilence, {{"Thread is exit at Real Time"}, false}},  // waits until stopped
      {Fault::kCloseAtOnce, {read_error, false}},
      {Fault::kCloseMidLine, {strange, false}},  // a cut line is never acted on
      // Five bytes at 10 ms gaps end well within one receive wait, so this
      // cell cannot tell a time-out of each receive from one of the whole
      // line; LineReader.TheTimeOutAppliesToEachReceiveNotTheLine does.
      {Fault::kTrickleWithin, {{"Thread is exit at Real Time"}, true}},
      {Fault::kTricklePast, {read_error, false}},
      {Fault::kOversized, {strange, false}},  // cut at the bound: not a "Q000"
      {Fault::kUnknownCode, {strange, false}},
      {Fault::kEndless, {strange, false}},
  };
  for (const auto& cell : central::FaultCells()) {
    SCOPED_TRACE(cell.name);
    Channel ch(false);
    // As above: a within-trickle's receives wait five times its gaps' basis.
    ch.ctx.timing.recv_timeout_ms = cell.fault == Fault::kTrickleWithin ? 1000 : 200;
    ch.ctx.timing.request_pause_ms = 10;
    ch.rt = std::make_unique<CRTDataProvider>(ch.conf, ch.ctx, nullptr);
    ch.Open();
    const int gap = central::TrickleGapMs(cell.fault, 200);
    auto trickle = [&](const std::string& bytes) {
      for (char c : bytes) {
        ch.manager.Send(ch.channel, std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(gap));
      }
    };
    test::Stopwatch watch;
    switch (cell.fault) {
      case Fault::kRefuse:
      case Fault::kCloseAtOnce: ch.manager.Stop(); break;
      case Fault::kSilence: break;
      case Fault::kCloseMidLine:
        ch.manager.Send(ch.channel, "Q00");
        ASSERT_TRUE(ch.WaitSent("Q00"));
        ch.manager.Stop();
        break;
      case Fault::kTrickleWithin: trickle("Q000\n"); break;
      case Fault::kTricklePast: ch.manager.Send(ch.channel, "Q0"); break;
      case Fault::kOversized: ch.manager.Send(ch.channel, "Q000 " + std::string(3000, 'x') + "\n"); break;
      case Fault::kUnknownCode: ch.manager.Send(ch.channel, "ZZZZ\n"); break;
      case Fault::kEndless:
        for (int i = 0; i < 64 && !ch.rt->HasEnded(); ++i) {
          ch.manager.Send(ch.channel, i == 0 ? "Q000 " + std::string(1019, 'x') : std::string(1024, 'x'));
        }
        break;
    }
    const Want& w = want.at(cell.fault);
    if (w.answered) {
      EXPECT_TRUE(ch.manager.WaitUntil(
          [&] {
            auto r = ch.Received();
            return std::find(r.begin(), r.end(), "AAAA 1|1\n") != r.end();
          },
          test::kWaitMs));
    }
    if (cell.fault == Fault::kSilence) {
      // A quiet manager is no fault: after several receive time-outs of
      // silence the channel is still open and has logged no read error.
      EXPECT_FALSE(test::WaitFor([&] { return ch.rt->HasEnded(); }, 4 * ch.ctx.timing.recv_timeout_ms));
      const std::vector<std::string> quiet = ch.Log();
      EXPECT_EQ(std::count(quiet.begin(), quiet.end(), read_error[0]), 0);
      watch = test::Stopwatch();
    }
    if (cell.fault == Fault::kSilence || cell.fault == Fault::kTrickleWithin) {
      // Nothing wrong yet: the channel stays open until it is stopped.
      EXPECT_FALSE(ch.rt->HasEnded());
      ch.rt->Stop();
    }
    ASSERT_TRUE(ch.WaitEnded());
    EXPECT_LE(watch.ElapsedMs(), ch.ctx.timing.recv_timeout_ms + test::kFaultSlackMs + 5 * gap);
    std::vector<std::string> log = ch.Log();
    ASSERT_GE(log.size(), w.log.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(w.log.size()), log.end()), w.log);
    EXPECT_EQ(ch.conf->IsRealTimeDown(), 1);
  }
}

}  // namespace
}  // namespace orv
