#include "platform/host_info.h"

#include <windows.h>

#include <cstdint>

namespace orv::platform {

namespace {

using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

// RtlGetVersion reports the real version; GetVersionExA reports 6.2 on every
// later system to programs without a compatibility manifest.
bool RealVersion(OSVERSIONINFOEXW* v) {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  if (!ntdll) return false;
  auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (!fn) return false;
  ZeroMemory(v, sizeof *v);
  v->dwOSVersionInfoSize = sizeof *v;
  return fn(v) == 0;
}

using ActiveProcessorCountFn = DWORD(WINAPI*)(WORD);

// The count over every processor group. GetActiveProcessorCount exists from
// Windows 7 on; it is looked up at run time so that the program still loads
// where it is missing (then 0).
std::uint32_t AllGroupsProcessorCount() {
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (!kernel) return 0;
  auto fn = reinterpret_cast<ActiveProcessorCountFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "GetActiveProcessorCount")));
  if (!fn) return 0;
  return fn(0xFFFF /* ALL_PROCESSOR_GROUPS */);
}

}  // namespace

bool SystemHostInfo::ComputerName(std::string* out) {
  char buf[1024];
  DWORD size = sizeof buf;
  if (!::GetComputerNameA(buf, &size)) return false;
  out->assign(buf, size);
  return true;
}

OsVersionInfo SystemHostInfo::OsVersion() {
  OsVersionInfo info;
  OSVERSIONINFOEXW w;
  if (RealVersion(&w)) {
    info.ok = true;
    info.platform_id = static_cast<int>(w.dwPlatformId);
    info.major = static_cast<int>(w.dwMajorVersion);
    info.minor = static_cast<int>(w.dwMinorVersion);
    info.product_type = w.wProductType;
    info.suite_mask = w.wSuiteMask;
  } else {
    OSVERSIONINFOEXA a;
    ZeroMemory(&a, sizeof a);
    a.dwOSVersionInfoSize = sizeof a;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&a));
#pragma GCC diagnostic pop
    if (ok) {
      info.ok = true;
      info.platform_id = static_cast<int>(a.dwPlatformId);
      info.major = static_cast<int>(a.dwMajorVersion);
      info.minor = static_cast<int>(a.dwMinorVersion);
      info.product_type = a.wProductType;
      info.suite_mask = a.wSuiteMask;
    }
  }
  info.server_r2 = ::GetSystemMetrics(89 /* SM_SERVERR2 */);
  return info;
}

CpuFacts SystemHostInfo::Cpu() {
  CpuFacts c;
  SYSTEM_INFO si;
  ::GetSystemInfo(&si);
  // GetSystemInfo counts the caller's processor group only (40 of 80 on a
  // host with two groups).
  c.count = ProcessorCount(AllGroupsProcessorCount(), si.dwNumberOfProcessors);
  c.processor_type = static_cast<int>(si.dwProcessorType);
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor\\0", 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
    DWORD mhz = 0, type = 0, size = sizeof mhz;
    if (::RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
      c.mhz = static_cast<int>(mhz);
      c.mhz_ok = true;
    }
    char vendor[65] = {};
    size = 64;
    if (::RegQueryValueExA(key, "VendorIdentifier", nullptr, &type, reinterpret_cast<BYTE*>(vendor), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // The stored text may lack its terminator; the buffer keeps one.
      vendor[size < 64 ? size : 64] = '\0';
      c.vendor = vendor;
      c.vendor_ok = true;
    }
    ::RegCloseKey(key);
  }
  return c;
}

}  // namespace orv::platform
