// The pollers on the machine that runs the tests, with the host's own
// sources: values must be plausible, not exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/mem_poller.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace orv {
namespace {

struct Host {
  test::TempDir dir;
  CAgentConf conf;
  AgentContext ctx;
  Host() {
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
  }
};

std::vector<std::string> Names(const CDiskPoller& disk) {
  std::vector<std::string> out;
  for (int i = 0; i < disk.GetCount(); ++i) out.push_back(disk.GetDriveName(i));
  return out;
}

TEST(LiveHost, MemoryTotals) {
  Host h;
  CMemPoller mem(&h.conf, h.ctx, 0);
  mem.RefreshTotals();
  EXPECT_GT(mem.GetTotalMem(), 1024.0);
  mem.Sample();
  EXPECT_GT(mem.GetUsedMem(), 0.0);
  EXPECT_LE(mem.GetUsedMem(), mem.GetTotalMem());
#ifndef _WIN32
  std::string meminfo;
  ASSERT_TRUE(platform::ReadFilePrefix("/proc/meminfo", 65536, &meminfo));
  std::size_t at = meminfo.find("MemTotal:");
  ASSERT_NE(at, std::string::npos);
  EXPECT_DOUBLE_EQ(mem.GetTotalMem(), std::stod(meminfo.substr(at + 9)));
#endif
}

TEST(LiveHost, ProcessorValuesArePercentages) {
  Host h;
  CCpuPoller cpu(&h.conf, h.ctx, 1);
  cpu.Sample();
  EXPECT_GE(cpu.GetUsrCpuUtil(), 0.0);
  EXPECT_LE(cpu.GetUsrCpuUtil(), 100.0);
  EXPECT_LE(cpu.GetTotalCpuUtil(), 100.0 + 1e-9);
  EXPECT_GE(cpu.GetRunq(), 0.0);
}

TEST(LiveHost, DrivesAndTheirSizes) {
  Host h;
  CDiskPoller disk(&h.conf, h.ctx, 1);
  disk.RefreshSizes();
  std::vector<std::string> names = Names(disk);
#ifdef _WIN32
  for (const char* want : {"C", "Z"}) {
    auto it = std::find(names.begin(), names.end(), want);
    ASSERT_NE(it, names.end()) << want;
  }
  EXPECT_NE(disk.GetStoredDriveText().find("C"), std::string::npos);
  const int root = static_cast<int>(std::find(names.begin(), names.end(), "C") - names.begin());
#else
  auto it = std::find(names.begin(), names.end(), "/");
  ASSERT_NE(it, names.end());
  const int root = static_cast<int>(it - names.begin());
#endif
  EXPECT_GT(disk.GetTotalSize(root), 0.0);
  EXPECT_GE(disk.GetUsedSize(root), 0.0);
  EXPECT_LE(disk.GetUsedSize(root), disk.GetTotalSize(root));
  EXPECT_EQ(disk.IsDriveSetChanged(), 0);
  disk.Sample();
  EXPECT_GE(disk.GetReadBytes(), 0.0);
}

TEST(LiveHost, Adapters) {
  Host h;
  CIfPoller ifp(&h.conf, h.ctx, 1);
  std::vector<std::string> names;
  for (int i = 0; i < ifp.GetCount(); ++i) {
    names.push_back(ifp.GetIfName(i));
    std::string hw = ifp.GetHwAddress(i);
    EXPECT_TRUE(hw.empty() || (hw.size() == 12 && std::all_of(hw.begin(), hw.end(), [](char c) {
                                 return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
                               })))
        << hw;
  }
#ifdef _WIN32
  EXPECT_GE(ifp.GetCount(), 1);
#else
  EXPECT_EQ(std::find(names.begin(), names.end(), "lo"), names.end());
  if (platform::FileExists("/sys/class/net/eth0")) {
    EXPECT_NE(std::find(names.begin(), names.end(), "eth0"), names.end());
  }
#endif
  ifp.TakeBaseline();
  ifp.Sample();  // a fresh baseline: no wait
  for (int i = 0; i < ifp.GetCount(); ++i) EXPECT_GE(ifp.GetInBytes(i), 0.0);
}

}  // namespace
}  // namespace orv
