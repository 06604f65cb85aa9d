// PerfSums: the scheduler's sums of performance values, one instance over
// the polls of a minute row and one over the minute rows of an hour.
//
// Every field of PerfAverages is named once, in ForEachValue and
// ForEachCount below: a new field of the rows is summed, averaged and
// cleared by adding it there. Values are summed and averaged; counts (fault
// counts, polls) are summed and stay sums. Sums are taken in the order the
// samples come, so the averages are the same to the last bit whatever the
// grouping of the code around them.
#pragma once

#include <algorithm>
#include <cstddef>

#include "agent/monitors/perf_pusher.h"

namespace orv {

class PerfSums {
 public:
  // Empty sums for fs drives and ifs interfaces.
  void Clear(int fs, int ifs) {
    sum_ = PerfAverages{};
    sum_.fs.assign(static_cast<std::size_t>(std::max(fs, 0)), {});
    sum_.ifs.assign(static_cast<std::size_t>(std::max(ifs, 0)), {});
  }
  // Adds every value and every count of a sample (drives and interfaces
  // beyond the sums' own are left out).
  void Add(const PerfAverages& sample) {
    ForEachValue(sum_, sample, [](double& sum, double v) { sum += v; });
    ForEachCount(sum_, sample, [](std::int32_t& sum, std::int32_t v) { sum += v; });
  }
  // The values divided by n; the counts as summed.
  PerfAverages Average(double n) const {
    PerfAverages avg = sum_;
    ForEachValue(avg, sum_, [n](double& out, double sum) { out = sum / n; });
    return avg;
  }
  const PerfAverages& Sums() const { return sum_; }

  // f(field of a, the same field of b) for every averaged value.
  template <typename F>
  static void ForEachValue(PerfAverages& a, const PerfAverages& b, F f) {
    f(a.sys_cpu_util, b.sys_cpu_util);
    f(a.usr_cpu_util, b.usr_cpu_util);
    f(a.wio_cpu_util, b.wio_cpu_util);
    f(a.idle_cpu_util, b.idle_cpu_util);
    f(a.total_cpu_util, b.total_cpu_util);
    f(a.runque, b.runque);
    f(a.total_mem, b.total_mem);
    f(a.used_mem, b.used_mem);
    f(a.total_swap, b.total_swap);
    f(a.used_swap, b.used_swap);
    f(a.scanrate, b.scanrate);
    f(a.pagein, b.pagein);
    f(a.pageout, b.pageout);
    f(a.swapin, b.swapin);
    f(a.swapout, b.swapout);
    f(a.read_bytes, b.read_bytes);
    f(a.write_bytes, b.write_bytes);
    f(a.read_count, b.read_count);
    f(a.write_count, b.write_count);
    for (std::size_t i = 0; i < a.fs.size() && i < b.fs.size(); ++i) {
      f(a.fs[i].total_size, b.fs[i].total_size);
      f(a.fs[i].used_size, b.fs[i].used_size);
    }
    for (std::size_t i = 0; i < a.ifs.size() && i < b.ifs.size(); ++i) {
      f(a.ifs[i].bpsin, b.ifs[i].bpsin);
      f(a.ifs[i].bpsout, b.ifs[i].bpsout);
      f(a.ifs[i].ppsin, b.ifs[i].ppsin);
      f(a.ifs[i].ppsout, b.ifs[i].ppsout);
    }
  }
  // f(field of a, the same field of b) for every count.
  template <typename F>
  static void ForEachCount(PerfAverages& a, const PerfAverages& b, F f) {
    f(a.used_mem_util_fcount, b.used_mem_util_fcount);
    f(a.used_swap_util_fcount, b.used_swap_util_fcount);
    f(a.total_cpu_util_fcount, b.total_cpu_util_fcount);
    f(a.runque_fcount, b.runque_fcount);
    f(a.read_bytes_fcount, b.read_bytes_fcount);
    f(a.write_bytes_fcount, b.write_bytes_fcount);
    f(a.poll_count, b.poll_count);
    for (std::size_t i = 0; i < a.fs.size() && i < b.fs.size(); ++i) f(a.fs[i].fcount, b.fs[i].fcount);
    for (std::size_t i = 0; i < a.ifs.size() && i < b.ifs.size(); ++i) {
      f(a.ifs[i].bpsin_util_fcount, b.ifs[i].bpsin_util_fcount);
      f(a.ifs[i].bpsout_util_fcount, b.ifs[i].bpsout_util_fcount);
      f(a.ifs[i].ppsin_fcount, b.ifs[i].ppsin_fcount);
      f(a.ifs[i].ppsout_fcount, b.ifs[i].ppsout_fcount);
    }
  }

 private:
  PerfAverages sum_;
};

}  // namespace orv
