// How much one monitoring pass costs the host: every poller's run over the
// running host, repeated, with the time per pass. The manager is not
// reachable here, so no stamp or row is sent; what is measured is sampling
// and rule evaluation.
//
//   orv-bench-pass [passes]      (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/event_poller.h"
#include "agent/monitors/file_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/log_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/process_poller.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  using namespace orv;
  int passes = argc > 1 ? std::atoi(argv[1]) : 200;
  if (passes < 1) passes = 1;
  std::string folder = platform::JoinPath(platform::ProgramFolder(), "bench-pass");
  platform::MakeDirectory(folder);
  AgentContext ctx = AgentContext::ForFolder(folder);
  ctx.log_folder = folder;
  CAgentConf conf;
  conf.SetManager("127.0.0.1", 1);  // nothing listens: senders give up at once

  CCpuPoller cpu(&conf, ctx, 0);
  CMemPoller mem(&conf, ctx, 0);
  CDiskPoller disk(&conf, ctx, 0);
  CIfPoller ifs(&conf, ctx, 0);
  CProcessPoller proc(&conf, ctx, 0);
  CEventPoller event(&conf, ctx);
  CLogPoller log(&conf, ctx);
  CFilePoller file(&conf, ctx);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < passes; ++i) {
    proc.UpdateData(&conf);
    proc.ScanProcesses(1);  // as a processor alarm's top-three text does
    event.UpdateData(&conf);
    log.scanLogFile(&conf);
    file.UpdateData(&conf);
    cpu.UpdateData(&conf);
    mem.UpdateData(&conf);
    disk.UpdateData(&conf);
    ifs.UpdateData(&conf);
  }
  double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / passes;
  std::printf("passes: %d, processes: %d, drives: %d, interfaces: %d\n", passes, proc.GetProcessCount(),
              disk.GetCount(), ifs.GetCount());
  std::printf("time per pass: %.1f us (the tick is 10 s: %.4f%% of one core)\n", us, us / 1e7 * 100.0);
  return 0;
}
