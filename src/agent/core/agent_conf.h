// CAgentConf: the agent's one configuration and state record, shared by every
// thread of the agent.
//
// Integer flags, periods, switches and scalars are atomics: each read and
// write is one indivisible value. Texts and the general thresholds sit
// behind a mutex and are returned as copies. Each rule table is one value
// that the rule fetcher and registration replace whole (fill a local table,
// then commit) and that a poller copies out whole, after clearing its modify
// flag, so a raise during a reload is never lost and a half-filled table is
// never seen.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace orv {

inline constexpr int kMaxFs = 30;
inline constexpr int kMaxIf = 30;
inline constexpr int kMaxProcMon = 100;
inline constexpr int kMaxProcCnt = 100;
inline constexpr int kMaxEvent = 50;
inline constexpr int kMaxLogMon = 50;
inline constexpr int kMaxFileMon = 30;

// General thresholds: processor, memory, page file, run queue, scan rate and
// the two disk rates, with their consecutive-poll counts and fault states.
struct GenThresholds {
  double m_ThshCpu = 0, m_ThshMem = 0, m_ThshSwap = 0, m_ThshRunq = 0, m_ThshScanr = 0;
  std::int32_t m_ThshCpuCount = 0, m_ThshMemCount = 0, m_ThshSwapCount = 0, m_ThshRunqCount = 0,
               m_ThshScanrCount = 0;
  std::int32_t m_FstatusCpu = 0, m_FstatusMem = 0, m_FstatusSwap = 0, m_FstatusRunq = 0, m_FstatusScanr = 0;
  double m_ThshBytesRead = 0, m_ThshBytesWrite = 0;
  std::int32_t m_ThshBytesReadCount = 0, m_ThshBytesWriteCount = 0;
  std::int32_t m_FstatusBytesRead = 0, m_FstatusBytesWrite = 0;
};

// Where the manager listens.
struct ManagerEndpoint {
  std::string address;
  std::int32_t port = 0;
  bool operator==(const ManagerEndpoint&) const = default;
};

// File-system rules by drive position (the disk poller's drive i).
struct FsTable {
  std::array<std::int32_t, kMaxFs> m_FsId{};
  std::array<double, kMaxFs> m_FsThshUtil{};
  std::array<std::int32_t, kMaxFs> m_FsFstatus{};
};

// Interface rules by interface position (the interface poller's interface i).
struct IfTable {
  std::array<double, kMaxIf> m_IfSpeed{};
  std::array<std::int32_t, kMaxIf> m_IfId{};
  std::array<double, kMaxIf> m_IfThshBpsInUtil{}, m_IfThshBpsOutUtil{}, m_IfThshPpsIn{}, m_IfThshPpsOut{};
  std::array<std::int32_t, kMaxIf> m_IfCountBpsInUtil{}, m_IfCountBpsOutUtil{}, m_IfCountPpsIn{}, m_IfCountPpsOut{};
  std::array<std::int32_t, kMaxIf> m_IfFstatusBpsInUtil{}, m_IfFstatusBpsOutUtil{}, m_IfFstatusPpsIn{},
      m_IfFstatusPpsOut{};
};

struct ProcMonTable {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxProcMon> m_PmFlag{}, m_PmId{}, m_PmProcId{};
  std::array<std::string, kMaxProcMon> m_PmProcName, m_PmProcPath;
  std::array<std::int32_t, kMaxProcMon> m_PmFstatus{};
};

struct ProcCntTable {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxProcCnt> m_PcId{};
  std::array<std::string, kMaxProcCnt> m_PcProcArgs, m_PcName;
  std::array<std::int32_t, kMaxProcCnt> m_PcThshNproc{}, m_PcFstatus{}, m_PcThshNprocCount{}, m_PcThshNprocMin{};
};

struct EventTable {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxEvent> m_EvSeq{}, m_EvType{};
  std::array<std::string, kMaxEvent> m_EvName, m_EvKeyword;
  std::array<std::int32_t, kMaxEvent> m_EvCaseComp{};
};

struct LogMonTable {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxLogMon> m_LmSeq{};
  std::array<std::string, kMaxLogMon> m_LmPath, m_LmKeyword;
  std::array<std::int32_t, kMaxLogMon> m_LmIsDownA{};
  std::array<std::string, kMaxLogMon> m_LmExcept;
  std::array<std::int32_t, kMaxLogMon> m_LmCaseComp{}, m_LmSameFile{}, m_LmMayNot{};
};

struct FileMonTable {
  std::int32_t count = 0;
  std::array<std::int32_t, kMaxFileMon> m_FmSeq{};
  std::array<std::string, kMaxFileMon> m_FmPath;
};

// Sets each entry's same-file mark: 1 when the next valid entry has the
// same path and the same is_down_a, else 0 (the last valid entry gets 0).
void MarkSameFiles(LogMonTable* table);

#define ORV_INT_FIELD(Get, Set, field, init)              \
 public:                                                  \
  std::int32_t Get() const { return field.load(); }       \
  void Set(std::int32_t v) { field.store(v); }            \
                                                          \
 private:                                                 \
  std::atomic<std::int32_t> field { init }

#define ORV_TEXT_FIELD(Get, Set, field)                   \
 public:                                                  \
  std::string Get() const {                               \
    std::lock_guard<std::mutex> lock(text_mutex_);        \
    return field;                                         \
  }                                                       \
  void Set(std::string v) {                               \
    std::lock_guard<std::mutex> lock(text_mutex_);        \
    field = std::move(v);                                 \
  }                                                       \
                                                          \
 private:                                                 \
  std::string field

#define ORV_GEN_FIELD(type, Get, Set, member)             \
 public:                                                  \
  type Get() const {                                      \
    std::lock_guard<std::mutex> lock(table_mutex_);       \
    return gen_.member;                                   \
  }                                                       \
  void Set(type v) {                                      \
    std::lock_guard<std::mutex> lock(table_mutex_);       \
    gen_.member = v;                                      \
  }

#define ORV_TABLE(Type, Get, Set, member)                 \
 public:                                                  \
  Type Get() const {                                      \
    std::lock_guard<std::mutex> lock(table_mutex_);       \
    return member;                                        \
  }                                                       \
  void Set(const Type& v) {                               \
    std::lock_guard<std::mutex> lock(table_mutex_);       \
    member = v;                                           \
  }                                                       \
                                                          \
 private:                                                 \
  Type member

class CAgentConf {
 public:
  CAgentConf() = default;
  CAgentConf(const CAgentConf&) = delete;
  CAgentConf& operator=(const CAgentConf&) = delete;

  // Check-up flags: set by the scheduler, cleared after the poller's run.
  std::atomic<std::int32_t> m_CheckupProc{0}, m_CheckupEvt{0}, m_CheckupLog{0}, m_CheckupFile{0}, m_CheckupSys{0};
  // The agent's version text, written once before any other thread starts.
  char m_Version[16] = {};

  ORV_INT_FIELD(IsRealTimeDown, SetRealTimeDown, m_RealTimeDown, 0);
  ORV_TEXT_FIELD(GetHostName, SetHostName, m_HostName);
  // The manager's address and port: one value, written and read whole, so
  // no thread ever pairs a new address with an old port.
 public:
  ManagerEndpoint GetManager() const {
    std::lock_guard<std::mutex> lock(text_mutex_);
    return manager_;
  }
  void SetManager(std::string address, std::int32_t port) {
    std::lock_guard<std::mutex> lock(text_mutex_);
    manager_.address = std::move(address);
    manager_.port = port;
  }

 private:
  ManagerEndpoint manager_;

  // The load balancer's address: resolved (a dotted IPv4 text), or empty
  // while the configured name has not resolved; and the name as configured.
  ORV_TEXT_FIELD(GetLoadBalancerAddress, SetLoadBalancerAddress, m_LbAddress);
  ORV_TEXT_FIELD(GetLoadBalancerName, SetLoadBalancerName, m_LbName);
  ORV_INT_FIELD(GetLoadBalancerPort, SetLoadBalancerPort, m_LbPort, 0);
  ORV_INT_FIELD(GetNodeId, SetNodeId, m_NodeId, 0);
  ORV_TEXT_FIELD(GetCustomerId, SetCustomerId, m_CustomerId);
  ORV_INT_FIELD(IsDownloadRequested, SetDownloadRequested, m_DownloadRequested, 0);
  ORV_INT_FIELD(GetPollPeriod, SetPollPeriod, m_PollPeriod, 1);
  ORV_INT_FIELD(IsSysOn, SetSysOn, m_SysOn, 1);
  ORV_INT_FIELD(GetProcPeriod, SetProcPeriod, m_ProcPeriod, 1);
  ORV_INT_FIELD(IsProcOn, SetProcOn, m_ProcOn, 1);
  ORV_INT_FIELD(GetEvtPeriod, SetEvtPeriod, m_EvtPeriod, 1);
  ORV_INT_FIELD(IsEvtOn, SetEvtOn, m_EvtOn, 1);
  ORV_INT_FIELD(GetFilePeriod, SetFilePeriod, m_FilePeriod, 1);
  ORV_INT_FIELD(IsFileOn, SetFileOn, m_FileOn, 1);
  ORV_INT_FIELD(GetSendPeriod, SetSendPeriod, m_SendPeriod, 6);
  ORV_INT_FIELD(GetLogPeriod, SetLogPeriod, m_LogPeriod, 1);
  ORV_INT_FIELD(IsLogOn, SetLogOn, m_LogOn, 1);
  ORV_INT_FIELD(GetDebugModeStart, SetDebugModeStart, m_DebugModeStart, 0);

  // General thresholds, one at a time or as a whole group.
  ORV_GEN_FIELD(double, GetCpuThreshold, SetCpuThreshold, m_ThshCpu)
  ORV_GEN_FIELD(double, GetMemThreshold, SetMemThreshold, m_ThshMem)
  ORV_GEN_FIELD(double, GetSwapThreshold, SetSwapThreshold, m_ThshSwap)
  ORV_GEN_FIELD(double, GetRunqThreshold, SetRunqThreshold, m_ThshRunq)
  ORV_GEN_FIELD(double, GetScanrThreshold, SetScanrThreshold, m_ThshScanr)
  ORV_GEN_FIELD(double, GetBytesReadThreshold, SetBytesReadThreshold, m_ThshBytesRead)
  ORV_GEN_FIELD(double, GetBytesWriteThreshold, SetBytesWriteThreshold, m_ThshBytesWrite)
  ORV_GEN_FIELD(std::int32_t, GetCpuThresholdCount, SetCpuThresholdCount, m_ThshCpuCount)
  ORV_GEN_FIELD(std::int32_t, GetMemThresholdCount, SetMemThresholdCount, m_ThshMemCount)
  ORV_GEN_FIELD(std::int32_t, GetSwapThresholdCount, SetSwapThresholdCount, m_ThshSwapCount)
  ORV_GEN_FIELD(std::int32_t, GetRunqThresholdCount, SetRunqThresholdCount, m_ThshRunqCount)
  ORV_GEN_FIELD(std::int32_t, GetScanrThresholdCount, SetScanrThresholdCount, m_ThshScanrCount)
  ORV_GEN_FIELD(std::int32_t, GetBytesReadThresholdCount, SetBytesReadThresholdCount, m_ThshBytesReadCount)
  ORV_GEN_FIELD(std::int32_t, GetBytesWriteThresholdCount, SetBytesWriteThresholdCount, m_ThshBytesWriteCount)
  ORV_GEN_FIELD(std::int32_t, GetCpuFstatus, SetCpuFstatus, m_FstatusCpu)
  ORV_GEN_FIELD(std::int32_t, GetMemFstatus, SetMemFstatus, m_FstatusMem)
  ORV_GEN_FIELD(std::int32_t, GetSwapFstatus, SetSwapFstatus, m_FstatusSwap)
  ORV_GEN_FIELD(std::int32_t, GetRunqFstatus, SetRunqFstatus, m_FstatusRunq)
  ORV_GEN_FIELD(std::int32_t, GetScanrFstatus, SetScanrFstatus, m_FstatusScanr)
  ORV_GEN_FIELD(std::int32_t, GetBytesReadFstatus, SetBytesReadFstatus, m_FstatusBytesRead)
  ORV_GEN_FIELD(std::int32_t, GetBytesWriteFstatus, SetBytesWriteFstatus, m_FstatusBytesWrite)
  ORV_TABLE(GenThresholds, GetGenThresholds, SetGenThresholds, gen_);

  // Rule tables, copied out and replaced whole.
  ORV_TABLE(FsTable, GetFsTable, SetFsTable, fs_);
  ORV_TABLE(IfTable, GetIfTable, SetIfTable, if_);
  ORV_TABLE(ProcMonTable, GetProcMonTable, SetProcMonTable, procmon_);
  ORV_TABLE(ProcCntTable, GetProcCntTable, SetProcCntTable, proccnt_);
  ORV_TABLE(EventTable, GetEventTable, SetEventTable, event_);
  ORV_TABLE(LogMonTable, GetLogMonTable, SetLogMonTable, logmon_);
  ORV_TABLE(FileMonTable, GetFileMonTable, SetFileMonTable, filemon_);

 public:
  std::int32_t GetProcMonCount() const { return GetProcMonTable().count; }
  std::int32_t GetProcCntCount() const { return GetProcCntTable().count; }
  std::int32_t GetEventCount() const { return GetEventTable().count; }
  std::int32_t GetLogMonCount() const { return GetLogMonTable().count; }
  std::int32_t GetFileMonCount() const { return GetFileMonTable().count; }

  ORV_INT_FIELD(IsProcMonModified, SetProcMonModified, m_ProcMonModified, 1);
  ORV_INT_FIELD(IsProcCntModified, SetProcCntModified, m_ProcCntModified, 1);
  ORV_INT_FIELD(IsEventModified, SetEventModified, m_EventModified, 0);
  ORV_INT_FIELD(IsLogMonModified, SetLogMonModified, m_LogMonModified, 0);
  ORV_INT_FIELD(IsFileMonModified, SetFileMonModified, m_FileMonModified, 0);
  ORV_INT_FIELD(IsCpuModified, SetCpuModified, m_CpuModified, 0);
  ORV_INT_FIELD(IsDiskIoModified, SetDiskIoModified, m_DiskIoModified, 0);
  ORV_INT_FIELD(IsMemModified, SetMemModified, m_MemModified, 0);
  ORV_INT_FIELD(IsFsModified, SetFsModified, m_FsModified, 0);
  ORV_INT_FIELD(IsIfModified, SetIfModified, m_IfModified, 0);
  ORV_INT_FIELD(IsRestartRequested, SetRestartRequested, m_RestartRequested, 0);
  ORV_INT_FIELD(IsDebugMode, SetDebugMode, m_DebugMode, 0);

 public:
  // Raises or clears the processor, disk-I/O and memory flags together.
  void SetGenModified(std::int32_t v) {
    SetCpuModified(v);
    SetDiskIoModified(v);
    SetMemModified(v);
  }

  // Runs "ORVService.exe /stop" from the agent's folder without a console
  // window and waits for it to end, through run (the platform's by
  // default). Returns 1 when the program could be started, 0 otherwise.
  using ProgramRunner = bool (*)(const std::string& command_line, int* exit_code, platform::StartWindow window);
  int StopService(ProgramRunner run = platform::RunAndWait);

 private:
  mutable std::mutex text_mutex_;
  mutable std::mutex table_mutex_;
};

#undef ORV_INT_FIELD
#undef ORV_TEXT_FIELD
#undef ORV_GEN_FIELD
#undef ORV_TABLE

}  // namespace orv
