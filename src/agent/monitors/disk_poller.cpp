/*
 * Tracks a fixed set of host drives, their sizes and usage alarms, and the all-disk read and write
 * rates. The constructor takes the drive list once, capped at kMaxDrives, and opens four "_TOTAL"
 * counters. Each UpdateData poll reloads only the rule sets the configuration flags as modified,
 * then measures sizes, evaluates each drive that has a rule id, reads the rates and evaluates the
 * read and write items. When the configuration asks for a check-up, it then sends a stamp for the
 * evaluated drives. IsDriveSetChanged compares freshly joined names against the text stored at
 * construction.
 */
#include "agent/monitors/disk_poller.h"

#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/numbers.h"

namespace orv {

CDiskPoller::CDiskPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::CounterSource& counters,
                         platform::VolumeSource& volumes)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), m_RealTime(realtime), m_Volumes(volumes) {
  std::vector<platform::Volume> list = volumes.List();
  // The list is capped before the names are collected, so the stored text covers exactly the
  // drives kept in m_Drives.
  if (list.size() > static_cast<std::size_t>(kMaxDrives)) list.resize(kMaxDrives);
  std::vector<std::string> names;
  for (platform::Volume& v : list) {
    names.push_back(v.name);
    Drive d;
    d.volume = std::move(v);
    m_Drives.push_back(std::move(d));
  }
  m_StoredDriveText = JoinNames(names);
  // Both texts start equal, so IsDriveSetChanged returns 0 until the host's names differ.
  m_CurrentDriveText = m_StoredDriveText;
  // With a nonzero m_RealTime no rule is loaded here: every drive keeps id 0 and the items keep
  // their defaults until UpdateData sees a modified flag.
  if (m_RealTime == 0) {
    LoadIoRules();
    LoadFsRules();
  }
  const CounterRetry retry = CounterRetry::Of(ctx);
  m_ReadBytesCounter = std::make_unique<CPdh>(CounterKind::kDiskReadBytes, "_TOTAL", counters, &log_, retry);
  m_WriteBytesCounter = std::make_unique<CPdh>(CounterKind::kDiskWriteBytes, "_TOTAL", counters, &log_, retry);
  m_ReadsCounter = std::make_unique<CPdh>(CounterKind::kDiskReads, "_TOTAL", counters, &log_, retry);
  m_WritesCounter = std::make_unique<CPdh>(CounterKind::kDiskWrites, "_TOTAL", counters, &log_, retry);
}

// Names {"C","D"} give "C", the volume source's separator, then "D". An empty list gives an empty
// string.
std::string CDiskPoller::JoinNames(const std::vector<std::string>& names) const {
  std::string sep = m_Volumes.SetSeparator();
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

void CDiskPoller::LoadIoRules() {
  GenThresholds g = conf_->GetGenThresholds();
  m_ReadItem.threshold = g.m_ThshBytesRead;
  m_ReadItem.limit = g.m_ThshBytesReadCount;
  m_ReadItem.state = g.m_FstatusBytesRead;
  m_WriteItem.threshold = g.m_ThshBytesWrite;
  m_WriteItem.limit = g.m_ThshBytesWriteCount;
  m_WriteItem.state = g.m_FstatusBytesWrite;
}

void CDiskPoller::LoadFsRules() {
  FsTable t = conf_->GetFsTable();
  // The table's arrays are read by drive position: entry i belongs to the i-th listed drive.
  for (std::size_t i = 0; i < m_Drives.size(); ++i) {
    Drive& d = m_Drives[i];
    d.id = t.m_FsId[i];
    d.usage.threshold = t.m_FsThshUtil[i];
    d.usage.state = t.m_FsFstatus[i];
  }
}

void CDiskPoller::MeasureSizes() {
  for (Drive& d : m_Drives) {
    // Sizes are cleared first, so a drive whose space query fails reads 0 total and 0 used rather
    // than the previous poll's values.
    d.total_kb = 0.0;
    d.used_kb = 0.0;
    std::uint64_t total = 0, free = 0;
    if (!m_Volumes.Space(d.volume, &total, &free)) continue;
    d.total_kb = static_cast<double>(total) / 1024.0;
    // For example, a total of 10485760 bytes and 4194304 free give 10240 KB total and 6144 KB
    // used. When free is not below total, used is 0.
    d.used_kb = total > free ? d.total_kb - static_cast<double>(free) / 1024.0 : 0.0;
  }
}

void CDiskPoller::ReadRates() {
  // The all-disk counters are read once per poll: each read covers the
  // time since this poller's previous one. The rates belong to the listed
  // drives: with none listed they stay 0 and no counter is collected.
  m_ReadBytes = m_WriteBytes = m_ReadCount = m_WriteCount = 0.0;
  if (m_Drives.empty()) return;
  m_ReadBytes = m_ReadBytesCounter->GetValue() / 1024.0;
  m_WriteBytes = m_WriteBytesCounter->GetValue() / 1024.0;
  m_ReadCount = m_ReadsCounter->GetValue() / 1024.0;
  m_WriteCount = m_WritesCounter->GetValue() / 1024.0;
}

void CDiskPoller::RefreshSizes() { MeasureSizes(); }

void CDiskPoller::Sample() {
  MeasureSizes();
  ReadRates();
}

void CDiskPoller::UpdateData(CAgentConf* conf) {
  conf_ = conf;
  bool debug = conf->IsDebugMode() != 0;
  if (debug) {
    log_.Write(Format("CDiskPoller::UpdateData(), cnt = %d, modify = %d", GetCount(), conf->IsDiskIoModified()));
  }
  // The flag is cleared before the reload, so a change raised during the reload is picked up on
  // the next poll.
  if (conf->IsDiskIoModified()) {
    conf->SetDiskIoModified(0);
    LoadIoRules();
    if (debug) {
      log_.Write(Format("  - Config read/write, read = '%.1f' (%d), write = '%.1f' (%d)", m_ReadItem.threshold,
                         m_ReadItem.limit, m_WriteItem.threshold, m_WriteItem.limit));
    }
  }
  if (conf->IsFsModified()) {
    conf->SetFsModified(0);
    LoadFsRules();
    if (debug) {
      for (int i = 0; i < GetCount(); ++i) {
        log_.Write(Format("  - Config usage[%02d] value = '%.1f'", i, m_Drives[i].usage.threshold));
      }
    }
  }
  // The check-up flag is read once, so every drive in this poll is judged by the same answer.
  bool checkup = conf->m_CheckupSys.load() != 0;
  std::vector<unsigned> ids;
  // Sizes are measured before the loop, so each usage rule sees this poll's values.
  MeasureSizes();
  for (int i = 0; i < GetCount(); ++i) {
    Drive& d = m_Drives[i];
    if (d.id == 0) continue;
    // With 10240 KB total and 6144 KB used, usage is 60.
    double usage = CalcPercent(d.total_kb, d.used_kb);
    ApplyUsageRule(d.usage, usage);
    if (debug && d.usage.state > AlarmState::kPending) {
      log_.Write(Format("  - Status usage[%02d] '%s', value = '%.1f / %.1f'", i, AlarmStateName(d.usage.state), usage,
                         d.usage.threshold));
    }
    // Only drives with a rule id reach this point, so skipped drives are never stamped.
    if (checkup) ids.push_back(static_cast<unsigned>(d.id));
  }
  ReadRates();
  ApplyAlarmRule(m_ReadItem, m_ReadBytes);
  if (debug && m_ReadItem.state > AlarmState::kPending) {
    log_.Write(Format("  - Status read, '%s', value = '%.1f / %.1f'", AlarmStateName(m_ReadItem.state), m_ReadBytes,
                       m_ReadItem.threshold));
  }
  ApplyAlarmRule(m_WriteItem, m_WriteBytes);
  if (debug && m_WriteItem.state > AlarmState::kPending) {
    log_.Write(Format("  - Status write, '%s', value = '%.1f / %.1f'", AlarmStateName(m_WriteItem.state),
                       m_WriteBytes, m_WriteItem.threshold));
  }
  if (checkup) {
    std::string list = JoinIds(ids);
    // A result below 1 is logged whatever the debug mode; success is logged only in debug mode.
    if (DB_checkup_fs(list) < 1) {
      log_.Write(Format("CDiskPoller::DB_checkup_fs(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      log_.Write(Format("CDiskPoller::UpdateData() - update checkuptime = %s", list.c_str()));
    }
  }
}

int CDiskPoller::IsDriveSetChanged() {
  std::vector<std::string> names = m_Volumes.Names();
  // The same cap as the constructor, so both texts cover at most the first kMaxDrives names; a
  // change beyond them goes unseen.
  if (names.size() > static_cast<std::size_t>(kMaxDrives)) names.resize(kMaxDrives);
  m_CurrentDriveText = JoinNames(names);
  // This returns 1 on every call until the stored text is replaced.
  return m_CurrentDriveText != m_StoredDriveText ? 1 : 0;
}

std::string CDiskPoller::DriveChangeText() const {
  return Format("%s -> %s", m_StoredDriveText.c_str(), m_CurrentDriveText.c_str());
}

int CDiskPoller::DB_checkup_fs(const std::string& ids) {
  // Stamps table "orv_fs_res" by its "id" column with the given comma-free list from JoinIds.
  return SendCheckupStamp(conf_, ctx_, log_, "DB_checkup_fs()", "orv_fs_res", "id", ids);
}

// Each per-drive accessor checks the index with Valid first; out of range, a getter yields its
// empty value and a setter does nothing.
std::string CDiskPoller::GetDriveName(int i) const { return Valid(i) ? m_Drives[i].volume.name : std::string(); }
std::string CDiskPoller::GetLabel(int i) const { return Valid(i) ? m_Drives[i].volume.label : std::string(); }
double CDiskPoller::GetTotalSize(int i) const { return Valid(i) ? m_Drives[i].total_kb : 0.0; }
void CDiskPoller::SetTotalSize(int i, double kb) {
  if (Valid(i)) m_Drives[i].total_kb = kb;
}
double CDiskPoller::GetUsedSize(int i) const { return Valid(i) ? m_Drives[i].used_kb : 0.0; }
void CDiskPoller::SetUsedSize(int i, double kb) {
  if (Valid(i)) m_Drives[i].used_kb = kb;
}
double CDiskPoller::GetUsage(int i) const {
  return Valid(i) ? CalcPercent(m_Drives[i].total_kb, m_Drives[i].used_kb) : 0.0;
}
bool CDiskPoller::HasFsRule(int i) const { return Valid(i) && m_Drives[i].id != 0; }
int CDiskPoller::GetFsId(int i) const { return Valid(i) ? m_Drives[i].id : 0; }
double CDiskPoller::GetFsThreshold(int i) const { return Valid(i) ? m_Drives[i].usage.threshold : 0.0; }
int CDiskPoller::GetFsStatus(int i) const { return Valid(i) ? m_Drives[i].usage.state : 0; }
int CDiskPoller::GetFsFaultCount(int i) const { return Valid(i) ? m_Drives[i].usage.fault_count : 0; }
void CDiskPoller::SetFsFaultCount(int i, int v) {
  if (Valid(i)) m_Drives[i].usage.fault_count = v;
}
int CDiskPoller::GetFsHourFaultCount(int i) const { return Valid(i) ? m_Drives[i].usage.hour_fault_count : 0; }
void CDiskPoller::SetFsHourFaultCount(int i, int v) {
  if (Valid(i)) m_Drives[i].usage.hour_fault_count = v;
}
// m_Drives is never resized after construction, so the returned pointer stays valid for the
// poller's lifetime; it is null for a bad index.
const ThresholdItem* CDiskPoller::FsItem(int i) const { return Valid(i) ? &m_Drives[i].usage : nullptr; }

}  // namespace orv
