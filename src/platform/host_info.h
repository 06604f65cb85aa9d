// Facts about the host that registration reports: its name, the operating
// system's version numbers and the processors.
#pragma once

#include <cstdint>
#include <string>

namespace orv::platform {

// The operating system's version as the Windows version record gives it.
struct OsVersionInfo {
  bool ok = false;        // the version could be read; all numbers 0 otherwise
  int platform_id = 0;    // 2 for the NT family
  int major = 0;
  int minor = 0;
  int product_type = 0;   // 1 workstation, 2 domain controller, 3 server
  unsigned suite_mask = 0;
  int server_r2 = 0;      // system metric 89 (SM_SERVERR2)
  // Name of a system outside the NT family ("Linux"); empty on Windows.
  std::string other_name;
};

struct CpuFacts {
  int count = 0;           // processors, of every processor group
  int processor_type = 0;  // 586, 8664 ... as Windows numbers them
  bool mhz_ok = false;
  int mhz = 0;
  bool vendor_ok = false;
  std::string vendor;      // "GenuineIntel", "AuthenticAMD" ...
};

// The processor count of the host: all_groups, the count over every
// processor group (0 when the system cannot give it), else own_group, the
// count of the caller's processor group, which is every processor only on a
// host with one group (at most 64 processors). At least 1.
inline int ProcessorCount(std::uint32_t all_groups, std::uint32_t own_group) {
  const std::uint32_t n = all_groups != 0 ? all_groups : own_group;
  if (n == 0) return 1;
  return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n);
}

class HostInfoSource {
 public:
  virtual ~HostInfoSource() = default;
  // False when the name cannot be read.
  virtual bool ComputerName(std::string* out) = 0;
  virtual OsVersionInfo OsVersion() = 0;
  virtual CpuFacts Cpu() = 0;
};

// The running host (Windows API on Windows; uname, sysconf and /proc on Linux).
class SystemHostInfo final : public HostInfoSource {
 public:
  bool ComputerName(std::string* out) override;
  OsVersionInfo OsVersion() override;
  CpuFacts Cpu() override;
};

// Linux readers, for any /proc root (tests use fixture trees). Implemented on
// Linux only.
// "cpu MHz" (whole MHz) and "vendor_id" of the first processor of
// <proc_root>/cpuinfo.
bool ReadCpuInfo(const std::string& proc_root, CpuFacts* out);
// Whole seconds of <proc_root>/uptime; false when unreadable.
bool ReadUptimeSeconds(const std::string& proc_root, double* out);
// Major and minor numbers of a kernel release text such as "6.1.0-18-amd64".
void ParseKernelRelease(const std::string& release, int* major, int* minor);

}  // namespace orv::platform
