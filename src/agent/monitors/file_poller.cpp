/*
 * Runs the checks of the watched files. UpdateData reloads the seq and path table when the modify
 * flag is raised, carrying stored times over to pairs that stay. It then asks the file status
 * source about each path and sets each slot's status from its last-write nanoseconds. The status,
 * stored time and seen arrays share slot indexes with m_Seq and m_FileName, and m_FileCount bounds
 * every loop. With the check-up flag set, the seqs are joined and sent as one stamp. HasAlarm
 * reads what the last run left.
 */
#include "agent/monitors/file_poller.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "agent/core/manager_link.h"
#include "common/line.h"

namespace orv {

namespace {

// kUnchanged never arrives here, since the caller logs only statuses above 0.
const char* StatusWord(std::int32_t status) {
  switch (status) {
    case CFilePoller::kModified: return "MODIFY";
    case CFilePoller::kMissing: return "FIRST_NOT_EXIST";
    default: return "Unknown";
  }
}

}  // namespace

CFilePoller::CFilePoller(CAgentConf* conf, const AgentContext& ctx, platform::FileStatusSource& files)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), files_(&files) {}

// A reload fills every status with 0, so right after one this is false until a run measures again.
bool CFilePoller::HasAlarm() const {
  for (int i = 0; i < m_FileCount; ++i) {
    if (GetStatus(i) == kModified || GetStatus(i) == kMissing) return true;
  }
  return false;
}

int CFilePoller::DB_checkup_filemon(const std::string& ids) {
  return SendCheckupStamp(conf_, ctx_, log_, "DB_checkup_filemon()", "orv_filemon_req", "seq", ids);
}

// With a null conf the run is skipped and the previous statuses stand.
void CFilePoller::UpdateData(CAgentConf* conf) {
  if (!conf) return;
  conf_ = conf;
  const bool debug = conf->IsDebugMode() != 0;
  m_Modify = conf->IsFileMonModified();
  if (debug) log_.Write(Format("CFilePoller::UpdateData(), cnt = %d, modify = %d", m_FileCount, m_Modify));

  if (m_Modify) {
    // The flag is cleared before the table is copied, so a raise during the
    // copy is seen at the next run.
    conf->SetFileMonModified(0);
    const FileMonTable table = conf->GetFileMonTable();
    // A file watched under the same seq and path before and after keeps its
    // stored time and seen state, so a change made just before the reload
    // is still reported; a new one starts unseen.
    const int old_count = m_FileCount;
    const std::array<std::int32_t, kSlots> old_seq = m_Seq;
    // The names are moved out; each slot of m_FileName is cleared below before it is filled again.
    const std::array<std::string, kSlots> old_name = std::move(m_FileName);
    const std::array<platform::FileStatus, kSlots> old_write = m_LastWrite;
    const std::array<bool, kSlots> old_seen = m_Seen;
    m_Seq.fill(0);
    m_Status.fill(0);
    m_LastWrite.fill(platform::FileStatus{});
    m_Seen.fill(false);
    for (std::string& name : m_FileName) name.clear();
    // A negative count watches nothing; a count above kSlots keeps only the first kSlots rows.
    m_FileCount = std::clamp<std::int32_t>(table.count, 0, kSlots);
    for (int i = 0; i < m_FileCount; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      m_Seq[k] = table.m_FmSeq[k];
      m_FileName[k] = table.m_FmPath[k];
      // The first old slot with the same seq and path wins. Example: old slot 3 (seq 7, same path)
      // reloaded into slot 0 gives slot 0 its time and seen flag.
      for (std::size_t o = 0; o < static_cast<std::size_t>(old_count); ++o) {
        if (old_seq[o] == m_Seq[k] && old_name[o] == m_FileName[k]) {
          m_LastWrite[k] = old_write[o];
          m_Seen[k] = old_seen[o];
          break;
        }
      }
      if (debug) {
        log_.Write(Format("  - Config[%02d] seq = '%d', fileName = '%s'", i, m_Seq[k], m_FileName[k].c_str()));
      }
    }
  }

  const bool checkup = conf->m_CheckupFile.load() != 0;
  std::vector<unsigned> ids;
  for (int i = 0; i < m_FileCount; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    platform::FileStatus st;
    // A path of kMaxPath bytes or more is counted missing without asking the source.
    const bool found = m_FileName[k].size() < kMaxPath && files_->Status(m_FileName[k], &st);
    if (found) {
      // Example: seen at 1000 ns, now 1001 ns gives kModified and stores 1001; a first sighting
      // gives kUnchanged and only stores the time.
      m_Status[k] = (m_Seen[k] && st.last_write_ns != m_LastWrite[k].last_write_ns) ? kModified : kUnchanged;
      if (!m_Seen[k] || m_Status[k] == kModified) m_LastWrite[k] = st;
      m_Seen[k] = true;
    } else {
      m_Status[k] = kMissing;
    }
    if (debug && m_Status[k] > 0) {
      std::string when = "null";
      if (found) {
        // When found, only kModified gets here, so the stored time is the one just read.
        std::tm tm = ctx_.clock->LocalTime(m_LastWrite[k].LastWriteSeconds());
        char buf[32] = {};
        if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) > 0) when = buf;
      }
      log_.Write(Format("  - Status[%02d] '%s', modified = '%s'", i, StatusWord(m_Status[k]), when.c_str()));
    }
    // Every watched seq is sent, missing and changed files too.
    if (checkup) ids.push_back(static_cast<unsigned>(m_Seq[k]));
  }

  if (checkup) {
    const std::string list = JoinIds(ids);
    if (DB_checkup_filemon(list) < 1) {
      log_.Write(Format("CFilePoller::DB_checkup_filemon(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      log_.Write(Format("CFilePoller::UpdateData() - update checkuptime = %s", list.c_str()));
    }
  }
}

}  // namespace orv
