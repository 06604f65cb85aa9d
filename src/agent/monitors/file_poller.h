// CFilePoller: the watched files of "orv_filemon_req" (at most 30), each
// compared at every run by its last-write time.
//
// Per file and run: 0 unchanged (or first sighting, which only records the
// time), 1 changed (a time different from the one seen before, forwards or
// backwards), 2 missing (not found; the time seen before is kept, so a file
// that comes back with the same time is unchanged). Times are compared at
// the file system's own resolution, so a second write within the same
// second is a change; "not seen yet" is a state of its own, not a time. A
// rule reload keeps the time and state of a file watched under the same seq
// and path before and after; other files start unseen. No file is opened.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/file_status.h"

namespace orv {

class CFilePoller {
 public:
  static constexpr int kSlots = kMaxFileMon;
  // Paths of this many characters or more are never found.
  static constexpr std::size_t kMaxPath = 260;

  enum Status : std::int32_t { kUnchanged = 0, kModified = 1, kMissing = 2 };

  CFilePoller(CAgentConf* conf, const AgentContext& ctx,
              platform::FileStatusSource& files = platform::HostFileStatus());
  CFilePoller(const CFilePoller&) = delete;
  CFilePoller& operator=(const CFilePoller&) = delete;

  // One run: reloads when the record's file-monitor modify flag is set,
  // takes every file's status and sends the check-up stamp when the
  // record's file check-up flag is set.
  void UpdateData(CAgentConf* conf);

  // Number of watched files; the accessors below take 0 up to GetCount() - 1.
  int GetCount() const { return m_FileCount; }
  std::int32_t GetStatus(int i) const { return m_Status[static_cast<std::size_t>(i)]; }
  std::int32_t GetSeq(int i) const { return m_Seq[static_cast<std::size_t>(i)]; }
  const std::string& GetFileName(int i) const { return m_FileName[static_cast<std::size_t>(i)]; }
  // Whether file i was found since the last reload, and the last-write time
  // seen for it: nanoseconds, and whole seconds (both since 1970; 0 while not
  // seen yet).
  bool IsSeen(int i) const { return m_Seen[static_cast<std::size_t>(i)]; }
  std::int64_t GetLastWriteNs(int i) const { return m_LastWrite[static_cast<std::size_t>(i)].last_write_ns; }
  std::int64_t GetLastWrite(int i) const { return m_LastWrite[static_cast<std::size_t>(i)].LastWriteSeconds(); }
  // True when any watched file is changed or missing after the last run.
  bool HasAlarm() const;

  // "D001 UPDATE orv_filemon_req ..." for the ids: 1 when sent or when ids
  // is empty, 0 when the manager cannot be reached.
  int DB_checkup_filemon(const std::string& ids);

 private:
  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  platform::FileStatusSource* files_;

  std::int32_t m_Modify = 0;
  std::int32_t m_FileCount = 0;
  std::array<std::int32_t, kSlots> m_Seq{};
  std::array<std::string, kSlots> m_FileName;
  std::array<std::int32_t, kSlots> m_Status{};
  std::array<platform::FileStatus, kSlots> m_LastWrite{};
  std::array<bool, kSlots> m_Seen{};
};

}  // namespace orv
