/*
 * Reads the memory and swap totals from meminfo below a root folder and reports them in bytes.
 * HostMemory serves the host's own file through one static source; MakeProcMemorySource points a
 * source at another root.
 */
#include "platform/memory.h"

#include "platform/posix/proc_text.h"

namespace orv::platform {

namespace {

class ProcMemorySource final : public MemorySource {
 public:
  explicit ProcMemorySource(std::string root) : root_(std::move(root)) {}
  bool Read(MemoryStatus* out) override {
    auto text = proc::ReadText(proc::Under(root_, "/proc/meminfo"), 256 * 1024);
    if (!text) return false;
    auto total = proc::KeyValue(*text, "MemTotal:");
    auto avail = proc::KeyValue(*text, "MemAvailable:");
    // Without MemAvailable, MemFree plus Buffers and Cached stands in for it; a missing Buffers or
    // Cached line counts as 0.
    if (!avail) {
      auto free = proc::KeyValue(*text, "MemFree:");
      if (free) {
        avail = *free + proc::KeyValue(*text, "Buffers:").value_or(0) + proc::KeyValue(*text, "Cached:").value_or(0);
      }
    }
    // Both totals are required, while absent swap lines read as 0.
    if (!total || !avail) return false;
    auto swap_total = proc::KeyValue(*text, "SwapTotal:");
    auto swap_free = proc::KeyValue(*text, "SwapFree:");
    // The file gives kB; guard the multiplication against absurd values.
    constexpr std::uint64_t kMaxKb = UINT64_MAX / 1024;
    // Clamped before scaling: 16384000 kB gives 16777216000 bytes.
    auto bytes = [](std::uint64_t kb) { return (kb > kMaxKb ? kMaxKb : kb) * 1024; };
    out->total_phys = bytes(*total);
    out->avail_phys = bytes(*avail);
    out->total_swap = bytes(swap_total.value_or(0));
    out->avail_swap = bytes(swap_free.value_or(0));
    return true;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<MemorySource> MakeProcMemorySource(std::string root) {
  return std::make_unique<ProcMemorySource>(std::move(root));
}

MemorySource& HostMemory() {
  // With root "/", Under leaves the path as it is.
  static ProcMemorySource source("/");
  return source;
}

}  // namespace orv::platform
