// CProcessPoller: the host's process table, the watched processes and the
// process counts.
//
// The process table is refreshed by every scan and by every poll of
// UpdateData (one walk of the host's processes serves both the watched
// processes and the counts), so GetProcessCount is the count of the latest
// snapshot; it has no fixed capacity. Watched processes (by id, by name, by name with the set
// of their ids) move through states 0 up, 1 missing between alarms, 2 came
// back, 3 missing (alarm), 9 id set changed; process counts through 0 in
// range, 1 out of range between alarms, 3 out of range (alarm), 2 back in
// range. A snapshot that cannot be taken skips its pass and keeps every
// state, so a failing host call raises no false "down" alarm. The real-time
// instance (flag 1) only scans.
//
// Used on one thread at a time (the main thread for the main instance, the
// request thread for the real-time one).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/alarm_state.h"
#include "common/agent_log.h"
#include "platform/processes.h"

namespace orv {

// One process of the table.
struct ProcessRecord {
  std::uint32_t pid = 0;
  std::string name;  // the executable's name up to its first '.', safe for a line
  std::string BracketName() const { return "[" + name + "]"; }
  // Processor time (kernel + user) in ms that the process used between the
  // walk that filled the table and the earlier walk it was measured against
  // (see ScanProcesses); meaningful only when times_read.
  std::int64_t cpu_time_ms = 0;
  bool times_read = false;  // both walks read this process's times
};

// A watched-process rule and its state.
struct ProcMonSlot {
  std::int32_t ID = 0;
  std::int32_t PROC_ID = 0;
  std::string PROC_NAME;
  std::string PROC_PATH;
  std::int32_t FLAG = 0;  // 0 by id, 1 by name, 2 by name with the id set
  std::int32_t state = AlarmState::kNormal;
  std::int32_t miss = 0;  // polls of an absence between down alarms
  bool present = false;
  std::vector<std::uint32_t> prev_ids;  // the whole id set of the previous poll, ascending
  std::vector<std::uint32_t> cur_ids;   // the ids of this poll, ascending
  std::int32_t polled = 0;  // non-zero once through a process pass since the last reload
  std::string changed;      // text of the changed alarm
};

// A process-count rule and its state.
struct ProcCntSlot {
  std::int32_t id = 0;
  std::string proc_args;  // the counted process name
  std::string name;       // the rule's alias
  std::int32_t thsh_nproc = 0;      // largest count in range
  std::int32_t thsh_nproc_min = 0;  // smallest count in range
  std::int32_t thsh_nproc_count = 0;  // retry base
  std::int32_t state = AlarmState::kNormal;
  std::int32_t retry = 0;
  double count = 0;
};

class CProcessPoller {
 public:
  static constexpr int kSlots = 100;

  // realtime 0: the main instance with rules; 1: the request channel's,
  // which only scans. The source must outlive the poller.
  CProcessPoller(const AgentContext& ctx, int realtime, platform::ProcessSource& source);
  // The running host's processes.
  CProcessPoller(const AgentContext& ctx, int realtime);
  // The same, holding the record from the start (as the other pollers do);
  // UpdateData may give another.
  CProcessPoller(CAgentConf* conf, const AgentContext& ctx, int realtime);
  CProcessPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::ProcessSource& source);
  CProcessPoller(const CProcessPoller&) = delete;
  CProcessPoller& operator=(const CProcessPoller&) = delete;

  // One poll of the watched processes and the process counts (main
  // instance only): reloads rules whose modify flag is raised, moves the
  // states and sends the check-up stamps that the record asks for.
  void UpdateData(CAgentConf* conf);

  // Refills the table from a fresh snapshot; reads processor times when
  // with_times is non-zero (the main instance always does: its start-up scan
  // is the first measure). False (the previous table kept) when no snapshot
  // could be taken.
  //
  // Every walk that reads times (a scan, or a poll on a host whose snapshot
  // carries them) is kept as a measure. Each process's time is the increase
  // since the latest kept walk taken at least half a scheduler tick earlier
  // (else the oldest kept one), so that two walks a few milliseconds apart
  // never stand for "busy". A process counts only when both walks read its
  // times and it is the same process in both (same id and start).
  bool ScanProcesses(int with_times);
  // Keeps a measure of every process's processor time for a later ranking,
  // unless one was kept less than half a tick ago: one call of the system
  // where it has one (the table untouched), else a walk with times. The
  // scheduler calls it each pass while the processor is above its
  // threshold, so that the alarm ranks the last tick, not the time since an
  // older walk; a quiet host never pays for it. False when no measure could
  // be taken.
  bool KeepTimesMeasure();
  // Table positions of the three processes with the largest increase that
  // the latest scan measured, -1 for an empty place; it walks nothing
  // itself. Among equal values the one met first keeps the better place.
  void GetTopCpuProcesses(int* first, int* second, int* third);

  int GetProcessCount() const { return static_cast<int>(procs_.size()); }
  const std::vector<ProcessRecord>& Processes() const { return procs_; }
  int GetProcMonCount() const { return m_ProcMonCount; }
  int GetProcCntCount() const { return m_ProcCntCount; }
  const std::array<ProcMonSlot, kSlots>& ProcMonSlots() const { return procmon_; }
  const std::array<ProcCntSlot, kSlots>& ProcCntSlots() const { return proccnt_; }

  // Sets the polled field of every watched slot (1 after each process pass).
  void MarkPolled(int value);

  // Check-up stamps for the rules of the record last given to UpdateData:
  // 1 when sent or when ids is empty, 0 when the manager cannot be reached.
  int DB_checkup_procmon(const std::string& ids);
  int DB_checkup_proccnt(const std::string& ids);

  // A process's name from its executable's file name: leading '.' skipped,
  // cut at the first '.', '|', CR, LF and NUL blanked.
  static std::string ProcessName(std::string_view exe_name);
  // The changed alarm's text of a rule going from prev to cur ids.
  static std::string ChangedText(const std::string& proc_name, const std::vector<std::uint32_t>& prev,
                                 const std::vector<std::uint32_t>& cur);

 private:
  // One walk of the host's processes: the table rebuilt, then, when times
  // were read, the processor time measured since an earlier walk.
  bool Walk(bool want_times);
  void ReloadProcMon(const ProcMonTable& table, int count, int prev_count, bool debug);
  void ReloadProcCnt(const ProcCntTable& table, int count, bool debug);
  void PollProcMon(bool debug);
  void PollProcCnt(bool debug);
  int Checkup(const char* table, const char* tag, const std::string& ids);

  AgentContext ctx_;
  CAgentLog log_;
  const int realtime_;
  std::unique_ptr<platform::ProcessSource> own_source_;
  platform::ProcessSource* source_;
  CAgentConf* conf_ = nullptr;

  // A walk's processor times, by process id (ascending).
  struct TimeMark {
    std::uint32_t pid;
    std::uint64_t start;
    std::int64_t total_ms;
  };
  struct TimesWalk {
    std::uint32_t at_ms = 0;
    std::vector<TimeMark> marks;
  };

  // Rebuilds the table and its indexes from a fresh snapshot; the times
  // read (all of them when want_times) go into *measure. False, and the
  // table kept, when no snapshot could be taken.
  bool RebuildTable(bool want_times, TimesWalk* measure);
  // Sets each process's processor time since the earlier walk it is
  // measured against (see ScanProcesses) and keeps current as a measure.
  void MeasureSinceEarlierWalk(TimesWalk current);
  // Position of the table's entry for a process id.
  int FindPid(std::uint32_t pid) const;
  // Adds a process's times to a walk's measure, unless they are misread.
  static void AddMark(std::uint32_t pid, const platform::ProcessTimes& times, TimesWalk* walk);
  // How old a kept walk must be to serve as the base: half a tick.
  std::int64_t MinSpanMs() const;
  // The kept walk a walk at now is measured against, -1 when none.
  int BaseWalk(std::uint32_t now) const;
  void KeepWalk(TimesWalk walk);

  std::vector<TimesWalk> walks_;  // oldest first, a few at most
  std::vector<ProcessRecord> procs_;
  std::vector<std::pair<std::uint32_t, int>> by_pid_;  // id and table position, ascending ids
  std::unordered_map<std::string, std::vector<int>> by_name_;

  std::array<ProcMonSlot, kSlots> procmon_{};
  int m_ProcMonCount = 0;
  int m_PrevProcMonCount = 0;
  std::array<ProcCntSlot, kSlots> proccnt_{};
  int m_ProcCntCount = 0;
};

}  // namespace orv
