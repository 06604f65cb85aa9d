// The pollers on the machine that runs the tests, with the host's own
// sources: values must be plausible, not exact.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>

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

// True when this program runs under Wine rather than on Windows or Linux.
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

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

TEST(LiveHost, ProcessorValuesArePercentagesAndABusySecondShows) {
  Host h;
  CCpuPoller cpu(&h.conf, h.ctx, 1);
  cpu.Sample();
  // A second of this thread spinning: the processor use over it is above
  // 0 on every host whose counters count.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  volatile std::uint64_t spins = 0;
  while (std::chrono::steady_clock::now() < until) spins = spins + 1;
  cpu.Sample();
  if (UnderWine()) {
    // Wine serves the processor-time counters as constants: over any span
    // they read 0, which is all this platform provides.
    EXPECT_GE(cpu.GetTotalCpuUtil(), 0.0);
  } else {
    EXPECT_GT(cpu.GetTotalCpuUtil(), 0.0);
  }
  EXPECT_LE(cpu.GetTotalCpuUtil(), 100.0 + 1e-9);
  EXPECT_LE(cpu.GetUsrCpuUtil(), 100.0 + 1e-9);
  EXPECT_LE(cpu.GetSysCpuUtil(), 100.0 + 1e-9);
}

TEST(LiveHost, DrivesAndTheirSizes) {
  Host h;
  CDiskPoller disk(&h.conf, h.ctx, 1);
  disk.RefreshSizes();
  std::vector<std::string> names = Names(disk);
  ASSERT_FALSE(names.empty());
#ifdef _WIN32
  // The system drive ("C:" as the environment names it), on Wine as on a
  // real host.
  const char* system_drive = std::getenv("SystemDrive");
  ASSERT_NE(system_drive, nullptr);
  const std::string letter(1, system_drive[0]);
  auto it = std::find(names.begin(), names.end(), letter);
  ASSERT_NE(it, names.end()) << letter;
  EXPECT_NE(disk.GetStoredDriveText().find(letter), std::string::npos);
  const int root = static_cast<int>(it - names.begin());
#else
  auto it = std::find(names.begin(), names.end(), "/");
  ASSERT_NE(it, names.end());
  const int root = static_cast<int>(it - names.begin());
#endif
  EXPECT_GT(disk.GetTotalSize(root), 0.0);
  EXPECT_GE(disk.GetUsedSize(root), 0.0);
  EXPECT_LE(disk.GetUsedSize(root), disk.GetTotalSize(root));
  EXPECT_EQ(disk.IsDriveSetChanged(), 0);
  // The transfer rates are checked against scripted counters
  // (disk_poller_test); here they may well be 0.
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
  // The rates are checked against scripted counters (if_poller_test).
}

}  // namespace
}  // namespace orv
