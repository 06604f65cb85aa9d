/*
 * Builds "F000" alarm lines from the states the pollers hold and sends them to the manager, over
 * one connection per operation. Each Push_ operation remembers the poller it is given, bounds that
 * poller's item count, and opens a Session. For every item in a state that reports, it composes a
 * line through ComposeFitted and queues it with Session::Send. HostLine and ItemLine cover the
 * common case where the host name is the only text that may be shortened. Every fit receives
 * m_LeadBytes, so any cut ends on a character boundary.
 */
#include "agent/monitors/alarm_pusher.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "agent/core/exchange.h"
#include "agent/core/manager_link.h"
#include "agent/monitors/alarm_state.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/event_poller.h"
#include "agent/monitors/file_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/log_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/process_poller.h"
#include "common/line.h"
#include "common/numbers.h"
#include "common/texts.h"

namespace orv {

namespace {

using Texts = std::vector<std::string>;

// A line whose first value is the host name. Numbers from the manager can
// be long too: the host name is shortened when the line would not fit, and
// the line is left out (empty) when even that is not enough.
template <class... Args>
std::string HostLine(const LeadByteTable& leads, const std::string& host, const char* fmt, Args... args) {
  // ComposeFitted gets the texts it may shorten (here just the host) and a builder that formats
  // the line from their current versions. The other arguments stay fixed whatever the fit does.
  return ComposeFitted([&](const Texts& t) { return Format(fmt, t[0].c_str(), args...); }, {host}, leads);
}

// A threshold item's line: the fault format in state 3, the recovery
// format in state 2, nothing in any other state.
template <class... Args>
std::string ItemLine(const LeadByteTable& leads, int state, const char* fault_fmt, const char* rearm_fmt,
                     const std::string& host, Args... args) {
  // AlarmState::kFault is state 3 and kRecovered is state 2; any other state yields an empty line,
  // which Send skips.
  if (state == AlarmState::kFault) return HostLine(leads, host, fault_fmt, args...);
  if (state == AlarmState::kRecovered) return HostLine(leads, host, rearm_fmt, args...);
  return {};
}

}  // namespace

// One operation's connection: its lines go out in order, each logged in
// debug mode (asked again for every line) under the operation's tag. No
// line waits for a reply, so they are queued and written together when the
// session closes.
class CAlarmPusher::Session {
 public:
  Session(const CAgentConf& conf, const AgentContext& ctx, CAgentLog& log, const char* tag)
      : conf_(conf), ctx_(ctx), log_(log), tag_(tag) {}
  // Every return path of a Push_ operation leaves through this destructor, so the connection is
  // always closed and the queued lines go out then.
  ~Session() { socket_.Close(); }

  bool Open() { return ConnectToManager(socket_, conf_, ctx_); }

  // Queues a composed line; an empty one (nothing to report, or a line that
  // could not be made to fit) is skipped. A failed send is not noticed.
  void Send(const std::string& line) {
    // A line over kMaxLine is dropped as well. ComposeFitted returns an empty line when even
    // shortening cannot make it fit.
    if (line.empty() || line.size() > kMaxLine) return;
    socket_.Queue(line);
    // Debug mode is read again for each line, so a change to the record takes effect partway
    // through a session.
    if (conf_.IsDebugMode()) LogSend(log_, tag_, line, LineShown::kWhole);
  }

 private:
  const CAgentConf& conf_;
  const AgentContext& ctx_;
  CAgentLog& log_;
  const char* tag_;
  platform::Socket socket_;
};

// The host name is sanitised once, here. The node id and the lead-byte table are copied now, so
// later changes to the record or context do not reach them.
CAlarmPusher::CAlarmPusher(CAgentConf* conf, const AgentContext& ctx)
    : m_NodeId(conf->GetNodeId()),
      conf_(conf),
      log_(ctx.MakeLog()),
      m_HostName(Sanitize(conf->GetHostName())),
      ctx_(ctx),
      m_LeadBytes(ctx.lead_bytes) {}

double CAlarmPusher::CalcPercent(double total, double part) { return ::orv::CalcPercent(total, part); }

int CAlarmPusher::Push_ProcessAlarm(CProcessPoller* proc) {
  m_pProc = proc;
  // Counts are clamped to 0..kSlots before the slots are indexed. A null poller gives 0 lines, but
  // the connection is still opened.
  const int mon_count = proc ? std::clamp(proc->GetProcMonCount(), 0, CProcessPoller::kSlots) : 0;
  const int cnt_count = proc ? std::clamp(proc->GetProcCntCount(), 0, CProcessPoller::kSlots) : 0;

  Session session(*conf_, ctx_, log_, "Push_ProcessAlarm()");
  // An unreachable manager returns before anything is composed or logged.
  if (!session.Open()) return kUnreachable;

  const int node = m_NodeId;
  for (int i = 0; i < mon_count; ++i) {
    const ProcMonSlot& s = proc->ProcMonSlots()[static_cast<std::size_t>(i)];
    const char* fmt = nullptr;
    std::string watched;
    // Down and up lines carry the process name. The changed line carries the slot's changed text,
    // and only for a slot with a nonzero polled value.
    if (s.state == AlarmState::kFault) {
      fmt = "F000 -AORV_PROC_DOWN|-H%s|-N%d|-OORV|-Q%s|-S%s|-R%d\n";
      watched = s.PROC_NAME;
    } else if (s.state == AlarmState::kRecovered) {
      fmt = "F000 -AORV_PROC_UP|-H%s|-N%d|-OORV|-Q%s|-S%s|-R%d\n";
      watched = s.PROC_NAME;
    } else if (s.state == AlarmState::kIdsChanged && s.polled != 0) {
      fmt = "F000 -AORV_PROC_CHANGED|-H%s|-N%d|-OORV|-Q%s|-S%s|-R%d\n";
      watched = s.changed;
    } else {
      continue;
    }
    // Both the host name and the watched text can be shortened to fit; the node, the rule name and
    // the slot ID stay whole.
    session.Send(ComposeFitted(
        [&](const Texts& t) { return Format(fmt, t[0].c_str(), node, t[1].c_str(), "orv_procmon_req", s.ID); },
        {m_HostName, Sanitize(watched)}, m_LeadBytes));
  }
  for (int i = 0; i < cnt_count; ++i) {
    const ProcCntSlot& s = proc->ProcCntSlots()[static_cast<std::size_t>(i)];
    const char* fmt = nullptr;
    if (s.state == AlarmState::kFault) {
      fmt = "F000 -AORV_PROC_COUNT|-H%s|-N%d|-OORV|-R%d|-S%s|-L%d|-B%d|-C%0.2lf\n";
    } else if (s.state == AlarmState::kRecovered) {
      fmt = "F000 -AORV_PROC_COUNT_REARM|-H%s|-N%d|-OORV|-R%d|-S%s|-L%d|-B%d|-C%0.2lf\n";
    } else {
      continue;
    }
    // The process-count lines have the host as their only free text. They carry the rule id, the
    // minimum and maximum thresholds, and the counted value.
    session.Send(HostLine(m_LeadBytes, m_HostName, fmt, node, s.id, "orv_proccnt_req", s.thsh_nproc_min,
                          s.thsh_nproc, s.count));
  }
  return kReached;
}

int CAlarmPusher::Push_DiskChangedAlarm(const std::string& text) {
  Session session(*conf_, ctx_, log_, "Push_DiskChangedAlarm()");
  if (!session.Open()) return kUnreachable;
  const int node = m_NodeId;
  session.Send(ComposeFitted(
      [&](const Texts& t) {
        return Format("F000 -AORV_DISK_CHANGED|-H%s|-N%d|-OORV|-M%s\n", t[0].c_str(), node, t[1].c_str());
      },
      {m_HostName, Sanitize(text)}, m_LeadBytes));
  return kReached;
}

int CAlarmPusher::Push_EventAlarm(CEventPoller* event) {
  m_pEvent = event;
  // A negative found count becomes 0. Unlike the process and file counts, it has no upper clamp
  // here.
  const int count = event ? std::max(event->GetFoundCount(), 0) : 0;
  Session session(*conf_, ctx_, log_, "Push_EventAlarm()");
  if (!session.Open()) return kUnreachable;
  const int node = m_NodeId;
  for (int i = 0; i < count; ++i) {
    const int seq = event->GetFoundSeq(i);
    const int matches = event->GetFoundMatches(i);
    session.Send(ComposeFitted(
        [&](const Texts& t) {
          return Format("F000 -AORV_EVENT|-H%s|-N%d|-OORV|-Sorv_event_req|-R%d|-D%d|-M%s\n", t[0].c_str(), node, seq,
                        matches, t[1].c_str());
        },
        {m_HostName, Sanitize(event->GetFoundDesc(i))}, m_LeadBytes));
  }
  return kReached;
}

int CAlarmPusher::Push_LogAlarm(CLogPoller* log) {
  m_pLogPoller = log;
  const int count = log ? std::max(log->GetFoundCount(), 0) : 0;
  Session session(*conf_, ctx_, log_, "Push_LogAlarm()");
  if (!session.Open()) return kUnreachable;
  const int node = m_NodeId;
  for (int i = 0; i < count; ++i) {
    const int seq = log->GetFoundSeq(i);
    const int lines = log->GetFoundLineCount(i);
    // The tags come as O, N, H here, unlike the event-log line.
    session.Send(ComposeFitted(
        [&](const Texts& t) {
          return Format("F000 -AORV_EVENT|-OORV|-N%d|-H%s|-Sorv_logmon_req|-R%d|-D%d|-M%s\n", node, t[0].c_str(), seq,
                        lines, t[1].c_str());
        },
        {m_HostName, Sanitize(log->GetFoundDesc(i))}, m_LeadBytes));
  }
  return kReached;
}

int CAlarmPusher::Push_FilerrAlarm(CLogPoller* log) {
  m_pLogPoller = log;
  Session session(*conf_, ctx_, log_, "Push_FilerrAlarm()");
  if (!session.Open()) return kUnreachable;
  // With no poller, the connection is still opened and closed, and the call returns kReached with
  // nothing sent.
  if (!log) return kReached;
  const int node = m_NodeId;
  const int seq = log->GetFilerrSeq();
  session.Send(ComposeFitted(
      [&](const Texts& t) {
        // The fixed file-error text comes first, followed by the sanitised file names in
        // parentheses. Those names are the text that gets shortened when the line is too long.
        return Format("F000 -AORV_EVENT|-OORV|-N%d|-H%s|-Sorv_logmon_req|-R%d|-M%s (%s)\n", node, t[0].c_str(), seq,
                      texts::kFileError, t[1].c_str());
      },
      {m_HostName, Sanitize(log->GetFilerrNames())}, m_LeadBytes));
  return kReached;
}

int CAlarmPusher::Push_FileAlarm(CFilePoller* file) {
  m_pFile = file;
  // A null poller and a negative count both give 0. A count larger than the poller's slots is cut
  // to kSlots.
  const int count = file ? std::clamp(file->GetCount(), 0, CFilePoller::kSlots) : 0;
  Session session(*conf_, ctx_, log_, "Push_FileAlarm()");
  if (!session.Open()) return kUnreachable;
  const int node = m_NodeId;
  for (int i = 0; i < count; ++i) {
    const char* fmt = nullptr;
    // Only modified and missing files report; every other status is skipped without a line.
    switch (file->GetStatus(i)) {
      case CFilePoller::kModified: fmt = "F000 -AORV_FILE_CHANGE|-H%s|-N%d|-R%d|-OORV|-Q%s\n"; break;
      case CFilePoller::kMissing: fmt = "F000 -AORV_FILE_DELETE|-H%s|-N%d|-R%d|-OORV|-Q%s\n"; break;
      default: continue;
    }
    const int seq = file->GetSeq(i);
    session.Send(ComposeFitted([&](const Texts& t) { return Format(fmt, t[0].c_str(), node, seq, t[1].c_str()); },
                               {m_HostName, Sanitize(file->GetFileName(i))}, m_LeadBytes));
  }
  return kReached;
}

std::string CAlarmPusher::TopThreeText(CProcessPoller* proc) {
  std::string text;
  if (!proc) return text;
  // A failed scan would rank against an older table's times; report none.
  if (!proc->ScanProcesses(1)) return text;
  int place[3] = {-1, -1, -1};
  // Every place starts at -1, so a place the poller leaves unfilled ends the loop at that point.
  proc->GetTopCpuProcesses(&place[0], &place[1], &place[2]);
  static const char* const kPlaceFormats[3] = {" - 1st:'%s'(%d)", ", 2nd:'%s'(%d)", ", 3rd:'%s'(%d)"};
  const std::vector<ProcessRecord>& table = proc->Processes();
  for (int k = 0; k < 3; ++k) {
    // Each place is reported only after the one before it.
    if (place[k] < 0 || place[k] >= static_cast<int>(table.size())) break;
    const ProcessRecord& r = table[static_cast<std::size_t>(place[k])];
    // The process name is sanitised, and the pid is cast to int to match %d.
    text += Format(kPlaceFormats[k], Sanitize(r.name).c_str(), static_cast<int>(r.pid));
  }
  // The text is cut to kMaxLine on a character boundary. ComposeFitted may then shorten it
  // further, since it is a free text of the CPU line.
  CutText(&text, kMaxLine, m_LeadBytes);
  return text;
}

int CAlarmPusher::Push_MainAlarm(CAgentConf* conf, CCpuPoller* cpu, CMemPoller* mem, CDiskPoller* disk,
                                 CIfPoller* ifp, CProcessPoller* proc) {
  // A null record leaves the one kept from earlier calls in use, including the one given at
  // construction.
  if (conf) conf_ = conf;
  m_pCpu = cpu;
  m_pMem = mem;
  m_pDisk = disk;
  m_pIf = ifp;
  m_pProc = proc;

  Session session(*conf_, ctx_, log_, "Push_MainAlarm()");
  if (!session.Open()) return kUnreachable;

  const std::string& host = m_HostName;
  const int node = m_NodeId;

  if (cpu) {
    const int state = cpu->GetCpuStatus();
    // Only the fault line carries the top-three text, so TopThreeText, and the process rescan
    // inside it, runs only for a CPU fault.
    if (state == AlarmState::kFault) {
      const double threshold = conf_->GetCpuThreshold();
      const double total = cpu->GetTotalCpuUtil();
      session.Send(ComposeFitted(
          [&](const Texts& t) {
            return Format("F000 -AORV_CPU_UTIL|-H%s|-N%d|-OORV|-B%f|-C%0.2lf|-M%s\n", t[0].c_str(), node, threshold,
                          total, t[1].c_str());
          },
          {host, TopThreeText(proc)}, m_LeadBytes));
    } else if (state == AlarmState::kRecovered) {
      session.Send(HostLine(m_LeadBytes, host, "F000 -AORV_CPU_UTIL_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", node,
                            conf_->GetCpuThreshold(), cpu->GetTotalCpuUtil()));
    }
    // The run-queue item is reported from its own state, whatever the CPU state is.
    session.Send(ItemLine(m_LeadBytes, cpu->GetRunqStatus(), "F000 -AORV_RUNQUEUE|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n",
                          "F000 -AORV_RUNQUEUE_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", host, node,
                          conf_->GetRunqThreshold(), cpu->GetRunq()));
  }

  if (mem) {
    // The percentage is used / total × 100. For a total of 8000 with 6000 used, the line carries
    // 75.00.
    session.Send(ItemLine(m_LeadBytes, mem->GetMemStatus(), "F000 -AORV_MEM_UTIL|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n",
                          "F000 -AORV_MEM_UTIL_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", host, node,
                          conf_->GetMemThreshold(), CalcPercent(mem->GetTotalMem(), mem->GetUsedMem())));
    session.Send(ItemLine(m_LeadBytes, mem->GetSwapStatus(), "F000 -AORV_SWAP_UTIL|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n",
                          "F000 -AORV_SWAP_UTIL_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", host, node,
                          conf_->GetSwapThreshold(), CalcPercent(mem->GetTotalSwap(), mem->GetUsedSwap())));
  }

  if (disk) {
    // The record holds its file-system rules at the positions of the
    // poller's drives.
    const FsTable fs = conf_->GetFsTable();
    // The count is clamped to kMaxFs because the file-system table is read at the same index k as
    // the poller's drives.
    const int count = std::clamp(disk->GetCount(), 0, kMaxFs);
    for (int i = 0; i < count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      session.Send(ItemLine(m_LeadBytes, disk->GetFsStatus(i),
                            "F000 -AORV_DISK_UTIL|-H%s|-N%d|-OORV|-R%d|-Sorv_fs_res|-B%0.2lf|-C%0.2lf\n",
                            "F000 -AORV_DISK_UTIL_REARM|-H%s|-N%d|-OORV|-R%d|-Sorv_fs_res|-B%0.2lf|-C%0.2lf\n", host,
                            node, fs.m_FsId[k], fs.m_FsThshUtil[k],
                            CalcPercent(disk->GetTotalSize(i), disk->GetUsedSize(i))));
    }
    session.Send(ItemLine(m_LeadBytes, disk->GetReadStatus(),
                          "F000 -AORV_DISK_READ|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n",
                          "F000 -AORV_DISK_READ_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", host, node,
                          conf_->GetBytesReadThreshold(), disk->GetReadBytes()));
    session.Send(ItemLine(m_LeadBytes, disk->GetWriteStatus(),
                          "F000 -AORV_DISK_WRITE|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n",
                          "F000 -AORV_DISK_WRITE_REARM|-H%s|-N%d|-OORV|-B%0.2lf|-C%0.2lf\n", host, node,
                          conf_->GetBytesWriteThreshold(), disk->GetWriteBytes()));
  }

  if (ifp) {
    // The interface table is copied from the record at each call. Its ids, speeds and thresholds
    // are read at the poller's index.
    const IfTable t = conf_->GetIfTable();
    const int count = std::clamp(ifp->GetCount(), 0, kMaxIf);
    for (int i = 0; i < count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const double speed = t.m_IfSpeed[k];
      // CalcPercent gives 0 for a speed of 0.
      const double in_util = CalcPercent(speed, ifp->GetInBytes(i) * 8);
      const double out_util = CalcPercent(speed, ifp->GetOutBytes(i) * 8);
      const int id = t.m_IfId[k];
      session.Send(ItemLine(m_LeadBytes, ifp->GetStatus(i, IfItem::kBpsIn),
                                "F000 -AORV_IF_INUTIL|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n",
                                "F000 -AORV_IF_INUTIL_REARM|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n", host, node,
                                id, "orv_if_conf", t.m_IfThshBpsInUtil[k], in_util));
      session.Send(ItemLine(m_LeadBytes, ifp->GetStatus(i, IfItem::kBpsOut),
                                "F000 -AORV_IF_OUTUTIL|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n",
                                "F000 -AORV_IF_OUTUTIL_REARM|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n", host,
                                node, id, "orv_if_conf", t.m_IfThshBpsOutUtil[k], out_util));
      // Packet counts go out as they are, not as percentages of any speed.
      session.Send(ItemLine(m_LeadBytes, ifp->GetStatus(i, IfItem::kPpsIn),
                                "F000 -AORV_IF_INPPS|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n",
                                "F000 -AORV_IF_INPPS_REARM|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n", host, node,
                                id, "orv_if_conf", t.m_IfThshPpsIn[k], ifp->GetInPackets(i)));
      session.Send(ItemLine(m_LeadBytes, ifp->GetStatus(i, IfItem::kPpsOut),
                                "F000 -AORV_IF_OUTPPS|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n",
                                "F000 -AORV_IF_OUTPPS_REARM|-H%s|-N%d|-OORV|-R%d|-S%s|-B%0.2lf|-C%0.2lf\n", host, node,
                                id, "orv_if_conf", t.m_IfThshPpsOut[k], ifp->GetOutPackets(i)));
    }
  }
  // kReached is returned whatever happened to the individual sends.
  return kReached;
}

}  // namespace orv
