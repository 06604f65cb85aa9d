/*
 * Reports host facts from uname, sysconf and the /proc text files: the computer name, the kernel's
 * name and release numbers, and the processor count, type, speed and vendor. ReadText gives a
 * bounded read, Trim strips blanks, and ReadCpuInfo reads only the first processor's block of
 * cpuinfo. Cpu sets the count and type first, then lets ReadCpuInfo add speed and vendor; a
 * missing cpuinfo leaves those fields untouched.
 */
#include "platform/host_info.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace orv::platform {

namespace {

// Reads until end of file or max bytes; it is false only when the open fails, so a read error
// part-way returns true with the bytes read so far.
bool ReadText(const std::string& path, std::size_t max, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  while (out->size() < max) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

int ProcessorTypeOf(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return 8664;
  // Any four-letter "i?86" name matches, e.g. "i686" gives 586; "aarch64" and anything unknown
  // give 0.
  if (machine.size() == 4 && machine[0] == 'i' && machine.compare(2, 2, "86") == 0) return 586;
  return 0;
}

}  // namespace

bool ReadCpuInfo(const std::string& proc_root, CpuFacts* out) {
  std::string text;
  if (!ReadText(proc_root + "/cpuinfo", 1 << 20, &text)) return false;
  bool any = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Blank lines before the first "key: value" line are skipped; the first blank line after one
    // ends the block.
    if (Trim(line).empty() && any) break;  // end of the first processor's block
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    any = true;
    // The first value wins, and a value the caller already marked as set is kept. strtod must
    // consume at least one character, and the value must lie in [0, 1e7); "2399.998" truncates to
    // 2399.
    if (key == "cpu MHz" && !out->mhz_ok) {
      char* stop = nullptr;
      double mhz = std::strtod(value.c_str(), &stop);
      if (stop != value.c_str() && mhz >= 0 && mhz < 1e7) {
        out->mhz = static_cast<int>(mhz);
        out->mhz_ok = true;
      }
    } else if (key == "vendor_id" && !out->vendor_ok) {
      // Longer vendor strings are cut to 64 characters.
      out->vendor = value.substr(0, 64);
      out->vendor_ok = true;
    }
  }
  // A readable file with no matching key still counts as success.
  return true;
}

bool ReadUptimeSeconds(const std::string& proc_root, double* out) {
  std::string text;
  if (!ReadText(proc_root + "/uptime", 256, &text) || text.empty()) return false;
  char* stop = nullptr;
  double v = std::strtod(text.c_str(), &stop);
  // The first number of the uptime line is used, and its fraction is dropped: "12345.67 98765.43"
  // gives 12345. The !(v >= 0) test also rejects NaN.
  if (stop == text.c_str() || !(v >= 0) || v > 1e15) return false;
  *out = static_cast<double>(static_cast<long long>(v));
  return true;
}

void ParseKernelRelease(const std::string& release, int* major, int* minor) {
  *major = 0;
  *minor = 0;
  int a = 0, b = 0;
  // "5.15.0-91" gives 5 and 15; "6" gives 6 and 0; no leading digits leave both at 0. Negative
  // parts are clamped to 0.
  if (std::sscanf(release.c_str(), "%6d.%6d", &a, &b) >= 1) {
    *major = a < 0 ? 0 : a;
    *minor = b < 0 ? 0 : b;
  }
}

bool SystemHostInfo::ComputerName(std::string* out) {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  *out = u.nodename;
  return true;
}

OsVersionInfo SystemHostInfo::OsVersion() {
  OsVersionInfo v;
  struct utsname u {};
  if (::uname(&u) != 0) return v;
  v.ok = true;
  v.other_name = u.sysname;
  ParseKernelRelease(u.release, &v.major, &v.minor);
  return v;
}

CpuFacts SystemHostInfo::Cpu() {
  CpuFacts c;
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // When sysconf fails or reports 0, the count is 1.
  c.count = n > 0 ? static_cast<int>(n) : 1;
  struct utsname u {};
  if (::uname(&u) == 0) c.processor_type = ProcessorTypeOf(u.machine);
  ReadCpuInfo("/proc", &c);
  return c;
}

}  // namespace orv::platform
