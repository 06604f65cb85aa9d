// Physical memory and page-file (swap) status of the host, in bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orv::platform {

struct MemoryStatus {
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  // Windows: the page-file totals the memory-status call reports (its
  // commit limit and what of it is free); Linux: SwapTotal and SwapFree.
  std::uint64_t total_swap = 0;
  std::uint64_t avail_swap = 0;
};

class MemorySource {
 public:
  virtual ~MemorySource() = default;
  // False when the status cannot be read; *out is then unchanged.
  virtual bool Read(MemoryStatus* out) = 0;
};

// The running host's memory status (stateless, shareable).
MemorySource& HostMemory();

#ifndef _WIN32
// Reads root/proc/meminfo: MemTotal, MemAvailable (MemFree + Buffers +
// Cached on kernels without it), SwapTotal, SwapFree.
std::unique_ptr<MemorySource> MakeProcMemorySource(std::string root);
#endif

}  // namespace orv::platform
