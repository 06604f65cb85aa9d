// CAlarmPusher: the "F000" alarm lines that report what the pollers found.
//
// The pollers decide the states; the sender reads them as they are at the
// call and reports every item in fault (its fault code) or in recovery (its
// "_REARM" code), so a lasting fault or recovery goes out again at every
// call. It keeps nothing between calls but the host name and node id taken
// at construction and the pollers last given to it.
//
// Every Push_ operation opens one connection to the manager named in the
// record at that moment, sends its lines, reads no reply and closes it; it
// returns 0 when the manager was reached (whatever the sends did) and 2 when
// it was not, in which case nothing was composed, sent or logged. A call
// with nothing to report still opens and closes its connection.
//
// Values put into lines (host name, process names, texts, paths) are
// sanitised so that they cannot add fields or lines, and a line never
// exceeds the protocol's 2047 characters: its free texts are shortened,
// never its structure, and never in the middle of a double-byte character. In debug mode each line is logged as
// "<operation>() : SEND [<line>]".
//
// Called only by the scheduler loop on the main thread.
#pragma once

#include <string>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

class CCpuPoller;
class CMemPoller;
class CDiskPoller;
class CIfPoller;
class CProcessPoller;
class CEventPoller;
class CLogPoller;
class CFilePoller;

class CAlarmPusher {
 public:
  static constexpr int kReached = 0;
  static constexpr int kUnreachable = 2;

  // Takes the host name and node id from the record once; the manager's
  // address, thresholds and rule ids are read at every call.
  CAlarmPusher(CAgentConf* conf, const AgentContext& ctx);
  CAlarmPusher(const CAlarmPusher&) = delete;
  CAlarmPusher& operator=(const CAlarmPusher&) = delete;

  // After a process pass with a watched process in state 3, 2 or 9 or a
  // process count in state 3 or 2: PROC_DOWN, PROC_UP, PROC_CHANGED (only
  // for slots already polled), then PROC_COUNT and PROC_COUNT_REARM.
  int Push_ProcessAlarm(CProcessPoller* proc);
  // After a system run whose drive set changed; text is "<old> -> <new>".
  int Push_DiskChangedAlarm(const std::string& text);
  // After an event-log run that found entries: one line per found entry.
  int Push_EventAlarm(CEventPoller* event);
  // After a log-file run that found lines: one line per found entry.
  int Push_LogAlarm(CLogPoller* log);
  // After a log-file run with a file that could not be opened: one line
  // naming those files.
  int Push_FilerrAlarm(CLogPoller* log);
  // After a watched-file run with a file changed (FILE_CHANGE) or missing
  // (FILE_DELETE); unchanged files send nothing.
  int Push_FileAlarm(CFilePoller* file);
  // After a system run with an item in fault or recovery: processor, run
  // queue, memory, swap, file systems, disk read, disk write, interfaces.
  // The record given here is kept for later calls. Any poller may be null
  // (its items are then left out; without a process poller the processor
  // fault line carries no top-three text).
  int Push_MainAlarm(CAgentConf* conf, CCpuPoller* cpu, CMemPoller* mem, CDiskPoller* disk, CIfPoller* ifp,
                     CProcessPoller* proc);

  // part / total x 100; 0 when total is 0 or less.
  static double CalcPercent(double total, double part);

  const std::string& GetHostName() const { return m_HostName; }
  int GetNodeId() const { return m_NodeId; }

 private:
  class Session;

  // " - 1st:'name'(pid), 2nd:..., 3rd:..." of the processes that used the
  // most processor time since a fresh scan; empty when none did.
  std::string TopThreeText(CProcessPoller* proc);

  platform::NetInit m_Net;
  int m_NodeId;
  CCpuPoller* m_pCpu = nullptr;
  CMemPoller* m_pMem = nullptr;
  CDiskPoller* m_pDisk = nullptr;
  CIfPoller* m_pIf = nullptr;
  CProcessPoller* m_pProc = nullptr;
  CEventPoller* m_pEvent = nullptr;
  CLogPoller* m_pLogPoller = nullptr;
  CFilePoller* m_pFile = nullptr;
  CAgentConf* conf_;
  CAgentLog log_;
  std::string m_HostName;  // sanitised
  AgentContext ctx_;  // periods and the name lookup of its connections
  LeadByteTable m_LeadBytes;  // texts cut to fit end on a character boundary
};

}  // namespace orv
