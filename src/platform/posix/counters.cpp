// Linux counters computed from /proc and /sys.
//
// Processor percentages come from the aggregate (or numbered) "cpu" line of
// /proc/stat, as shares of all jiffies since this counter's previous read:
//   1 % Processor Time   everything but idle and iowait
//   2 % User Time        user + nice (guest time is already inside user)
//   3 % Privileged Time  system + irq + softirq + iowait
//   4 % DPC Time         iowait
//   5 % Interrupt Time   irq + softirq
// so the processor poller's derived values read sys = system, wio = iowait +
// irq + softirq, usr = user + nice, idle = idle + steal.
//   6 Queue Length       procs_running of /proc/stat, less the reader itself
//   7, 8 Pages In/Out    pgpgin / pgpgout of /proc/vmstat (KB), as pages/s
//   9..12 PhysicalDisk   /proc/diskstats of whole disks (those in /sys/block,
//                        loop, ram, zram, device-mapper and md left out so
//                        no byte is counted twice); "_TOTAL" sums them
//   15..18 Interface     /sys/class/net/<instance>/statistics
//   19 System Up Time    first field of /proc/uptime
// Types 13 and 14 (per process) have no reader here and read 0.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/clock.h"
#include "platform/counters.h"
#include "platform/files.h"
#include "platform/posix/proc_text.h"

namespace orv::platform {

namespace {

using proc::ParseU64;
using proc::Under;
using proc::Words;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Jiffies of one "cpu" line: the share numerator and the total.
struct CpuShare {
  std::uint64_t part = 0;
  std::uint64_t total = 0;
};

std::optional<CpuShare> ReadCpuShare(const std::string& root, const std::string& line_name, int type) {
  auto text = proc::ReadText(Under(root, "/proc/stat"));
  if (!text) return std::nullopt;
  for (std::string_view line : proc::Lines(*text)) {
    std::vector<std::string_view> w = Words(line);
    if (w.size() < 5 || w[0] != line_name) continue;
    std::uint64_t v[8] = {};
    for (std::size_t i = 0; i < 8 && i + 1 < w.size(); ++i) {
      auto n = ParseU64(w[i + 1]);
      if (!n) return std::nullopt;
      v[i] = *n;
    }
    const std::uint64_t user = v[0], nice = v[1], system = v[2], idle = v[3], iowait = v[4], irq = v[5],
                        softirq = v[6], steal = v[7];
    CpuShare s;
    s.total = user + nice + system + idle + iowait + irq + softirq + steal;
    switch (type) {
      case 1: s.part = s.total - idle - iowait; break;
      case 2: s.part = user + nice; break;
      case 3: s.part = system + irq + softirq + iowait; break;
      case 4: s.part = iowait; break;
      default: s.part = irq + softirq; break;
    }
    return s;
  }
  return std::nullopt;
}

class CpuCounter final : public Counter {
 public:
  CpuCounter(std::string root, std::string line_name, int type, CpuShare first)
      : root_(std::move(root)), line_(std::move(line_name)), type_(type), prev_(first) {}
  double Read() override {
    auto now = ReadCpuShare(root_, line_, type_);
    if (!now) return 0.0;
    if (now->total > prev_.total && now->part >= prev_.part) {
      double pct = 100.0 * static_cast<double>(now->part - prev_.part) / static_cast<double>(now->total - prev_.total);
      last_ = std::clamp(pct, 0.0, 100.0);
    } else if (now->total < prev_.total || now->part < prev_.part) {
      last_ = 0.0;  // the counters went backwards: no meaningful share
    }  // no jiffy elapsed: the previous share stands
    prev_ = *now;
    return last_;
  }

 private:
  std::string root_, line_;
  int type_;
  CpuShare prev_;
  double last_ = 0.0;
};

// A cumulative count turned into a rate per second over the time since the
// previous read. A count that went backwards (a reset) reads 0 once.
class RateCounter final : public Counter {
 public:
  RateCounter(std::function<std::optional<double>()> read, Clock& clock, double scale)
      : read_(std::move(read)), clock_(clock), scale_(scale) {
    auto v = read_();
    prev_ = v.value_or(0.0);
    prev_ms_ = clock_.MonotonicMs();
  }
  double Read() override {
    auto v = read_();
    if (!v) return 0.0;
    std::uint32_t now = clock_.MonotonicMs();
    std::uint32_t elapsed = now - prev_ms_;
    if (elapsed == 0) return last_;
    last_ = *v >= prev_ ? (*v - prev_) * scale_ / (elapsed / 1000.0) : 0.0;
    prev_ = *v;
    prev_ms_ = now;
    return last_;
  }

 private:
  std::function<std::optional<double>()> read_;
  Clock& clock_;
  double scale_;
  double prev_ = 0.0;
  std::uint32_t prev_ms_ = 0;
  double last_ = 0.0;
};

class ValueCounter final : public Counter {
 public:
  explicit ValueCounter(std::function<std::optional<double>()> read) : read_(std::move(read)) {}
  double Read() override { return read_().value_or(0.0); }

 private:
  std::function<std::optional<double>()> read_;
};

bool IsCountedDisk(const std::string& root, std::string_view name) {
  for (std::string_view skip : {"loop", "ram", "zram", "dm-", "md"}) {
    if (name.substr(0, skip.size()) == skip) return false;
  }
  return FileExists(Under(root, "/sys/block/" + std::string(name)));
}

// Sum of one /proc/diskstats column over the disks the instance names.
std::optional<double> DiskColumn(const std::string& root, const std::string& instance, std::size_t column) {
  auto text = proc::ReadText(Under(root, "/proc/diskstats"));
  if (!text) return std::nullopt;
  bool total = EqualsNoCase(instance, "_TOTAL");
  bool found = false;
  double sum = 0.0;
  for (std::string_view line : proc::Lines(*text)) {
    std::vector<std::string_view> w = Words(line);
    if (w.size() <= column) continue;
    if (total ? !IsCountedDisk(root, w[2]) : w[2] != instance) continue;
    auto n = ParseU64(w[column]);
    if (!n) continue;
    sum += static_cast<double>(*n);
    found = true;
  }
  if (!total && !found) return std::nullopt;
  return sum;
}

class ProcCounterSource final : public CounterSource {
 public:
  ProcCounterSource(std::string root, Clock& clock) : root_(std::move(root)), clock_(clock) {}

  std::unique_ptr<Counter> Open(int type, const std::string& instance, const std::string& path) override {
    (void)path;
    const std::string root = root_;
    switch (type) {
      case 1: case 2: case 3: case 4: case 5: {
        std::string line = "cpu";
        if (type != 1 && !EqualsNoCase(instance, "_TOTAL")) {
          if (instance.empty() || !std::all_of(instance.begin(), instance.end(), ::isdigit)) return nullptr;
          line += instance;
        }
        auto first = ReadCpuShare(root, line, type);
        if (!first) return nullptr;
        return std::make_unique<CpuCounter>(root, line, type, *first);
      }
      case 6:
        return std::make_unique<ValueCounter>([root]() -> std::optional<double> {
          auto text = proc::ReadText(Under(root, "/proc/stat"));
          if (!text) return std::nullopt;
          auto running = proc::KeyValue(*text, "procs_running");
          if (!running) return std::nullopt;
          return *running > 0 ? static_cast<double>(*running - 1) : 0.0;
        });
      case 7: case 8: {
        const char* key = type == 7 ? "pgpgin" : "pgpgout";
        long page = ::sysconf(_SC_PAGESIZE);
        double pages_per_kb = 1024.0 / static_cast<double>(page > 0 ? page : 4096);
        return std::make_unique<RateCounter>(
            [root, key]() -> std::optional<double> {
              auto text = proc::ReadText(Under(root, "/proc/vmstat"));
              if (!text) return std::nullopt;
              auto v = proc::KeyValue(*text, key);
              if (!v) return std::nullopt;
              return static_cast<double>(*v);
            },
            clock_, pages_per_kb);
      }
      case 9: case 10: case 11: case 12: {
        // Columns after major, minor, name: reads, merged, sectors read, ms,
        // writes, merged, sectors written. Sectors are 512 bytes.
        static constexpr std::size_t kColumn[4] = {5, 9, 3, 7};
        static constexpr double kScale[4] = {512.0, 512.0, 1.0, 1.0};
        std::size_t column = kColumn[type - 9];
        if (!DiskColumn(root, instance, column)) return nullptr;
        return std::make_unique<RateCounter>(
            [root, instance, column]() { return DiskColumn(root, instance, column); }, clock_, kScale[type - 9]);
      }
      case 15: case 16: case 17: case 18: {
        static constexpr const char* kFile[4] = {"tx_bytes", "rx_bytes", "tx_packets", "rx_packets"};
        if (instance.empty() || instance.find('/') != std::string::npos || instance == "." || instance == "..") {
          return nullptr;
        }
        std::string file = Under(root, "/sys/class/net/" + instance + "/statistics/" + kFile[type - 15]);
        auto read = [file]() -> std::optional<double> {
          auto v = proc::ReadU64(file);
          if (!v) return std::nullopt;
          return static_cast<double>(*v);
        };
        if (!read()) return nullptr;
        return std::make_unique<RateCounter>(read, clock_, 1.0);
      }
      case 19:
        return std::make_unique<ValueCounter>([root]() -> std::optional<double> {
          auto line = proc::ReadFirstLine(Under(root, "/proc/uptime"));
          if (!line) return std::nullopt;
          std::vector<std::string_view> w = Words(*line);
          if (w.empty()) return std::nullopt;
          std::string first(w[0]);
          char* end = nullptr;
          double v = std::strtod(first.c_str(), &end);
          if (end == first.c_str() || !std::isfinite(v) || v < 0) return std::nullopt;
          return v;
        });
      default:
        // Types without a Linux reader: a counter that reads 0, so the
        // caller sees no failure to report.
        return std::make_unique<ValueCounter>([]() -> std::optional<double> { return 0.0; });
    }
  }

 private:
  std::string root_;
  Clock& clock_;
};

}  // namespace

std::unique_ptr<CounterSource> MakeProcCounterSource(std::string root, Clock& clock) {
  return std::make_unique<ProcCounterSource>(std::move(root), clock);
}

CounterSource& HostCounters() {
  static ProcCounterSource source("/", RealClock());
  return source;
}

}  // namespace orv::platform
