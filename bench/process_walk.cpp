// What a walk of the host's processes with their processor times costs, per
// process, read two ways on the same processes in the same run:
//   - "each": the snapshot, then every process opened for its times (what a
//     walk with times did on Windows before the bulk read);
//   - "bulk": the snapshot, then every process's times in one call of the
//     system's process information (Windows; on Linux the snapshot carries
//     the times and there is no bulk call, so only "each" is measured).
// Prints wall time per process of each way and their ratio.
//
//   orv-bench-process-walk [walks] [children]   (default 20, 0)
//
// children: that many helper processes (orv_sleeper_child, beside this
// program) are started first and ended by path at the end, to measure a
// busier host.
//
// Under Wine: WINEPREFIX=... wine build/windows/bin/orv-bench-process-walk.exe
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/processes.h"

namespace {

using Clock = std::chrono::steady_clock;

double UsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int walks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int children = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
#ifdef _WIN32
  const std::string helper = orv::platform::JoinPath(orv::platform::ProgramFolder(), "orv_sleeper_child.exe");
#else
  const std::string helper = orv::platform::JoinPath(orv::platform::ProgramFolder(), "orv_sleeper_child");
#endif
  struct EndHelpers {
    const std::string& path;
    bool any;
    ~EndHelpers() {
      if (any) orv::platform::KillProcessesByPath(path);
    }
  } end_helpers{helper, children > 0};
  for (int i = 0; i < children; ++i) {
    if (orv::platform::StartProcess(orv::platform::QuoteArg(helper)) != 1) {
      std::printf("orv-bench-process-walk: cannot start %s\n", helper.c_str());
      return 1;
    }
  }
  orv::platform::SystemProcessSource source;
  std::vector<orv::platform::ProcessEntry> procs;
  std::vector<orv::platform::ProcessTimesOf> all;
  if (!source.Snapshot(&procs) || procs.empty()) {
    std::printf("orv-bench-process-walk: no snapshot\n");
    return 1;
  }
  // The helpers are up once the snapshot counts them (bounded wait).
  if (children > 0) {
    std::vector<orv::platform::ProcessEntry> now;
    for (int i = 0; i < 200 && source.Snapshot(&now) && now.size() < static_cast<std::size_t>(children); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    source.Snapshot(&procs);
  }
  const bool has_bulk = source.AllTimes(&all);

  double each_us = 0, bulk_us = 0;
  std::size_t counted = 0, each_read = 0, bulk_read = 0;
  for (int w = 0; w < walks; ++w) {
    Clock::time_point t0 = Clock::now();
    source.Snapshot(&procs);
    for (const auto& e : procs) {
      orv::platform::ProcessTimes t;
      if (e.has_times || source.Times(e.pid, &t)) ++each_read;
    }
    each_us += UsSince(t0);
    counted += procs.size();
    if (has_bulk) {
      t0 = Clock::now();
      source.Snapshot(&procs);
      source.AllTimes(&all);
      bulk_us += UsSince(t0);
      bulk_read += all.size();
    }
  }
  const double n = static_cast<double>(counted);
  std::printf("processes per walk: %.0f, walks: %d\n", n / walks, walks);
  std::printf("each: %.2f us per process (times read for %.0f%%)\n", each_us / n, 100.0 * each_read / n);
  if (has_bulk) {
    std::printf("bulk: %.2f us per process (%zu times per walk)\n", bulk_us / n, bulk_read / walks);
    std::printf("each / bulk: %.1fx\n", each_us / bulk_us);
  } else {
    std::printf("bulk: none on this system (the snapshot carries the times)\n");
  }
  return 0;
}
