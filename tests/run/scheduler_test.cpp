#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/monitors/pdh.h"
#include "agent/run/agent_main.h"
#include "agent/run/rt_data_provider.h"
#include "central/central.h"
#include "common/line.h"
#include "fakes/fake_clock.h"
#include "fakes/fast_timing.h"
#include "fakes/scripted_sources.h"
#include "fakes/full_listener.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/processes.h"
#include "fakes/wait_for.h"

namespace orv {
namespace {

using central::Central;
using central::ConnectionRecord;

// The registration answer: no threshold is ever crossed; system poll every
// tick, minute rows every 6 ticks, the other monitors every tick.
std::string R001(int debug) {
  std::vector<std::string> f(32, "0");
  f[0] = "sched-host";
  for (int i = 1; i <= 7; ++i) f[i] = "1000000000";
  for (int i = 8; i <= 14; ++i) f[i] = "3";
  f[15] = "10";
  f[16] = "60";
  f[17] = f[18] = f[19] = "10";
  f[20] = f[21] = f[22] = f[23] = "1";
  f[31] = std::to_string(debug);
  std::string line = "AAAA ";
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "|" : "") + f[i];
  return line + "\n";
}

// Sleeps as any sleeper does; the sleeps of the one thread named by
// MoveClockFor also move the fake monotonic clock on by what they wait, so
// that thread's loop sees time pass as on a host, and nothing else does.
class ClockMovingSleeper : public platform::Sleeper {
 public:
  explicit ClockMovingSleeper(test::FakeClock* clock) : clock_(clock) {}
  bool Sleep(std::int64_t ms) override {
    if (ms > 0 && mover_.load() == std::this_thread::get_id()) clock_->mono_ms += static_cast<std::uint32_t>(ms);
    return platform::Sleeper::Sleep(ms);
  }
  void MoveClockFor(std::thread::id id) { mover_ = id; }

 private:
  test::FakeClock* clock_;
  std::atomic<std::thread::id> mover_{};
};

struct AgentRun {
  test::TempDir dir;
  test::FakeClock clock;
  ClockMovingSleeper sleeper{&clock};
  Central central;
  AgentContext ctx;
  std::unique_ptr<CAgentMain> agent;
  std::thread loop;

  // setup changes the record between the start-up and the loop; without
  // run_loop the test drives the passes itself. The start-up is at start on
  // the wall clock, in zone (UTC when none).
  explicit AgentRun(int debug = 0, const std::function<void(CAgentConf&)>& setup = nullptr, bool run_loop = true,
                    int connect_timeout_ms = 5000, MainSources sources = {},
                    std::int64_t start = test::FakeClock::At(2026, 6, 1, 10, 59, 0),
                    std::tm (*zone)(std::int64_t) = nullptr) {
    EXPECT_TRUE(central.Start());
    clock.now = start;
    clock.zone = zone;
    ctx = AgentContext::ForFolder(dir.path());
    ctx.clock = &clock;
    ctx.sleeper = &sleeper;
    ctx.timing = test::FastTiming();
    ctx.timing.connect_timeout_ms = connect_timeout_ms;
    dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(central.Port()) + "\n");
    central.SetReply("R001", {R001(debug)});
    agent = std::make_unique<CAgentMain>(ctx, [] { return HostInventory{}; }, std::move(sources));
    EXPECT_EQ(agent->Start(), StartupOutcome::kReady);
    if (setup) setup(agent->Conf());
    if (run_loop) loop = std::thread([this] { agent->Run(); });
  }
  ~AgentRun() {
    sleeper.Interrupt();
    if (loop.joinable()) loop.join();
    agent.reset();
    // The manager's side executes every statement the agent sent.
    EXPECT_EQ(central.StatementErrors(), std::vector<std::string>{});
  }
  std::vector<std::string> Statements(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& s : central.Statements())
      if (s.find(part) != std::string::npos) out.push_back(s);
    return out;
  }
  bool WaitStatements(const std::string& part, std::size_t n) {
    return central.WaitUntil([&] { return Statements(part).size() >= n; }, 20000);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.File("conf")); }
};

// The value of a column in an executed "insert ... (cols) values(...)".
std::string Column(const std::string& statement, const std::string& column) {
  std::size_t open = statement.find('('), close = statement.find(')', open);
  std::size_t vopen = statement.find("values(", close) + 7, vclose = statement.rfind(')');
  auto split = [](std::string text) {
    for (char& c : text)
      if (c == ',') c = '|';
    std::vector<std::string> out;
    SplitFields(text, &out, 100);
    return out;
  };
  std::vector<std::string> cols = split(statement.substr(open + 1, close - open - 1));
  std::vector<std::string> vals = split(statement.substr(vopen, vclose - vopen));
  for (std::size_t i = 0; i < cols.size() && i < vals.size(); ++i)
    if (cols[i] == column) return vals[i];
  return "?";
}

TEST(Scheduler, FirstPassStampsThenMinuteRowsAverageSixPolls) {
  AgentRun run;
  // The first pass raises the check-up flags: the system poll stamps.
  ASSERT_TRUE(run.central.WaitUntil(
      [&] {
        for (const std::string& s : run.central.Statements())
          if (s.find("UPDATE orv_gen_req SET checkuptime") != std::string::npos) return true;
        return false;
      },
      10000));
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 2));
  std::vector<std::string> rows = run.Statements("orv_sys_perf (");
  // Poll period 1 tick, send period 6 ticks: six polls per minute row.
  EXPECT_EQ(Column(rows[0], "poll_count"), "6");
  EXPECT_EQ(Column(rows[1], "poll_count"), "6");
  EXPECT_EQ(run.Statements("orv_sys_hour_perf").size(), 0u);
  // Stamps of the first pass only, until the check-up period has passed.
  int stamps = 0;
  for (const std::string& s : run.central.Statements()) stamps += s.find("orv_gen_req SET checkuptime") != std::string::npos;
  EXPECT_EQ(stamps, 1);
}

// A host whose every value the test scripts: the rows it yields are a
// function of the script alone.
struct ScriptedHost {
  test::ScriptedCounters counters;
  test::ScriptedMemory memory;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;
  class NoProcesses final : public platform::ProcessSource {
   public:
    bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
      *out = {{1, "init"}, {2, "agent.exe"}};
      return true;
    }
    bool Times(std::uint32_t, platform::ProcessTimes*) override { return false; }
  } processes;
  class FixedUptime final : public UptimeSource {
   public:
    double ReadUptimeSeconds() override { return 123456.0; }
  };

  ScriptedHost() {
    // Every counter type gets a long varied series (a fixed generator).
    std::uint32_t x = 12345;
    for (int type = 1; type <= 19; ++type) {
      std::vector<double> values;
      for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        values.push_back(static_cast<double>((x >> 8) % 100000) / 1000.0);
      }
      counters.Script(type, values);
    }
    memory.status = {8ull << 30, 3ull << 30, 4ull << 30, 1ull << 30};
    volumes.Add("C", "SYSTEM", 100ull << 30, 40ull << 30);
    volumes.Add("D", "DATA", 500ull << 30, 300ull << 30);
    adapters.Add("eth0", 2);
    adapters.adapters[0].hw_address = "0A0B0C0D0E0F";
    adapters.adapters[0].ip = "10.0.0.2";
  }
  MainSources Sources() {
    MainSources s;
    s.counters = &counters;
    s.memory = &memory;
    s.volumes = &volumes;
    s.adapters = &adapters;
    s.processes = &processes;
    s.uptime = [] { return std::make_unique<FixedUptime>(); };
    return s;
  }
};

// FNV-1a, 64 bits.
std::uint64_t Fnv(const std::string& bytes, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(Scheduler, TheRowsOfAScriptedDayAreExactlyThoseTheyWere) {
  // A day of passes ten seconds apart on a scripted host: every minute and
  // hour row, byte for byte, is the same as when this test was written (the
  // rows are summed over the day's hash and count; the first of each kind
  // are spelled out).
  ScriptedHost host;
  AgentRun run(0, nullptr, false, 5000, host.Sources());
  for (int pass = 0; pass < 8640; ++pass) {
    run.clock.now = run.clock.now.load() + 10;
    run.clock.mono_ms = run.clock.mono_ms.load() + 10000;
    platform::IfRow* row = host.adapters.Row(2);
    row->in_octets += 1000 + static_cast<std::uint64_t>(pass % 97) * 37;
    row->out_octets += 700 + static_cast<std::uint64_t>(pass % 13) * 101;
    row->in_ucast += 10 + static_cast<std::uint64_t>(pass % 7);
    row->out_ucast += 9;
    run.agent->Process();
  }
  // The rows' connections, once the central side has read every minute and
  // hour row to its connection's close, in the order the agent opened them
  // (the statements of registration and the version record included).
  auto statement_connections = [&] {
    std::vector<ConnectionRecord> out;
    for (ConnectionRecord& c : run.central.Connections()) {
      if (c.closed && (c.first_code == "D000" || c.first_code == "D001")) out.push_back(std::move(c));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  };
  auto row_pushes = [&] {
    std::size_t n = 0;
    for (const ConnectionRecord& c : statement_connections()) {
      n += std::any_of(c.received.begin(), c.received.end(), [](const std::string& l) {
        return l.find("orv_sys_perf (") != std::string::npos || l.find("orv_sys_hour_perf") != std::string::npos;
      });
    }
    return n;
  };
  ASSERT_TRUE(run.central.WaitUntil([&] { return row_pushes() >= 1440 + 24; }, 60000));
  std::vector<std::string> rows;
  for (const ConnectionRecord& c : statement_connections()) {
    for (const std::string& l : c.received) {
      // The rows and the updates that go with them; not the version record.
      if (l.find("_perf") != std::string::npos || l.find("orv_uptime") != std::string::npos ||
          l.find("orv_fs_res set") != std::string::npos) {
        rows.push_back(l);
      }
    }
  }
  // ORV_DUMP_ROWS=1 prints every row, to find the first that changed.
  if (std::getenv("ORV_DUMP_ROWS")) {
    for (const std::string& l : rows) std::printf("ROW %s", l.c_str());
  }
  std::uint64_t h = Fnv("");
  std::size_t minute = 0, hour = 0;
  std::string first_minute, first_hour;
  for (const std::string& l : rows) {
    h = Fnv(l, h);
    if (l.find("orv_sys_perf (") != std::string::npos && minute++ == 0) first_minute = l;
    if (l.find("orv_sys_hour_perf") != std::string::npos && hour++ == 0) first_hour = l;
  }
  EXPECT_EQ(minute, 1440u);
  EXPECT_EQ(hour, 24u);
  auto values = [](const std::string& l) { return l.substr(l.find("values(")); };
  EXPECT_EQ(values(first_minute),
            "values(17,%d,%h,%m,8388608.000000,5242880.000000,62.500000,0,0,0,0,4194304.000000,3145728.000000,"
            "75.000000,-104.420500,44.442167,137.686667,22.291667,77.708333,60.388500,0.000000,40.684500,48.265833,"
            "40.684500,48.265833,0,0,0,0,0,6,2)\n");
  EXPECT_EQ(values(first_hour),
            "values(17,%d,%h,8388608.000000,5242880.000000,62.500000,0,0,0,0,4194304.000000,3145728.000000,75.000000,"
            "-104.420500,44.442167,137.686667,22.291667,77.708333,60.388500,0.000000,40.684500,48.265833,40.684500,"
            "48.265833,0,0,0,0,0,6)\n");
  EXPECT_EQ(rows.size(), 11642u);
  EXPECT_EQ(h, 0x5034681449369e42ull) << "a row of the day changed; ORV_DUMP_ROWS=1 shows them";
}

TEST(Scheduler, SendPeriodShorterThanTwoPollsSendsARowAtEveryPoll) {
  // Poll period 4 ticks, send period 6: the quotient is 1, so every system
  // poll sends its own row.
  AgentRun run(0, [](CAgentConf& conf) { conf.SetPollPeriod(4); });
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 2));
  std::vector<std::string> rows = run.Statements("orv_sys_perf (");
  EXPECT_EQ(Column(rows[0], "poll_count"), "1");
  EXPECT_EQ(Column(rows[1], "poll_count"), "1");
  // Every item normal: no alarm connection.
  EXPECT_TRUE(run.central.LinesWithCode("F000").empty());
}

// Passes the loop began at the wall-clock time now (in debug mode each pass
// logs "[now] poll-..." first): a pass seen to begin after another proves
// that one ended.
int PassesAt(AgentRun& run, std::int64_t now) {
  const std::string head = "[" + std::to_string(now) + "] poll-";
  int n = 0;
  for (const std::string& m : run.Log()) n += m.rfind(head, 0) == 0;
  return n;
}
bool WaitPassesAt(AgentRun& run, std::int64_t now, int n) {
  return test::WaitFor([&] { return PassesAt(run, now) >= n; });
}

TEST(Scheduler, HourRowWhenTheHourMarkIsReached) {
  AgentRun run(1);
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 1));
  const std::int64_t eleven = test::FakeClock::At(2026, 6, 1, 11, 0, 5);
  run.clock.now = eleven;
  ASSERT_TRUE(run.WaitStatements("orv_sys_hour_perf", 1));
  // A minute row later in the same hour, and a pass after it: still one
  // hour row for the hour, not one per pass or per minute row.
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", run.Statements("orv_sys_perf (").size() + 1));
  ASSERT_TRUE(WaitPassesAt(run, eleven, PassesAt(run, eleven) + 2));
  EXPECT_EQ(run.Statements("orv_sys_hour_perf").size(), 1u);
}

TEST(Scheduler, AnHourWithoutMinuteRowsSendsNoHourRow) {
  AgentRun run(1);
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 1));
  // A send period longer than the hour: no minute row until 12:00. It is
  // set before the hour turns, so that no minute row can slip in after the
  // hour row; a pass that began before the change has ended once a later
  // pass begins.
  run.agent->Conf().SetSendPeriod(400);
  const std::int64_t before = run.clock.now.load();
  ASSERT_TRUE(WaitPassesAt(run, before, PassesAt(run, before) + 2));
  const std::int64_t eleven = test::FakeClock::At(2026, 6, 1, 11, 0, 5);
  run.clock.now = eleven;
  ASSERT_TRUE(run.WaitStatements("orv_sys_hour_perf", 1));
  const std::size_t minute_rows = run.Statements("orv_sys_perf (").size();
  const std::int64_t twelve = test::FakeClock::At(2026, 6, 1, 12, 0, 5);
  run.clock.now = twelve;
  // The second pass at 12:00 begins after the first has decided.
  ASSERT_TRUE(WaitPassesAt(run, twelve, 2));
  EXPECT_EQ(run.Statements("orv_sys_perf (").size(), minute_rows);
  EXPECT_EQ(run.Statements("orv_sys_hour_perf").size(), 1u);  // nothing to report
  // The mark has moved on to 13:00: minute rows in the rest of 12:00 bring
  // no hour row before it.
  run.agent->Conf().SetSendPeriod(6);
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", minute_rows + 1));
  EXPECT_EQ(run.Statements("orv_sys_hour_perf").size(), 1u);
  run.clock.now = test::FakeClock::At(2026, 6, 1, 13, 0, 5);
  ASSERT_TRUE(run.WaitStatements("orv_sys_hour_perf", 2));
  ASSERT_GE(run.Statements("orv_sys_hour_perf").size(), 2u);
  EXPECT_NE(Column(run.Statements("orv_sys_hour_perf")[1], "poll_count"), "0");
}

// A zone one hour ahead of UTC in winter and two in summer. Summer time
// begins 2026-03-29 01:00 UTC, when its clocks go from 01:59:59 to 03:00:00
// (local 02:00 to 02:59 does not exist that day), and ends 2026-10-25 01:00
// UTC, when they go from 02:59:59 back to 02:00:00 (local 02:00 to 02:59
// comes twice that day).
std::tm SummerTimeZone(std::int64_t t) {
  const bool summer =
      t >= test::FakeClock::At(2026, 3, 29, 1, 0, 0) && t < test::FakeClock::At(2026, 10, 25, 1, 0, 0);
  std::tm local = test::FakeClock::UtcTime(t + (summer ? 7200 : 3600));
  local.tm_isdst = summer ? 1 : 0;
  return local;
}

TEST(Scheduler, AnHourRowForEveryHourTheClockSkipsAndNoneTwiceForAnHourItRepeats) {
  // Passes a minute apart on a wall clock that may step once (coarser than
  // the ten-second grid, so that an hour takes 60 passes); a minute row
  // every six passes. Each hour row goes out at the first pass at or after
  // its hour's start in local time; what is checked is which pass sent it
  // and how many polls its minute rows hold (all polls since the last hour
  // row).
  using test::FakeClock;
  constexpr std::int64_t kPassS = 60;
  // The wall clock (seconds since 1970) of the pass that sent an hour row,
  // and the row's poll count.
  using HourRow = std::pair<std::int64_t, std::string>;
  struct Case {
    const char* what;
    std::tm (*zone)(std::int64_t);  // nullptr: UTC
    std::int64_t start;             // start-up; the first pass is a minute later
    std::int64_t step_after;        // the pass after which the wall clock steps (0: none)
    std::int64_t step_s;
    std::int64_t end;               // the last pass, on the clock after the step
    std::vector<HourRow> rows;
  };
  const Case cases[] = {
      {"spring forward: local 02:00 is skipped, its row goes out at local 03:00", SummerTimeZone,
       FakeClock::At(2026, 3, 28, 23, 54, 0), 0, 0, FakeClock::At(2026, 3, 29, 2, 10, 0),
       {{FakeClock::At(2026, 3, 29, 0, 0, 0), "6"},    // local 01:00
        {FakeClock::At(2026, 3, 29, 1, 0, 0), "60"},   // local 03:00
        {FakeClock::At(2026, 3, 29, 2, 0, 0), "60"}}},  // local 04:00
      {"a forward step of three hours over midnight: one row at the first pass after it", nullptr,
       FakeClock::At(2026, 6, 1, 21, 54, 0), FakeClock::At(2026, 6, 1, 22, 30, 0), 3 * 3600,
       FakeClock::At(2026, 6, 2, 2, 10, 0),
       {{FakeClock::At(2026, 6, 1, 22, 0, 0), "6"},
        {FakeClock::At(2026, 6, 2, 1, 31, 0), "30"},
        {FakeClock::At(2026, 6, 2, 2, 0, 0), "30"}}},
      {"a forward step of a day: the same hour number on a later day is past the mark", nullptr,
       FakeClock::At(2026, 6, 1, 10, 54, 0), FakeClock::At(2026, 6, 1, 11, 30, 0), 24 * 3600,
       FakeClock::At(2026, 6, 2, 12, 10, 0),
       {{FakeClock::At(2026, 6, 1, 11, 0, 0), "6"},
        {FakeClock::At(2026, 6, 2, 11, 31, 0), "30"},
        {FakeClock::At(2026, 6, 2, 12, 0, 0), "30"}}},
      {"fall back: local 02:00 comes twice, its row goes out once, at local 03:00", SummerTimeZone,
       FakeClock::At(2026, 10, 24, 23, 54, 0), 0, 0, FakeClock::At(2026, 10, 25, 2, 10, 0),
       {{FakeClock::At(2026, 10, 25, 0, 0, 0), "6"},      // local 02:00, summer time
        {FakeClock::At(2026, 10, 25, 2, 0, 0), "120"}}},  // local 03:00, after 02:00 twice
      {"a backward step of one hour out of the last row's hour: a row at the first boundary reached", nullptr,
       FakeClock::At(2026, 6, 1, 12, 54, 0), FakeClock::At(2026, 6, 1, 13, 40, 0), -3600,
       FakeClock::At(2026, 6, 1, 14, 10, 0),
       {{FakeClock::At(2026, 6, 1, 13, 0, 0), "6"},
        {FakeClock::At(2026, 6, 1, 13, 0, 0), "60"},  // 13:01-13:40, then 12:41-13:00
        {FakeClock::At(2026, 6, 1, 14, 0, 0), "60"}}},
      {"a backward step of a day: a row at the first boundary reached, not a day later", nullptr,
       FakeClock::At(2026, 6, 2, 12, 54, 0), FakeClock::At(2026, 6, 2, 13, 40, 0), -24 * 3600,
       FakeClock::At(2026, 6, 1, 15, 10, 0),
       {{FakeClock::At(2026, 6, 2, 13, 0, 0), "6"},
        {FakeClock::At(2026, 6, 1, 14, 0, 0), "60"},  // 13:01-13:40, then 13:41-14:00 a day earlier
        {FakeClock::At(2026, 6, 1, 15, 0, 0), "60"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedHost host;
    AgentRun run(1, nullptr, false, 5000, host.Sources(), c.start, c.zone);
    bool stepped = false;
    // The end is on the clock after the step (a backward step may start
    // the run after it).
    while ((c.step_s != 0 && !stepped) || run.clock.now.load() < c.end) {
      if (!stepped && run.clock.now.load() == c.step_after) {
        run.clock.now = run.clock.now.load() + c.step_s;
        stepped = true;
      }
      run.clock.now = run.clock.now.load() + kPassS;
      run.clock.mono_ms = run.clock.mono_ms.load() + kPassS * 1000;
      run.agent->Process();
    }
    // In debug mode each pass logs "[now] poll-..." first, and the hour row
    // logs its statement as sent.
    const std::string sent = "Push_Hr() : SEND [";
    std::vector<HourRow> rows;
    std::int64_t pass = 0;
    for (const std::string& m : run.Log()) {
      const std::size_t close = m.find("] poll-");
      if (m.rfind("[", 0) == 0 && close != std::string::npos) pass = std::stoll(m.substr(1, close - 1));
      if (m.rfind(sent + "D000 insert delayed into  orv_sys_hour_perf ", 0) == 0) {
        rows.push_back({pass, Column(m.substr(sent.size()), "poll_count")});
      }
    }
    // The daily log is a file per date, read in date order: after a step
    // back of a day, the later rows stand in the earlier file. The pass
    // times and counts name each row.
    std::vector<HourRow> want(c.rows.begin(), c.rows.end());
    std::sort(rows.begin(), rows.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows, want);
  }
}

// Polls a condition that no line to the central side signals (log lines).
using test::WaitFor;

// Lines of the daily log that begin with the given text.
std::vector<std::string> LinesStarting(const std::vector<std::string>& log, const std::string& head) {
  std::vector<std::string> out;
  for (const std::string& m : log)
    if (m.rfind(head, 0) == 0) out.push_back(m);
  return out;
}

TEST(Scheduler, DebugLinesAndAMonitorSwitchOfTwo) {
  // A switch of 2 prints "on" but the monitor does not run: its check-up
  // flag, raised by the first pass, stays raised.
  AgentRun run(1, [](CAgentConf& conf) { conf.SetProcOn(2); });
  const std::string now = "[" + std::to_string(run.clock.now.load()) + "] ";
  ASSERT_TRUE(WaitFor([&] { return LinesStarting(run.Log(), now + "poll-").size() >= 3; }));
  ASSERT_FALSE(LinesStarting(run.Log(), now + "poll-").empty());
  EXPECT_EQ(LinesStarting(run.Log(), now + "poll-")[0],
            now + "poll-10sec, send-60sec, sys-on, proc-on/10sec, evt-on/10sec, log-on/10sec, file-on/10sec");
  EXPECT_EQ(run.agent->Conf().m_CheckupProc.load(), 1);
  EXPECT_EQ(run.agent->Conf().m_CheckupEvt.load(), 0);
  // The test's monotonic clock stands still: from the second pass on, more
  // than one tick remains and the wait is cut to one tick (30 ms).
  EXPECT_GE(test::CountOf(run.Log(), now + "processing overruned, resume in 0.0 sec..."), 1);
  // A pass that ends 100 s late skips ticks and resumes on the grid.
  run.clock.mono_ms = test::FakeClock::kMonoStartMs + 100000;
  ASSERT_TRUE(WaitFor([&] { return !LinesStarting(run.Log(), now + "processing delayed ").empty(); }));
  ASSERT_FALSE(LinesStarting(run.Log(), now + "processing delayed ").empty());
  std::string late = LinesStarting(run.Log(), now + "processing delayed ")[0];
  double late_s = 0, resume_s = 0;
  int skipped = 0;
  ASSERT_EQ(std::sscanf(late.c_str() + now.size(), "processing delayed %lf sec, %d steps skipped, resume in %lf sec...",
                        &late_s, &skipped, &resume_s),
            3)
      << late;
  EXPECT_EQ(late, now + Format("processing delayed %.1f sec, %d steps skipped, resume in 0.0 sec...", late_s, skipped));
  // 30 ms ticks: about 33 per second late, plus the tick of the pass itself.
  EXPECT_NEAR(skipped, late_s * 1000 / 30 + 1, 4) << late;
}

TEST(Scheduler, SystemMonitoringOffThenOnResynchronisesTheHourMark) {
  // Start-up at 10:59 sets the hour mark to 11; switching the system
  // monitors off resets it.
  AgentRun run(1, [](CAgentConf& conf) { conf.SetSysOn(0); });
  const std::string now = "[" + std::to_string(run.clock.now.load()) + "] ";
  ASSERT_TRUE(WaitFor([&] {
    return test::CountOf(run.Log(), now + "poll-10sec, send-60sec, sys-off, proc-on/10sec, evt-on/10sec, "
                                          "log-on/10sec, file-on/10sec") >= 3;
  }));
  const std::int64_t eleven = test::FakeClock::At(2026, 6, 1, 11, 0, 5);
  run.clock.now = eleven;
  ASSERT_TRUE(WaitPassesAt(run, eleven, 2));
  // Off: no poll, no stamp, no row, and the system check-up flag stays.
  EXPECT_TRUE(run.Statements("orv_sys_perf (").empty());
  EXPECT_TRUE(run.Statements("orv_sys_hour_perf").empty());
  EXPECT_TRUE(run.Statements("orv_gen_req SET checkuptime").empty());
  EXPECT_EQ(run.agent->Conf().m_CheckupSys.load(), 1);

  // On at 11:00: the first pass only resynchronises the mark to 12, so the
  // rows of this hour bring no hour row.
  run.agent->Conf().SetSysOn(1);
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 2));
  ASSERT_FALSE(run.Statements("orv_sys_perf (").empty());
  EXPECT_EQ(Column(run.Statements("orv_sys_perf (")[0], "poll_count"), "6");
  EXPECT_EQ(run.Statements("orv_gen_req SET checkuptime").size(), 1u);
  EXPECT_TRUE(run.Statements("orv_sys_hour_perf").empty());
  run.clock.now = test::FakeClock::At(2026, 6, 1, 12, 0, 5);
  ASSERT_TRUE(run.WaitStatements("orv_sys_hour_perf", 1));
}

TEST(Scheduler, HungChannelIsReplacedAndReopened) {
  AgentRun run(1);
  ASSERT_TRUE(run.central.WaitForLine("R000", 5000));
  // The loop has started (its entry stamps the channel) once the first
  // pass has sent its stamp.
  ASSERT_TRUE(run.WaitStatements("orv_gen_req SET checkuptime", 1));
  run.clock.mono_ms = run.clock.mono_ms.load() + 181000;  // no "Q000" for more than 180 s
  ASSERT_TRUE(run.central.WaitForLine("R000", 10000, 2));
  std::vector<std::string> log = run.Log();
  EXPECT_TRUE(test::ContainsInOrder(log, {"Real Time is Hang-up", "Real Time is Down"})) << ::testing::PrintToString(log);
  EXPECT_EQ(test::CountOf(log, "Real Time is Hang-up"), 1);
  // The old thread's ending does not start the new channel a second time:
  // three more passes of the loop, which would start it, open none.
  const std::int64_t now = run.clock.now.load();
  ASSERT_TRUE(WaitPassesAt(run, now, PassesAt(run, now) + 3));
  EXPECT_EQ(run.central.LinesWithCode("R000").size(), 2u);
}

// The request thread stamps a "Q000" between the watchdog's read of the
// clock and its read of the stamp: the stamp is newer than that "now",
// which must read as no time passed, not as the clock's whole range.
TEST(Scheduler, ACheckStampedBetweenTheWatchdogsReadsReplacesNoChannel) {
  AgentRun run(0, nullptr, false);
  ASSERT_TRUE(run.central.WaitForLine("R000", 5000));
  static thread_local bool on_loop = false;
  static thread_local bool in_hook = false;
  std::atomic<int> stamped{0};
  std::function<void()> stamp_after_read = [&] {
    if (!on_loop || in_hook) return;
    in_hook = true;
    run.clock.mono_ms += 1;
    run.agent->RequestChannel()->StampLastCheck();
    ++stamped;
    in_hook = false;
  };
  run.clock.after_mono_read = &stamp_after_read;
  std::thread loop([&] {
    on_loop = true;
    run.agent->Run();
  });
  // Every read of the loop is followed by a stamp; a few dozen passes.
  const bool passes = run.central.WaitUntil([&] { return stamped.load() >= 100; }, 10000);
  run.sleeper.Interrupt();
  loop.join();
  run.clock.after_mono_read = nullptr;
  ASSERT_TRUE(passes);
  EXPECT_EQ(test::CountOf(run.Log(), "Real Time is Hang-up"), 0);
  EXPECT_EQ(run.central.LinesWithCode("R000").size(), 1u);
}

TEST(Scheduler, RestartRequestEndsTheLoop) {
  AgentRun run;
  int channel = run.central.WaitForRequestChannel(5000);
  ASSERT_GT(channel, 0);
  run.central.Send(channel, "QG07\n");
  run.loop.join();
  EXPECT_EQ(run.agent->Conf().IsRestartRequested(), 1);
}

TEST(Scheduler, APassWithTheManagerSilentEndsWithinOneConnectTimeOutPerSender) {
  test::FullListener silent;
  ASSERT_TRUE(silent.ok());
  constexpr int kConnectMs = 150;
  // The most connections one pass can open: seven check-up stamps, the
  // alarms of five monitors and the drive change, a minute and an hour row.
  constexpr int kMaxSenders = 15;
  AgentRun run(
      0, [&](CAgentConf& conf) { conf.SetManager("127.0.0.1", silent.Port()); }, false, kConnectMs);
  run.agent->Conf().m_CheckupProc = run.agent->Conf().m_CheckupEvt = run.agent->Conf().m_CheckupLog = 1;
  run.agent->Conf().m_CheckupFile = run.agent->Conf().m_CheckupSys = 1;
  const auto start = std::chrono::steady_clock::now();
  run.agent->Process();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // At least the processor's stamp tried; none waited longer than its bound.
  EXPECT_GE(ms, kConnectMs - 20);
  EXPECT_LT(ms, kMaxSenders * kConnectMs + 4000);
  EXPECT_EQ(run.agent->Conf().m_CheckupSys.load(), 0);
}

TEST(Scheduler, WallClockJumpsMoveNoTimer) {
  AgentRun run;
  const int channel = run.central.WaitForRequestChannel(5000);
  ASSERT_GT(channel, 0);
  const std::string stamp = "orv_gen_req SET checkuptime";
  ASSERT_TRUE(run.WaitStatements(stamp, 1));
  const std::size_t balanced = run.central.LinesWithCode("L000").size();
  // The manager's check, answered: the channel's last check moves on.
  auto check = [&] {
    const std::size_t before = run.central.Connection(channel)->received.size();
    run.central.Send(channel, "Q000\n");
    return run.central.WaitUntil([&] { return run.central.Connection(channel)->received.size() > before; }, 5000);
  };
  // An answered check: the channel serves, its re-balancing hour has begun.
  ASSERT_TRUE(check());
  // 24 steps of 150.5 s on the monotonic clock, each followed by a check:
  // the channel is never silent for 180 s, a check-up falls due every
  // second step, and the re-balancing hour ends at the last one. The wall
  // clock jumps an hour forward, then two hours back, on the way.
  for (int i = 1; i <= 24; ++i) {
    SCOPED_TRACE(i);
    run.clock.mono_ms = run.clock.mono_ms.load() + 150500;
    if (i == 5) run.clock.now = run.clock.now.load() + 3600;
    if (i == 10 || i == 15) run.clock.now = run.clock.now.load() - 3600;
    ASSERT_TRUE(check());
    if (i % 2 == 0) {
      ASSERT_TRUE(run.WaitStatements(stamp, 1 + static_cast<std::size_t>(i / 2)));
    }
  }
  ASSERT_TRUE(run.central.WaitForLine("L000", 5000, balanced + 1));
  ASSERT_TRUE(check());
  ASSERT_TRUE(check());
  EXPECT_EQ(run.Statements(stamp).size(), 13u);
  EXPECT_EQ(run.central.LinesWithCode("L000").size(), balanced + 1);
  EXPECT_EQ(run.central.LinesWithCode("R000").size(), 1u);
  EXPECT_EQ(test::CountOf(run.Log(), "Real Time is Hang-up"), 0);
}

// Without an uptime source of its own the agent reads the uptime from the
// counters it was given, as its pollers do (and so with their retry).
TEST(Scheduler, TheUptimeIsReadFromTheCountersTheAgentIsGiven) {
  ScriptedHost host;
  host.counters.Script(CounterKind::kSystemUpTime, {86400.0});
  MainSources sources = host.Sources();
  sources.uptime = nullptr;
  AgentRun run(0, nullptr, true, 5000, sources);
  ASSERT_TRUE(run.WaitStatements("orv_uptime set", 1));
  ASSERT_FALSE(run.Statements("orv_uptime set").empty());
  EXPECT_NE(run.Statements("orv_uptime set")[0].find("uptime=86400.000000 "), std::string::npos)
      << run.Statements("orv_uptime set")[0];
}

// A host suspended for 25 days: the monotonic clock moves on by more than
// 2^31 ms between two passes. Every interval that its own thread stamps and
// measures is then overdue, not read as no time passed: the check-up, the
// request channel's re-balancing and the retry of a counter missing at start.
TEST(Scheduler, AfterTwentyFiveDaysSuspendedTheCheckUpTheReBalancingAndTheCounterRetryAreDue) {
  ScriptedHost host;
  host.counters.refusals[6] = 1;  // the run queue's provider starts after the agent
  AgentRun run(0, nullptr, true, 5000, host.Sources());
  const int channel = run.central.WaitForRequestChannel(5000);
  ASSERT_GT(channel, 0);
  // An answered check: the channel serves, its re-balancing hour has begun.
  const std::size_t before = run.central.Connection(channel)->received.size();
  run.central.Send(channel, "Q000\n");
  ASSERT_TRUE(run.central.WaitUntil([&] { return run.central.Connection(channel)->received.size() > before; }, 5000));
  const std::string stamp = "orv_gen_req SET checkuptime";
  ASSERT_TRUE(run.WaitStatements(stamp, 1));
  ASSERT_TRUE(run.WaitStatements("orv_sys_perf (", 1));
  ASSERT_FALSE(run.Statements("orv_sys_perf (").empty());
  EXPECT_EQ(Column(run.Statements("orv_sys_perf (")[0], "runque"), "0.000000");  // the queue is missing
  const std::size_t balanced = run.central.LinesWithCode("L000").size();

  run.clock.mono_ms = run.clock.mono_ms.load() + 25u * 86400000u;

  struct Row {
    const char* name;
    std::function<bool()> seen;
  };
  const Row rows[] = {
      {"the check-up flags are raised: the system poll stamps again",
       [&] { return run.Statements(stamp).size() >= 2; }},
      {"the request channel asks the load balancer again",
       [&] { return run.central.LinesWithCode("L000").size() >= balanced + 1; }},
      {"the missing counter is added, and read from the next poll on",
       [&] {
         for (const std::string& row : run.Statements("orv_sys_perf ("))
           if (Column(row, "runque") != "0.000000") return true;
         return false;
       }},
  };
  for (const Row& row : rows) EXPECT_TRUE(run.central.WaitUntil(row.seen, 20000)) << row.name;
  EXPECT_EQ(run.Statements(stamp).size(), 2u);
  EXPECT_EQ(run.central.LinesWithCode("L000").size(), balanced + 1);
}

// A jump of the monotonic clock by more than 24.8 days (a host suspended
// that long) wraps the difference to the pass's deadline. One pass counts as
// overrun; the grid starts again from there, and the passes after it are on
// time, not overrun for ever.
TEST(Scheduler, AfterAClockJumpOfMoreThanTwentyFourDaysOnePassOverrunsAndTheGridHoldsAgain) {
  AgentRun run(1, nullptr, false);
  run.loop = std::thread([&run] {
    run.sleeper.MoveClockFor(std::this_thread::get_id());
    run.agent->Run();
  });
  auto count = [&](const std::string& part) {
    int n = 0;
    for (const std::string& m : run.Log()) n += m.find(part) != std::string::npos;
    return n;
  };
  const std::string overrun = "processing overruned";
  ASSERT_TRUE(WaitFor([&] { return count("poll-") >= 3; }));
  EXPECT_EQ(count(overrun), 0);  // a clock that moves with the waits keeps every pass on time

  const int polls = count("poll-");
  run.clock.mono_ms = run.clock.mono_ms.load() + 25u * 86400000u;
  ASSERT_TRUE(WaitFor([&] { return count("poll-") >= polls + 6; }));
  EXPECT_EQ(count(overrun), 1);
}

}  // namespace
}  // namespace orv
