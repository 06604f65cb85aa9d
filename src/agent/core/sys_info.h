// CSysInfo: the host facts that registration reports (computer name,
// operating-system name and version text, processors) and the host's uptime
// in whole seconds. Texts are empty until Collect runs; the uptime is 0 until
// the first UpdateUptime.
#pragma once

#include <memory>
#include <string>

#include "agent/core/uptime_source.h"
#include "platform/host_info.h"

namespace orv {

class CSysInfo {
 public:
  // The running host; the uptime is read from uptime (0 without one).
  explicit CSysInfo(std::unique_ptr<UptimeSource> uptime = nullptr);
  // Given sources (tests).
  CSysInfo(platform::HostInfoSource& host, std::unique_ptr<UptimeSource> uptime);
  CSysInfo(const CSysInfo&) = delete;
  CSysInfo& operator=(const CSysInfo&) = delete;

  // Fills every text and the processor count. Called once, at start-up.
  void Collect();
  // Reads the uptime counter and keeps the value cut to whole seconds.
  void UpdateUptime();

  std::string GetHostName() const { return m_ComputerName; }
  std::string GetOsName() const { return m_OsName; }
  std::string GetOsVersion() const { return m_OsVersion; }
  int GetCpuCount() const { return m_CpuCount; }
  std::string GetCpuMhz() const { return m_CpuMhz; }
  std::string GetProcessorType() const { return m_ProcessorType; }
  std::string GetCpuVendor() const { return m_CpuVendor; }
  double GetUptime() const { return m_Uptime; }

  // The operating-system name for a version record: only the NT family has
  // names; empty for versions the table does not know.
  static std::string OsNameFor(const platform::OsVersionInfo& v);
  // "%d (%d.%d.%d)": major version, product type, major, minor.
  static std::string OsVersionText(const platform::OsVersionInfo& v);

 private:
  std::unique_ptr<platform::HostInfoSource> own_host_;
  platform::HostInfoSource* host_;

  double m_Uptime = 0;
  std::unique_ptr<UptimeSource> m_UptimeCounter;
  std::string m_ComputerName;
  std::string m_OsName;
  std::string m_OsVersion;
  int m_CpuCount = 0;
  std::string m_CpuMhz;
  std::string m_ProcessorType;
  std::string m_CpuVendor;
};

}  // namespace orv
