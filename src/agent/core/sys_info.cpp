/*
 * Gathers the host facts once through a host-information source, and the uptime on demand from an
 * optional counter. One constructor builds and owns a system source, while the other borrows one;
 * host_ points at whichever is in use, so Collect never needs to know which. Collect turns the
 * operating-system version record into a name and a version text, and UpdateUptime keeps the
 * counter's reading cut to whole seconds.
 */
#include "agent/core/sys_info.h"

#include <cmath>
#include <utility>

#include "common/line.h"

namespace orv {

namespace {
constexpr int kPlatformNt = 2;
constexpr unsigned kSuiteWhServer = 0x8000;
}  // namespace

// own_host_ is declared before host_, so it already holds the new source when .get() reads it.
CSysInfo::CSysInfo(std::unique_ptr<UptimeSource> uptime)
    : own_host_(std::make_unique<platform::SystemHostInfo>()), host_(own_host_.get()), m_UptimeCounter(std::move(uptime)) {}

CSysInfo::CSysInfo(platform::HostInfoSource& host, std::unique_ptr<UptimeSource> uptime)
    : host_(&host), m_UptimeCounter(std::move(uptime)) {}

std::string CSysInfo::OsNameFor(const platform::OsVersionInfo& v) {
  // Platforms outside the NT family keep the name carried in the record itself.
  if (v.platform_id != kPlatformNt) return v.other_name;
  const bool workstation = v.product_type == 1;
  // Every major version of 4 or less is named "Windows NT", whatever the minor version.
  if (v.major <= 4) return "Windows NT";
  if (v.major == 5 && v.minor == 0) return "Windows 2000";
  if (v.major == 5 && v.minor == 1) return "Windows XP";
  if (v.major == 5 && v.minor == 2) {
    if (!workstation) return "Windows Server 2003";
    if (v.suite_mask & kSuiteWhServer) return "Windows Home Server";
    return v.server_r2 == 2 ? "Windows Server 2003" : "Windows Server 2003 R2";
  }
  if (v.major == 6 && v.minor == 0) return workstation ? "Windows Vista" : "Windows Server 2008";
  if (v.major == 6 && v.minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
  return {};
}

std::string CSysInfo::OsVersionText(const platform::OsVersionInfo& v) {
  return Format("%d (%d.%d.%d)", v.major, v.product_type, v.major, v.minor);
}

void CSysInfo::Collect() {
  std::string name;
  // When the lookup fails, the name collected earlier (empty at first) is left in place.
  if (host_->ComputerName(&name)) m_ComputerName = name;
  platform::OsVersionInfo v = host_->OsVersion();
  // A failed read is replaced by a default record, so the name and text come from its default
  // fields rather than from a partly filled one.
  if (!v.ok) v = platform::OsVersionInfo{};
  m_OsName = OsNameFor(v);
  m_OsVersion = OsVersionText(v);
  platform::CpuFacts cpu = host_->Cpu();
  m_CpuCount = cpu.count;
  m_ProcessorType = Format("%d", cpu.processor_type);
  // A clock or vendor that cannot be read is reported as 0 and as an empty
  // text, so the registration line keeps its shape.
  m_CpuMhz = Format("%d", cpu.mhz_ok ? cpu.mhz : 0);
  m_CpuVendor = cpu.vendor_ok ? cpu.vendor : std::string();
}

void CSysInfo::UpdateUptime() {
  double v = m_UptimeCounter ? m_UptimeCounter->ReadUptimeSeconds() : 0.0;
  // Negative, zero, NaN and infinite readings all become 0. Any other reading is truncated, so
  // 12345.9 becomes 12345.
  m_Uptime = std::isfinite(v) && v > 0 ? std::trunc(v) : 0.0;
}

}  // namespace orv
