#include "agent/monitors/if_poller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_sources.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

// A sleep that takes no real time: it moves the fake clock and lets the
// scripted traffic flow meanwhile.
class TrafficSleeper : public platform::Sleeper {
 public:
  TrafficSleeper(test::FakeClock& clock, test::ScriptedAdapters& adapters) : clock_(clock), adapters_(adapters) {}
  bool Sleep(std::int64_t ms) override {
    ++sleeps;
    clock_.mono_ms += static_cast<std::uint32_t>(ms);
    for (platform::IfRow& r : adapters_.rows) r.in_octets += 1000;
    return true;
  }
  int sleeps = 0;

 private:
  test::FakeClock& clock_;
  test::ScriptedAdapters& adapters_;
};

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedAdapters adapters;
  TrafficSleeper sleeper{clock, adapters};

  Fixture() {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    ctx.sleeper = &sleeper;
    conf.SetManager("127.0.0.1", 1);
    clock.mono_ms = test::FakeClock::kMonoStartMs + 5000;
  }
  // Rule of interface i: speed, thresholds and limits (bpsIn, bpsOut, ppsIn, ppsOut).
  void SetRule(int i, int id, double speed, double thsh = 50, int limit = 1) {
    IfTable t = conf.GetIfTable();
    t.m_IfId[i] = id;
    t.m_IfSpeed[i] = speed;
    t.m_IfThshBpsInUtil[i] = t.m_IfThshBpsOutUtil[i] = t.m_IfThshPpsIn[i] = t.m_IfThshPpsOut[i] = thsh;
    t.m_IfCountBpsInUtil[i] = t.m_IfCountBpsOutUtil[i] = t.m_IfCountPpsIn[i] = t.m_IfCountPpsOut[i] = limit;
    conf.SetIfTable(t);
  }
  void Advance(std::uint32_t ms) { clock.mono_ms += ms; }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

TEST(IfPoller, CounterDifferences) {
  struct Case {
    std::uint64_t current, previous;
    bool wide;
    std::optional<std::uint64_t> delta;
  } cases[] = {
      {15, 10, false, 5},
      {5, 4294967295u, false, 6},     // a 32-bit wrap, counted exactly
      {200, 4294967000u, false, 496},
      {15, 10, true, 5},
      {5, 4294967295u, true, std::nullopt},  // a 64-bit counter went backwards: reset
      {1ull << 40, 1ull << 33, true, (1ull << 40) - (1ull << 33)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(CounterDelta(c.current, c.previous, c.wide), c.delta);
  }
}

TEST(IfPoller, RatesUtilisationAndStates) {
  Fixture f;
  f.adapters.Add("eth0", 7);
  f.adapters.adapters[0].hw_address = "001122334455";
  f.SetRule(0, 21, 800.0);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  ASSERT_EQ(ifp.GetCount(), 1);
  EXPECT_DOUBLE_EQ(ifp.GetSpeed(0), 100000000.0);  // until the rules are loaded
  EXPECT_EQ(ifp.GetHwAddress(0), "001122334455");
  ifp.TakeBaseline();  // the first (and only) row is a baseline too
  ifp.LoadConf();      // keeps the baseline
  EXPECT_DOUBLE_EQ(ifp.GetSpeed(0), 800.0);

  platform::IfRow& r = *f.adapters.Row(7);
  r.in_octets += 500;  // 50 B/s over 10 s: 400 b/s of 800
  r.out_octets += 100;
  r.in_ucast += 900;
  r.in_nucast += 100;  // 100 packets/s in
  r.out_ucast += 50;
  f.Advance(10000);
  f.conf.SetDebugMode(1);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 50.0);
  EXPECT_DOUBLE_EQ(ifp.GetOutBytes(0), 10.0);
  EXPECT_DOUBLE_EQ(ifp.GetInPackets(0), 100.0);
  EXPECT_DOUBLE_EQ(ifp.GetOutPackets(0), 5.0);
  EXPECT_DOUBLE_EQ(ifp.GetInUtil(0), 50.0);
  EXPECT_DOUBLE_EQ(ifp.GetOutUtil(0), 10.0);
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kBpsIn), 0);  // 50 is not above 50
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kBpsOut), 0);
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kPpsIn), 3);
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kPpsOut), 0);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CIfPoller::UpdateData(), cnt = 1, modify = 0",
                         "  - Status[00] ppsIn, 'FAULT_ALARM', value = '100.0 / 50.0'",
                     }));

  // A speed of 0 gives no utilisation; the packet items still work.
  f.SetRule(0, 21, 0.0);
  f.conf.SetIfModified(1);
  r.in_octets += 1000000;
  r.in_ucast += 10;
  f.Advance(10000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInUtil(0), 0.0);
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kBpsIn), 0);
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kPpsIn), 0);  // the manager's state 0 came with the reload
  EXPECT_EQ(ifp.GetFaultCount(0, IfItem::kPpsIn), 1);
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"CIfPoller::UpdateData(), cnt = 1, modify = 1",
                "  - Config[00] speed = '0.0', bpsIn = '50.0' (1), bpsOut = '50.0' (1), ppsIn = '50.0' (1), ppsOut = "
                "'50.0' (1)"}));
}

TEST(IfPoller, WrapResetZeroIntervalAndMissingRows) {
  Fixture f;
  f.adapters.Add("old", 3, /*wide=*/false);
  f.adapters.Add("new", 4, /*wide=*/true);
  f.SetRule(0, 31, 1e9, 1e12);
  f.SetRule(1, 32, 1e9, 1e12);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  ifp.LoadConf();
  f.adapters.Row(3)->in_octets = 4294967000u;
  f.adapters.Row(4)->in_octets = 5000;
  ifp.TakeBaseline();

  // 32-bit wrap: 496 octets in 2 s.
  f.adapters.Row(3)->in_octets = 200;
  f.adapters.Row(4)->in_octets = 7000;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 248.0);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 1000.0);

  // A 64-bit counter that went backwards (the adapter was reset) keeps the
  // previous rate and measures from the new value next time.
  f.adapters.Row(4)->in_octets = 100;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 1000.0);
  f.adapters.Row(4)->in_octets = 300;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 100.0);

  // No time passed: the rates stand, nothing is infinite, and the traffic
  // is measured at the next poll over the whole interval.
  f.adapters.Row(4)->in_octets = 700;
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 100.0);
  EXPECT_TRUE(std::isfinite(ifp.GetInPackets(1)));
  f.Advance(4000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 100.0);

  // A row missing from the table: the interface keeps its rates.
  f.adapters.Row(3)->in_octets += 800;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 400.0);
  f.adapters.rows.erase(f.adapters.rows.begin());
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 400.0);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 0.0);
  // A table that cannot be read changes nothing.
  f.adapters.Row(4)->in_octets += 2000;
  f.adapters.table_ok = false;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 0.0);
  f.adapters.table_ok = true;
  f.Advance(2000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 500.0);  // 2000 octets over the 4 s since its last reading
}

TEST(IfPoller, InterfacesWithoutARuleAreMeasuredButNotEvaluated) {
  Fixture f;
  f.adapters.Add("eth0", 2);
  f.adapters.Add("eth1", 3);
  f.SetRule(1, 22, 1000.0, 0.5);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  ifp.TakeBaseline();
  ifp.LoadConf();
  for (platform::IfRow& r : f.adapters.rows) {
    r.in_octets += 1000;
    r.in_ucast += 10;
  }
  f.Advance(1000);
  ifp.UpdateData(&f.conf);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 1000.0);
  EXPECT_FALSE(ifp.HasIfRule(0));
  EXPECT_EQ(ifp.GetStatus(0, IfItem::kPpsIn), 0);  // a 0 threshold nobody set
  EXPECT_EQ(ifp.GetFaultCount(0, IfItem::kPpsIn), 0);
  EXPECT_EQ(ifp.GetStatus(1, IfItem::kPpsIn), 3);
  EXPECT_DOUBLE_EQ(ifp.GetSpeed(0), CIfPoller::kDefaultSpeed);
}

TEST(IfPoller, RealTimeSampleWaitsOnceAfterAGap) {
  Fixture f;
  for (std::uint32_t k = 0; k < 3; ++k) f.adapters.Add("if" + std::to_string(k), 10 + k);
  CIfPoller ifp(&f.conf, f.ctx, 1, f.adapters);
  ifp.Sample();  // no reading yet: one wait of a second for all three
  EXPECT_EQ(f.sleeper.sleeps, 1);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(ifp.GetInBytes(i), 1000.0);

  f.adapters.Row(10)->in_octets += 5000;
  f.Advance(5000);
  ifp.Sample();  // recent enough: no wait
  EXPECT_EQ(f.sleeper.sleeps, 1);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 1000.0);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(1), 0.0);

  f.adapters.Row(10)->in_octets += 999999;
  f.Advance(CIfPoller::kSampleGapMs + 1);
  ifp.Sample();  // the long gap is not averaged in
  EXPECT_EQ(f.sleeper.sleeps, 2);
  EXPECT_DOUBLE_EQ(ifp.GetInBytes(0), 1000.0);
}

TEST(IfPoller, KeepsAtMostThirtyInterfaces) {
  Fixture f;
  for (std::uint32_t k = 0; k < 33; ++k) f.adapters.Add("if" + std::to_string(k), k + 1);
  CIfPoller ifp(&f.conf, f.ctx, 0, f.adapters);
  EXPECT_EQ(ifp.GetCount(), 30);
  EXPECT_EQ(ifp.GetIfName(29), "if29");
  EXPECT_EQ(ifp.GetIfName(30), "");
  ifp.TakeBaseline();
  f.Advance(1000);
  ifp.UpdateData(&f.conf);  // rows of the interfaces left out are skipped
}

}  // namespace
}  // namespace orv
