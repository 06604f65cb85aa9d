// CPerfPusher: writes the agent's performance rows into the manager's
// tables, once per send period (Push_Min) and once an hour (Push_Hr).
//
// The scheduler pass computes the values of a period (averages of the
// minute or hour sums, the poll count, the fault counts) and hands them over
// in a PerfAverages; the sender adds the usage percentages and takes from
// the pollers only what names a row: drive letters and volume labels,
// connection names, the process-count rules with their last counts, the
// process total, and from CSysInfo the uptime.
//
// Every row is one "D000"/"D001" statement of at most 2047 characters, sent
// on one connection per call; the manager answers none. Texts inside quoted
// literals are escaped and shortened to fit, so a label or a name can
// neither end a literal nor make a statement too long. The deferred date
// macros "%d", "%h" and "%m" go out literally for the manager to fill.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

class CSysInfo;
class CDiskPoller;
class CIfPoller;
class CProcessPoller;

// The values of one minute row set or one hour row set, named after the
// columns they fill. For the minute rows: the averages of the minute sums
// over the polls of the send period and the pollers' minute fault counts;
// for the hour rows: the averages of the hour sums over the minute rows of
// the hour and the hour fault sums.
struct PerfAverages {
  // Processor (percent) and run queue.
  double sys_cpu_util = 0, usr_cpu_util = 0, wio_cpu_util = 0, idle_cpu_util = 0, total_cpu_util = 0;
  double runque = 0;
  // Memory and page file (KB) and paging rates.
  double total_mem = 0, used_mem = 0, total_swap = 0, used_swap = 0;
  double scanrate = 0, pagein = 0, pageout = 0, swapin = 0, swapout = 0;
  // Fault counts of the memory, page-file, processor and run-queue items.
  std::int32_t used_mem_util_fcount = 0, used_swap_util_fcount = 0;
  std::int32_t total_cpu_util_fcount = 0, runque_fcount = 0;
  // The all-disk rates and the fault counts of the read and write items.
  double read_bytes = 0, write_bytes = 0, read_count = 0, write_count = 0;
  std::int32_t read_bytes_fcount = 0, write_bytes_fcount = 0;
  // System polls averaged into these values (minute) or into the hour.
  std::int32_t poll_count = 0;

  // One per drive, at the disk poller's positions (KB).
  struct FileSystem {
    double total_size = 0, used_size = 0;
    std::int32_t fcount = 0;
  };
  std::vector<FileSystem> fs;

  // One per interface, at the interface poller's positions: bytes and
  // packets per second, and the fault counts of the four items.
  struct Interface {
    double bpsin = 0, bpsout = 0, ppsin = 0, ppsout = 0;
    std::int32_t bpsin_util_fcount = 0, bpsout_util_fcount = 0, ppsin_fcount = 0, ppsout_fcount = 0;
  };
  std::vector<Interface> ifs;
};

class CPerfPusher {
 public:
  // Result of both sends: the manager was reached (whatever the sending
  // did), or it was not (nothing sent, nothing logged).
  static constexpr int kReached = 0;
  static constexpr int kNotReached = 2;

  CPerfPusher(CAgentConf* conf, const AgentContext& ctx);
  CPerfPusher(const CPerfPusher&) = delete;
  CPerfPusher& operator=(const CPerfPusher&) = delete;

  // The minute rows: uptime, system row, disk row, for each drive a usage
  // update and a row, a row per interface, a row per process-count rule.
  // Drives are those of the disk poller, interfaces those of the interface
  // poller; a position missing from avg sends zeros.
  int Push_Min(CAgentConf* conf, const CSysInfo& sys_info, const PerfAverages& avg, const CDiskPoller& disk,
               const CIfPoller& ifp, const CProcessPoller& proc);
  // The hour rows: system, disk, a row per drive, per interface and per
  // process-count rule.
  int Push_Hr(CAgentConf* conf, const PerfAverages& avg, const CDiskPoller& disk, const CIfPoller& ifp,
              const CProcessPoller& proc);

  // part / total x 100; 0 when the total is 0 or less.
  static double CalcPercent(double total, double part);

  // The statements of one call, as they go on the wire (tests and tools).
  std::vector<std::string> MinuteStatements(const CSysInfo& sys_info, const PerfAverages& avg,
                                            const CDiskPoller& disk, const CIfPoller& ifp,
                                            const CProcessPoller& proc) const;
  std::vector<std::string> HourStatements(const PerfAverages& avg, const CDiskPoller& disk, const CIfPoller& ifp,
                                          const CProcessPoller& proc) const;

 private:
  // Connects, sends each statement (logged in debug mode with the tag) and
  // closes. kReached or kNotReached.
  int Send(const char* tag, const std::vector<std::string>& statements);

  platform::NetInit m_Net;
  CAgentConf* conf_;
  CAgentLog log_;
  std::int32_t m_NodeId;
  AgentContext ctx_;  // periods and the name lookup of its connections
  LeadByteTable m_LeadBytes;  // texts cut to fit end on a character boundary
};

}  // namespace orv
