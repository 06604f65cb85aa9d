/*
 * Tests CSysInfo against fake host and counter sources, and on non-Windows builds also tests the
 * proc-file readers against a fixture tree. FixedHost hands back whatever facts the test sets.
 * FixedCounters makes counters that always read its current value and records the type it was
 * asked to open. Values appear in the getters only after Collect, and the uptime only after
 * UpdateUptime.
 */
#include "agent/core/sys_info.h"

#include <gtest/gtest.h>

#include "fakes/source_tree.h"

#include <memory>

#include "agent/monitors/uptime_counter.h"
#include "platform/counters.h"
#include "platform/host_info.h"

namespace orv {
namespace {

using platform::CpuFacts;
using platform::OsVersionInfo;

class FixedCounter : public platform::Counter {
 public:
  explicit FixedCounter(double v) : v_(v) {}
  double Read() override { return v_; }

 private:
  double v_;
};

class FixedCounters : public platform::CounterSource {
 public:
  std::unique_ptr<platform::Counter> Open(int type, const std::string&, const std::string&) override {
    opened_type = type;
    return std::make_unique<FixedCounter>(value);
  }
  double value = 0;
  int opened_type = 0;
};

class FixedHost : public platform::HostInfoSource {
 public:
  bool ComputerName(std::string* out) override {
    if (!name_ok) return false;
    *out = name;
    return true;
  }
  OsVersionInfo OsVersion() override { return os; }
  CpuFacts Cpu() override { return cpu; }

  bool name_ok = true;
  std::string name = "HOST-A";
  OsVersionInfo os;
  CpuFacts cpu;
};

// Builds a readable version with platform_id 2. Suite and r2 default to 0, so most rows set only
// major, minor and product type.
OsVersionInfo Nt(int major, int minor, int product, unsigned suite = 0, int r2 = 0) {
  OsVersionInfo v;
  v.ok = true;
  v.platform_id = 2;
  v.major = major;
  v.minor = minor;
  v.product_type = product;
  v.suite_mask = suite;
  v.server_r2 = r2;
  return v;
}

// The version text is major, then product.major.minor in brackets. For example, Nt(4, 0, 1) gives
// "4 (1.4.0)". Rows with an empty name are versions the table has no name for.
TEST(SysInfo, OsNameTableAndVersionText) {
  const struct {
    OsVersionInfo v;
    const char* name;
    const char* version;
  } cases[] = {
      {Nt(4, 0, 1), "Windows NT", "4 (1.4.0)"},
      {Nt(3, 51, 3), "Windows NT", "3 (3.3.51)"},
      {Nt(5, 0, 3), "Windows 2000", "5 (3.5.0)"},
      {Nt(5, 1, 1), "Windows XP", "5 (1.5.1)"},
      {Nt(5, 2, 1, 0x8000), "Windows Home Server", "5 (1.5.2)"},
      {Nt(5, 2, 1, 0, 2), "Windows Server 2003", "5 (1.5.2)"},
      {Nt(5, 2, 1, 0, 0), "Windows Server 2003 R2", "5 (1.5.2)"},
      {Nt(5, 2, 3, 0x8000, 0), "Windows Server 2003", "5 (3.5.2)"},
      {Nt(6, 0, 1), "Windows Vista", "6 (1.6.0)"},
      {Nt(6, 0, 3), "Windows Server 2008", "6 (3.6.0)"},
      {Nt(6, 1, 1), "Windows 7", "6 (1.6.1)"},
      {Nt(6, 1, 3), "Windows Server 2008 R2", "6 (3.6.1)"},
      {Nt(6, 2, 1), "", "6 (1.6.2)"},
      {Nt(6, 2, 3), "", "6 (3.6.2)"},
      {Nt(10, 0, 1), "", "10 (1.10.0)"},
      {OsVersionInfo{}, "", "0 (0.0.0)"},  // the version could not be read
  };
  for (const auto& c : cases) {
    // The expected version is streamed into the message so that a failing name check shows which
    // row failed.
    EXPECT_EQ(CSysInfo::OsNameFor(c.v), c.name) << c.version;
    EXPECT_EQ(CSysInfo::OsVersionText(c.v), c.version);
  }
  // With other_name set, that name is returned as it stands, whatever the numbers and with
  // platform_id left at its default.
  OsVersionInfo linux_like;
  linux_like.ok = true;
  linux_like.other_name = "Linux";
  linux_like.major = 6;
  linux_like.minor = 1;
  EXPECT_EQ(CSysInfo::OsNameFor(linux_like), "Linux");
}

TEST(SysInfo, CollectFillsTheTextsAndUptimeIsWholeSeconds) {
  FixedHost host;
  host.os = Nt(6, 1, 3);
  host.cpu.count = 8;
  host.cpu.processor_type = 8664;
  host.cpu.mhz_ok = true;
  host.cpu.mhz = 2400;
  host.cpu.vendor_ok = true;
  host.cpu.vendor = "GenuineIntel";
  FixedCounters counters;
  counters.value = 12345.9;
  // CUptimeCounter opens its counter when it is constructed, so the opened type is already set
  // before Collect.
  CSysInfo info(host, std::make_unique<CUptimeCounter>(AgentContext{}, counters));
  EXPECT_EQ(counters.opened_type, 19);
  EXPECT_EQ(info.GetHostName(), "");
  EXPECT_EQ(info.GetUptime(), 0.0);
  info.Collect();
  EXPECT_EQ(info.GetHostName(), "HOST-A");
  EXPECT_EQ(info.GetOsName(), "Windows Server 2008 R2");
  EXPECT_EQ(info.GetOsVersion(), "6 (3.6.1)");
  EXPECT_EQ(info.GetCpuCount(), 8);
  EXPECT_EQ(info.GetProcessorType(), "8664");
  EXPECT_EQ(info.GetCpuMhz(), "2400");
  EXPECT_EQ(info.GetCpuVendor(), "GenuineIntel");
  // The counter reads 12345.9, and the fraction is dropped to give 12345.0.
  info.UpdateUptime();
  EXPECT_EQ(info.GetUptime(), 12345.0);

  // Nothing readable: empty name, zero version, clock 0, empty vendor.
  FixedHost bare;
  // A failed name read leaves the host name empty rather than leaving the fake's name in place.
  bare.name_ok = false;
  bare.os = Nt(6, 1, 1);
  // With ok false, the version counts as unread, so the name is empty and the text is "0 (0.0.0)"
  // although major is 6.
  bare.os.ok = false;
  bare.os.platform_id = 2;
  // The same source is reused. The new CUptimeCounter opens a counter that reads -3, and the
  // expected uptime for it is 0.
  counters.value = -3;
  CSysInfo empty(bare, std::make_unique<CUptimeCounter>(AgentContext{}, counters));
  empty.Collect();
  empty.UpdateUptime();
  EXPECT_EQ(empty.GetHostName(), "");
  EXPECT_EQ(empty.GetOsName(), "");
  EXPECT_EQ(empty.GetOsVersion(), "0 (0.0.0)");
  EXPECT_EQ(empty.GetCpuMhz(), "0");
  EXPECT_EQ(empty.GetCpuVendor(), "");
  EXPECT_EQ(empty.GetUptime(), 0.0);
}

// Runs against the real host, so it checks only bounds that every host meets.
TEST(SysInfo, RunningHostHasANameAndProcessors) {
  CSysInfo info;
  info.Collect();
  EXPECT_FALSE(info.GetHostName().empty());
  EXPECT_GE(info.GetCpuCount(), 1);
  EXPECT_FALSE(info.GetOsVersion().empty());
}

#ifndef _WIN32
std::string FixtureProc() { return test::SourcePath("tests/fixtures/proc-a"); }

TEST(SysInfoReaders, CpuInfoUptimeAndKernelRelease) {
  CpuFacts cpu;
  ASSERT_TRUE(platform::ReadCpuInfo(FixtureProc(), &cpu));
  EXPECT_TRUE(cpu.mhz_ok);
  // The fixture lists more than one processor, and the reader keeps the first one's clock.
  EXPECT_EQ(cpu.mhz, 2893) << "the first processor's clock";
  EXPECT_EQ(cpu.vendor, "GenuineIntel");
  double up = 0;
  ASSERT_TRUE(platform::ReadUptimeSeconds(FixtureProc(), &up));
  EXPECT_EQ(up, 12345.0);
  // A root with no uptime file makes the reader return false.
  EXPECT_FALSE(platform::ReadUptimeSeconds(FixtureProc() + "/missing", &up));
  int major = -1, minor = -1;
  platform::ParseKernelRelease("6.1.0-18-amd64", &major, &minor);
  EXPECT_EQ(major, 6);
  EXPECT_EQ(minor, 1);
  // An unparseable release sets both numbers to 0 instead of keeping the 6 and 1 from the previous
  // call.
  platform::ParseKernelRelease("junk", &major, &minor);
  EXPECT_EQ(major, 0);
  EXPECT_EQ(minor, 0);
}
#endif

}  // namespace
}  // namespace orv
