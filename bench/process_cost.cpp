// What the process monitoring costs the host, at the host's own process
// count and with 1,000 and 5,000 live processes that this program starts
// (sleeping children, ended by their ids at the end):
//   - processor time per process of one process poll with rules (watched
//     processes and counts), and of the processor alarm's walk, next to
//     "ps -e -o pid,comm" on the same processes in the same run;
//   - the time from launching ORVAgent to its first line and to its version
//     record arriving at an in-process central side (what lies between is
//     registration, the central side's work on it included), and the
//     agent's resident memory then.
//
//   orv-bench-process-cost [polls]      (default 20)
//
// Linux only: it counts processor time with getrusage and starts its
// sleepers with fork.
#include <cstdio>

#ifndef __linux__
int main() {
  std::printf("orv-bench-process-cost: Linux only\n");
  return 0;
}
#else

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/process_poller.h"
#include "central/central.h"
#include "common/program_names.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

// A sleeper ends by itself after this long, should this program die first.
constexpr unsigned kSleeperLifetimeS = 300;

class Sleepers {
 public:
  ~Sleepers() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  // Starts sleepers until n of them live; false when the system refuses.
  bool GrowTo(std::size_t n) {
    while (pids_.size() < n) {
      pid_t pid = ::fork();
      if (pid < 0) return false;
      if (pid == 0) {
        ::alarm(kSleeperLifetimeS);
        for (;;) ::pause();
      }
      pids_.push_back(pid);
    }
    return true;
  }

 private:
  std::vector<pid_t> pids_;
};

double Us(const timeval& tv) { return tv.tv_sec * 1e6 + tv.tv_usec; }

double SelfCpuUs() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return Us(ru.ru_utime) + Us(ru.ru_stime);
}

// Processor time of one "ps -e -o pid,comm" (output dropped), averaged.
double PsCpuUs(int runs) {
  double total = 0;
  for (int i = 0; i < runs; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      int null_fd = ::open("/dev/null", O_WRONLY);
      if (null_fd >= 0) ::dup2(null_fd, 1);
      ::execlp("ps", "ps", "-e", "-o", "pid,comm", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    total += Us(ru.ru_utime) + Us(ru.ru_stime);
  }
  return total / runs;
}

struct PollCost {
  int processes = 0;
  double poll_us = 0;   // one UpdateData with both kinds of rules
  double alarm_us = 0;  // the alarm's walk with times and the ranking
};

PollCost MeasurePolls(const orv::AgentContext& ctx, int polls) {
  using namespace orv;
  CAgentConf conf;
  conf.SetManager("127.0.0.1", 1);  // no check-up stamp is asked for anyway
  ProcMonTable pm;
  pm.count = 2;
  pm.m_PmId[0] = 1;
  pm.m_PmFlag[0] = 2;
  pm.m_PmProcName[0] = "orv-bench-process-cost";
  pm.m_PmId[1] = 2;
  pm.m_PmFlag[1] = 1;
  pm.m_PmProcName[1] = "init";
  conf.SetProcMonTable(pm);
  conf.SetProcMonModified(1);
  ProcCntTable pc;
  pc.count = 1;
  pc.m_PcId[0] = 1;
  pc.m_PcProcArgs[0] = "orv-bench-process-cost";
  pc.m_PcThshNproc[0] = 100000;
  conf.SetProcCntTable(pc);
  conf.SetProcCntModified(1);
  conf.m_CheckupProc = 0;

  CProcessPoller poller(&conf, ctx, 0);
  poller.ScanProcesses(0);  // start-up: names read once per process
  poller.UpdateData(&conf);
  double t0 = SelfCpuUs();
  for (int i = 0; i < polls; ++i) poller.UpdateData(&conf);
  double t1 = SelfCpuUs();
  int first = 0, second = 0, third = 0;
  for (int i = 0; i < polls; ++i) {
    poller.ScanProcesses(1);
    poller.GetTopCpuProcesses(&first, &second, &third);
  }
  double t2 = SelfCpuUs();
  PollCost c;
  c.processes = poller.GetProcessCount();
  c.poll_us = (t1 - t0) / polls;
  c.alarm_us = (t2 - t1) / polls;
  return c;
}

struct Launch {
  double ms = -1;        // launch to the version record; -1 when it never came
  double first_ms = -1;  // launch to the first line (the agent's own start-up)
  long rss_kib = -1;
};

long RssKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Starts ORVAgent from a program folder of its own against a fresh central
// side and waits for the version record.
Launch LaunchToVersionRecord(const std::string& agent, const std::string& folder) {
  orv::central::Central central;
  std::mutex m;
  std::condition_variable cv;
  bool seen = false;
  bool any = false;
  Clock::time_point at, first_at;
  central.SetObserver([&](const orv::central::Event& e) {
    if (e.direction != orv::central::Direction::kIn) return;
    if (!any) {
      std::lock_guard<std::mutex> lock(m);
      first_at = Clock::now();
      any = true;
    }
    if (e.bytes.rfind("D000 INSERT INTO orv_agent_verinfo", 0) != 0) return;
    std::lock_guard<std::mutex> lock(m);
    if (!seen) at = Clock::now();
    seen = true;
    cv.notify_all();
  });
  Launch out;
  if (!central.Start()) return out;
  std::ofstream(orv::platform::JoinPath(folder, "conf/confData.txt"))
      << "17|bench|127.0.0.1|" << central.Port() << "\n";

  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return out;
  if (pid == 0) {
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execl(agent.c_str(), agent.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  {
    std::unique_lock<std::mutex> lock(m);
    if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen; })) {
      out.ms = std::chrono::duration<double, std::milli>(at - start).count();
      out.first_ms = std::chrono::duration<double, std::milli>(first_at - start).count();
    }
  }
  out.rss_kib = RssKib(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  central.Stop();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orv;
  int polls = argc > 1 ? std::atoi(argv[1]) : 20;
  if (polls < 1) polls = 1;
  const std::string here = platform::ProgramFolder();
  const std::string folder = platform::JoinPath(here, "bench-process");
  platform::MakeDirectory(folder);
  AgentContext ctx = AgentContext::ForFolder(folder);
  ctx.log_folder = folder;

  // The agent runs from a folder of its own, with its conf/ beside it.
  const std::string prog = platform::JoinPath(folder, "prog");
  platform::MakeDirectory(prog);
  platform::MakeDirectory(platform::JoinPath(prog, "conf"));
  const std::string agent = platform::JoinPath(prog, kAgentProgram);
  const bool have_agent = platform::CopyFileReplace(platform::JoinPath(here, kAgentProgram), agent);
  if (!have_agent) std::printf("(no %s beside this program: launch times skipped)\n", kAgentProgram);

  Sleepers sleepers;
  const int host = [&] {
    platform::SystemProcessSource source;
    std::vector<platform::ProcessEntry> procs;
    source.Snapshot(&procs);
    return static_cast<int>(procs.size());
  }();

  std::printf("%-10s %10s %12s %12s %10s %10s %12s %12s %10s\n", "processes", "poll us", "us/process", "alarm us/p",
              "ps us/p", "poll/ps", "1st line ms", "version ms", "rss KiB");
  struct Row {
    int processes;
    long rss_kib;
  };
  std::vector<Row> rows;
  for (int target : {host, 1000, 5000}) {
    if (target > host && !sleepers.GrowTo(static_cast<std::size_t>(target - host))) {
      std::printf("could not start %d processes\n", target);
      break;
    }
    PollCost c = MeasurePolls(ctx, polls);
    double ps = PsCpuUs(5);
    Launch l;
    if (have_agent) {
      // The best of three: the first run also pays for loading the program.
      for (int i = 0; i < 3; ++i) {
        Launch one = LaunchToVersionRecord(agent, prog);
        if (one.ms >= 0 && (l.ms < 0 || one.ms < l.ms)) l = one;
      }
    }
    const double per = c.processes > 0 ? c.poll_us / c.processes : 0;
    const double alarm_per = c.processes > 0 ? c.alarm_us / c.processes : 0;
    const double ps_per = c.processes > 0 && ps > 0 ? ps / c.processes : 0;
    std::printf("%-10d %10.0f %12.2f %12.2f %10.2f %10.2f %12.1f %12.1f %10ld\n", c.processes, c.poll_us, per,
                alarm_per, ps_per, ps > 0 ? c.poll_us / ps : 0.0, l.first_ms, l.ms, l.rss_kib);
    rows.push_back({c.processes, l.rss_kib});
  }
  if (rows.size() >= 2 && rows.front().rss_kib > 0 && rows.back().rss_kib > 0 &&
      rows.back().processes > rows.front().processes) {
    std::printf("agent RSS growth: %.3f KiB per process\n",
                static_cast<double>(rows.back().rss_kib - rows.front().rss_kib) /
                    (rows.back().processes - rows.front().processes));
  }
  return 0;
}

#endif
