/*
 * Reads the host's physical memory and page-file totals and free amounts with one
 * GlobalMemoryStatusEx call, behind a single shared MemorySource.
 */
#include "platform/memory.h"

#include <windows.h>

namespace orv::platform {

namespace {

class GlobalMemorySource final : public MemorySource {
 public:
  bool Read(MemoryStatus* out) override {
    MEMORYSTATUSEX status{};
    // The call fails unless dwLength holds the structure's size; on failure out is left untouched.
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return false;
    out->total_phys = status.ullTotalPhys;
    out->avail_phys = status.ullAvailPhys;
    out->total_swap = status.ullTotalPageFile;
    out->avail_swap = status.ullAvailPageFile;
    return true;
  }
};

}  // namespace

MemorySource& HostMemory() {
  static GlobalMemorySource source;
  return source;
}

}  // namespace orv::platform
