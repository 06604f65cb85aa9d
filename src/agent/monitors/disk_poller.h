// CDiskPoller: the host's drives (fixed at construction, at most 30), their
// sizes and usage items, the all-disk read and write rates with their two
// items, the drive-set check, and the file systems' check-up stamp.
//
// Sizes are in KB; the rates are the all-disk counters divided by 1024.
// A drive whose rule has not arrived from the manager (rule id 0) is
// measured but neither evaluated nor stamped, so it never alarms against a
// threshold nobody set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/alarm_state.h"
#include "agent/monitors/pdh.h"
#include "common/agent_log.h"
#include "platform/counters.h"
#include "platform/volumes.h"

namespace orv {

class CDiskPoller {
 public:
  static constexpr int kMaxDrives = kMaxFs;

  CDiskPoller(CAgentConf* conf, const AgentContext& ctx, int realtime,
              platform::CounterSource& counters = platform::HostCounters(),
              platform::VolumeSource& volumes = platform::HostVolumes());
  CDiskPoller(const CDiskPoller&) = delete;
  CDiskPoller& operator=(const CDiskPoller&) = delete;

  // One scheduler poll of the main instance: reloads, sizes, rates, usage
  // items, read and write items, check-up stamp.
  void UpdateData(CAgentConf* conf);
  // Sizes and rates only; no rule, state or log.
  void Sample();
  // Re-reads every drive's total and used size; nothing else.
  void RefreshSizes();
  // 1 when the drives now present differ from the stored drive text (the
  // current text is kept for DriveChangeText), else 0.
  int IsDriveSetChanged();
  // "<stored> -> <current>", the drive-change alarm's text.
  std::string DriveChangeText() const;
  // Takes the current drive text as the stored one, so a change is
  // reported once.
  void AcceptDriveSet() { m_StoredDriveText = m_CurrentDriveText; }
  // "D001 UPDATE orv_fs_res ..." for the ids; 1 sent or nothing to send,
  // 0 manager unreachable.
  int DB_checkup_fs(const std::string& ids);
  static double CalcPercent(double total, double part) { return orv::CalcPercent(total, part); }

  int GetCount() const { return static_cast<int>(m_Drives.size()); }
  // Per drive; an index outside 0..GetCount()-1 reads empty or 0 and writes nothing.
  std::string GetDriveName(int i) const;  // the letter ("C"), or the mount point
  std::string GetLabel(int i) const;
  double GetTotalSize(int i) const;
  void SetTotalSize(int i, double kb);
  double GetUsedSize(int i) const;
  void SetUsedSize(int i, double kb);
  double GetUsage(int i) const;  // used / total x 100
  bool HasFsRule(int i) const;
  int GetFsId(int i) const;
  double GetFsThreshold(int i) const;
  int GetFsStatus(int i) const;
  int GetFsFaultCount(int i) const;
  void SetFsFaultCount(int i, int v);
  int GetFsHourFaultCount(int i) const;
  void SetFsHourFaultCount(int i, int v);

  const std::string& GetStoredDriveText() const { return m_StoredDriveText; }
  void SetStoredDriveText(std::string text) { m_StoredDriveText = std::move(text); }
  const std::string& GetCurrentDriveText() const { return m_CurrentDriveText; }

  double GetReadBytes() const { return m_ReadBytes; }
  void SetReadBytes(double v) { m_ReadBytes = v; }
  double GetWriteBytes() const { return m_WriteBytes; }
  void SetWriteBytes(double v) { m_WriteBytes = v; }
  double GetReadCount() const { return m_ReadCount; }
  void SetReadCount(double v) { m_ReadCount = v; }
  double GetWriteCount() const { return m_WriteCount; }
  void SetWriteCount(double v) { m_WriteCount = v; }
  int GetReadStatus() const { return m_ReadItem.state; }
  int GetReadFaultCount() const { return m_ReadItem.fault_count; }
  void SetReadFaultCount(int v) { m_ReadItem.fault_count = v; }
  int GetReadHourFaultCount() const { return m_ReadItem.hour_fault_count; }
  void SetReadHourFaultCount(int v) { m_ReadItem.hour_fault_count = v; }
  int GetWriteStatus() const { return m_WriteItem.state; }
  int GetWriteFaultCount() const { return m_WriteItem.fault_count; }
  void SetWriteFaultCount(int v) { m_WriteItem.fault_count = v; }
  int GetWriteHourFaultCount() const { return m_WriteItem.hour_fault_count; }
  void SetWriteHourFaultCount(int v) { m_WriteItem.hour_fault_count = v; }

  const ThresholdItem& ReadItem() const { return m_ReadItem; }
  const ThresholdItem& WriteItem() const { return m_WriteItem; }
  const ThresholdItem* FsItem(int i) const;

 private:
  struct Drive {
    platform::Volume volume;
    double total_kb = 0, used_kb = 0;
    int id = 0;
    ThresholdItem usage;  // no limit, no consecutive count
  };

  void LoadIoRules();
  void LoadFsRules();
  void MeasureSizes();
  void ReadRates();
  std::string JoinNames(const std::vector<std::string>& names) const;
  bool Valid(int i) const { return i >= 0 && i < GetCount(); }

  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  int m_RealTime;
  platform::VolumeSource& m_Volumes;
  std::vector<Drive> m_Drives;
  std::string m_StoredDriveText, m_CurrentDriveText;
  std::unique_ptr<CPdh> m_ReadBytesCounter, m_WriteBytesCounter, m_ReadsCounter, m_WritesCounter;
  double m_ReadBytes = 0, m_WriteBytes = 0, m_ReadCount = 0, m_WriteCount = 0;
  ThresholdItem m_ReadItem, m_WriteItem;
};

}  // namespace orv
