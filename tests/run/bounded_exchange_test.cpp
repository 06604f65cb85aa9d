// Every exchange of the agent with the central side is bounded: against a
// manager that silently drops connects each sender gives up after the
// connect time-out and takes its refused-connection path; the manager's
// address and port are only ever used as a pair that was set whole; the
// timers that must not follow the wall clock do not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/agent_registrar.h"
#include "agent/core/control_command.h"
#include "agent/core/download_file.h"
#include "agent/core/job_report.h"
#include "agent/core/job_thread.h"
#include "agent/core/manager_link.h"
#include "agent/core/sys_info.h"
#include "agent/core/upload_file.h"
#include "agent/monitors/alarm_pusher.h"
#include "agent/monitors/conf_fetcher.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/perf_pusher.h"
#include "agent/monitors/process_poller.h"
#include "agent/run/agent_main.h"
#include "agent/run/rt_data_provider.h"
#include "central/central.h"
#include "platform/processes.h"
#include "common/line.h"
#include "fakes/fake_clock.h"
#include "fakes/full_listener.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"

namespace orv {
namespace {

using central::Central;

constexpr int kConnectMs = 150;
// Room for a loaded machine; a connect without its own bound waits the
// system's limit (minutes) instead.
constexpr std::int64_t kSlackMs = 4000;

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A record whose manager and load balancer are a listener that drops every
// connect, and a context with a short connect time-out.
struct SilentManager {
  test::TempDir dir;
  test::FakeClock clock;
  test::FullListener& full;
  std::shared_ptr<CAgentConf> conf = std::make_shared<CAgentConf>();
  AgentContext ctx;

  explicit SilentManager(test::FullListener& listener) : full(listener) {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    ctx.timing.connect_timeout_ms = kConnectMs;
    ctx.timing.recv_timeout_ms = 5000;
    conf->SetNodeId(17);
    conf->SetCustomerId("cust");
    conf->SetManager("127.0.0.1", full.Port());
    conf->SetLoadBalancerAddress("127.0.0.1");
    conf->SetLoadBalancerPort(full.Port());
  }
  std::vector<std::string> Log() const { return test::LogMessages(dir.path()); }
};

using Lines = std::vector<std::string>;
const auto kNothing = [](SilentManager&) { return Lines{}; };

class NoProcesses : public platform::ProcessSource {
 public:
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    out->clear();
    return true;
  }
  bool Times(std::uint32_t, platform::ProcessTimes*) override { return false; }
};

TEST(BoundedExchange, EverySenderGivesUpOnASilentManagerAsOnARefusal) {
  struct Case {
    const char* name;
    // Runs the exchange; true when it took its refused-connection path.
    std::function<bool(SilentManager&)> run;
    // The whole log of that path.
    std::function<std::vector<std::string>(SilentManager&)> log;
  } cases[] = {
      {"alarm sender",
       [](SilentManager& f) {
         CAlarmPusher pusher(f.conf.get(), f.ctx);
         return pusher.Push_DiskChangedAlarm("C -> CD") == CAlarmPusher::kUnreachable;
       },
       kNothing},
      {"row sender",
       [](SilentManager& f) {
         test::ScriptedCounters counters;
         test::ScriptedVolumes volumes;
         test::ScriptedAdapters adapters;
         NoProcesses processes;
         CDiskPoller disk(f.conf.get(), f.ctx, 0, counters, volumes);
         CIfPoller ifp(f.conf.get(), f.ctx, 0, adapters);
         CProcessPoller proc(f.conf.get(), f.ctx, 0, processes);
         CPerfPusher pusher(f.conf.get(), f.ctx);
         return pusher.Push_Hr(f.conf.get(), PerfAverages{}, disk, ifp, proc) == 2;
       },
       kNothing},
      {"check-up stamp",
       [](SilentManager& f) {
         test::ScriptedCounters counters;
         CCpuPoller cpu(f.conf.get(), f.ctx, 0, counters);
         return cpu.DB_checkup_sys(17) == 0;
       },
       kNothing},
      {"statement batch",
       [](SilentManager& f) {
         CAgentLog log = f.ctx.MakeLog();
         return SendToManager(*f.conf, f.ctx, log, "tag", {"D000 x\n"}) == 2;
       },
       kNothing},
      {"rule fetch",
       [](SilentManager& f) {
         CConfFetcher fetcher(f.conf.get(), f.ctx);
         return fetcher.GetGenConf() == 1;
       },
       kNothing},
      {"load balancing",
       [](SilentManager& f) {
         CAgentRegistrar registrar(f.conf.get(), f.ctx);
         return registrar.InitAgent() == 1;
       },
       [](SilentManager& f) { return Lines{"try to: 127.0.0.1." + std::to_string(f.full.Port())}; }},
      {"registration",
       [](SilentManager& f) {
         CAgentRegistrar registrar(f.conf.get(), f.ctx);
         return registrar.RegisterAgent(HostInventory{}) == 2;
       },
       kNothing},
      {"version row",
       [](SilentManager& f) {
         CAgentRegistrar registrar(f.conf.get(), f.ctx);
         return registrar.RegisterAgentVersion() == 0;
       },
       kNothing},
      {"request channel",
       [](SilentManager& f) {
         CRTDataProvider rt(f.conf, f.ctx, [] { return 0; });
         rt.Start();
         return test::WaitFor([&] { return rt.HasEnded(); }) && f.conf->IsRealTimeDown() == 1;
       },
       [](SilentManager&) { return Lines{"Real Time is Disconnection", "Thread is exit at Real Time"}; }},
      {"command job's report",
       [](SilentManager& f) {
         CControlCommand job(f.conf, f.ctx);
         job.Prepare(9, f.dir.File("no-such-program"), 0);
         return job.ThreadFunc() == 1;
       },
       [](SilentManager& f) { return Lines{"command is " + f.dir.File("no-such-program")}; }},
      {"job statement",
       [](SilentManager& f) { return !SendStatement(*f.conf, f.ctx, "D000 x\n"); },
       kNothing},
      {"download job's file server",
       [](SilentManager& f) {
         CDownloadFile job(f.conf, f.ctx);
         job.Prepare("127.0.0.1", f.full.Port(), 5, "r", f.dir.File("got"));
         return job.ThreadFunc() == kServerUnreachable;
       },
       kNothing},
      {"upload job's file server",
       [](SilentManager& f) {
         f.dir.Write("up", "bytes");
         CUploadFile job(f.conf, f.ctx);
         job.Prepare("127.0.0.1", f.full.Port(), 6, f.dir.File("up"), "r");
         return job.ThreadFunc() == kServerUnreachable;
       },
       [](SilentManager&) { return Lines{"Upload is fail", "Error code is 14667"}; }},
  };
  test::FullListener full;
  ASSERT_TRUE(full.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilentManager f(full);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.run(f));
    // A job's report to the manager may add a second attempt.
    EXPECT_LT(MsSince(start), 2 * kConnectMs + kSlackMs);
    // The channel's own pollers may log that a host counter is missing
    // (first use in the process, under Wine); no part of the exchange.
    std::vector<std::string> log = f.Log();
    std::erase_if(log, [](const std::string& m) { return m.rfind("CPdh::", 0) == 0; });
    EXPECT_EQ(log, c.log(f));
  }
}

TEST(BoundedExchange, EveryConnectionGoesToAPairThatWasSetWhole) {
  // Two managers the pairs name, and a trap: its port is only ever paired
  // with an address that cannot be connected to, so a connection that
  // reaches it was made to a new port with an old address.
  Central first, second, trap, balancer;
  for (Central* c : {&first, &second, &trap, &balancer}) ASSERT_TRUE(c->Start());
  test::TempDir dir;
  test::FakeClock clock;
  auto conf = std::make_shared<CAgentConf>();
  AgentContext ctx = AgentContext::ForFolder(dir.path());
  ctx.log_folder = dir.path();
  ctx.clock = &clock;
  ctx.timing.select_ms = 2;
  ctx.timing.request_pause_ms = 2;
  ctx.timing.connect_timeout_ms = 2000;
  conf->SetNodeId(17);
  conf->SetCustomerId("cust");
  conf->SetManager("127.0.0.1", first.Port());
  conf->SetLoadBalancerAddress("127.0.0.1");
  conf->SetLoadBalancerPort(balancer.Port());

  CRTDataProvider rt(conf, ctx, [] { return 0; });
  rt.Start();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Senders, each reading the pair once per connection.
  std::atomic<int> reached{0};
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      CAgentLog log = ctx.MakeLog();
      while (!stop) {
        reached += SendToManager(*conf, ctx, log, "tag", {"D000 x\n"}) == 0 ? 1 : 0;
        // Paced: a storm of connections is no part of what is shown, and
        // the Wine server has been seen to fail under one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The main thread's registration writing the pair meanwhile.
  threads.emplace_back([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2) conf->SetManager("", trap.Port());
      else conf->SetManager("127.0.0.1", first.Port());
    }
  });
  // Hourly re-balancings, each naming the other manager.
  const std::string moved = "Re LoadBalancing : New Manager: ";
  for (int i = 0; i < 5000 && balancer.LinesWithCode("L000").size() < 20; ++i) {
    const int port = balancer.LinesWithCode("L000").size() % 2 ? second.Port() : first.Port();
    balancer.SetReply("L000", {"AAAA 127.0.0.1|" + std::to_string(port) + "\n"});
    // A channel opened on the trap's pair ends: open it again.
    if (rt.HasEnded()) rt.Start();
    clock.mono_ms = clock.mono_ms.load() + 3601 * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  rt.Stop();
  rt.Join();
  EXPECT_GE(balancer.LinesWithCode("L000").size(), 20u);
  int moves = 0;
  for (const std::string& m : test::LogMessages(dir.path())) moves += m.rfind(moved, 0) == 0 ? 1 : 0;
  EXPECT_GE(moves, 2);
  EXPECT_GT(reached.load(), 0);
  EXPECT_EQ(trap.Connections().size(), 0u);
}

}  // namespace
}  // namespace orv
