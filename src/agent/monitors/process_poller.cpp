/*
 * Keeps a table of the host's processes and runs the watched-process and process-count rules
 * against it. Each walk of a platform::ProcessSource rebuilds the table and its id and name
 * indexes; when the walk reads processor times, it also keeps them as a measure in walks_ so that
 * later walks can rank processes by time used. UpdateData reloads the rule slots whose modify flag
 * is raised, takes at most one walk for both rule passes and sends the check-up stamps. The rule
 * passes look processes up by name through by_name_, and by id only through FindPid, which needs
 * by_pid_ sorted.
 */
#include "agent/monitors/process_poller.h"

#include <algorithm>

#include "agent/core/manager_link.h"
#include "common/timing.h"
#include "common/line.h"

namespace orv {

namespace {

// Upper bound for a changed-alarm text; ChangedText drops the id lists that would reach it.
constexpr std::size_t kTextLimit = 1024;
using platform::kIdleProcessId;

// Debug-log word for a watched-process state; states without their own word print as "Unknown".
const char* ProcMonStateWord(int state) {
  switch (state) {
    case 2: return "FIRST_UP";
    case 3: return "FIRST_DOWN";
    case 9: return "CHANGED";
    default: return "Unknown";
  }
}

// Debug-log word for a process-count state.
const char* ProcCntStateWord(int state) {
  switch (state) {
    case 2: return "RECOVERY_ALARM";
    case 3: return "FAULT_ALARM";
    default: return "Unknown";
  }
}

}  // namespace

CProcessPoller::CProcessPoller(const AgentContext& ctx, int realtime, platform::ProcessSource& source)
    : ctx_(ctx), log_(ctx.MakeLog()), realtime_(realtime), source_(&source) {}

CProcessPoller::CProcessPoller(const AgentContext& ctx, int realtime)
    : ctx_(ctx),
      log_(ctx.MakeLog()),
      realtime_(realtime),
      own_source_(std::make_unique<platform::SystemProcessSource>()),
      source_(own_source_.get()) {}

CProcessPoller::CProcessPoller(CAgentConf* conf, const AgentContext& ctx, int realtime)
    : CProcessPoller(ctx, realtime) {
  conf_ = conf;
}

CProcessPoller::CProcessPoller(CAgentConf* conf, const AgentContext& ctx, int realtime,
                               platform::ProcessSource& source)
    : CProcessPoller(ctx, realtime, source) {
  conf_ = conf;
}

// Example: ".bash.exe" skips the leading dot, is cut at the next '.', and gives "bash"; a name
// made only of dots gives an empty string.
std::string CProcessPoller::ProcessName(std::string_view exe_name) {
  std::size_t start = exe_name.find_first_not_of('.');
  if (start == std::string_view::npos) return {};
  std::string_view name = exe_name.substr(start);
  name = name.substr(0, name.find('.'));
  return Sanitize(name);
}

// Example: prev {10, 12}, cur {10} for "httpd" gives "httpd : COUNT( 2 -> 1 ) PID( 10 12 -> 10 )";
// an empty prev prints as "null".
std::string CProcessPoller::ChangedText(const std::string& proc_name, const std::vector<std::uint32_t>& prev,
                                        const std::vector<std::uint32_t>& cur) {
  std::string old_list, new_list;
  for (std::uint32_t id : prev) old_list += Format("%d ", static_cast<int>(id));
  if (prev.empty()) old_list = "null ";
  for (std::uint32_t id : cur) new_list += Format("%d ", static_cast<int>(id));
  std::string text = proc_name + " : " + Format("COUNT( %d -> %d )", static_cast<int>(prev.size()),
                                                static_cast<int>(cur.size()));
  // The 11 covers the fixed pieces " PID( ", "-> " and ")". When both lists do not fit, only the
  // new list is kept, and when even that does not fit, only the counts are.
  if (text.size() + old_list.size() + new_list.size() + 11 < kTextLimit) {
    text += " PID( " + old_list + "-> " + new_list + ")";
  } else if (text.size() + new_list.size() + 11 < kTextLimit) {
    text += " PID( -> " + new_list + ")";
  }
  return text;
}

namespace {

// Sorting by id lets FindTimes binary-search the bulk read.
void SortByPid(std::vector<platform::ProcessTimesOf>* all) {
  std::sort(all->begin(), all->end(),
            [](const platform::ProcessTimesOf& x, const platform::ProcessTimesOf& y) { return x.pid < y.pid; });
}

// False when the bulk read has no entry for the id; *out is left untouched then.
bool FindTimes(const std::vector<platform::ProcessTimesOf>& all, std::uint32_t pid, platform::ProcessTimes* out) {
  auto it = std::lower_bound(all.begin(), all.end(), pid,
                             [](const platform::ProcessTimesOf& p, std::uint32_t id) { return p.pid < id; });
  if (it == all.end() || it->pid != pid) return false;
  *out = it->times;
  return true;
}

}  // namespace

// Pairing the id with INT32_MIN makes lower_bound land on the first entry with that id, which is
// the lowest position because equal ids are sorted by position; -1 when the id is absent.
int CProcessPoller::FindPid(std::uint32_t pid) const {
  auto it = std::lower_bound(by_pid_.begin(), by_pid_.end(), std::make_pair(pid, INT32_MIN));
  return it != by_pid_.end() && it->first == pid ? it->second : -1;
}

// The measuring step runs only when this walk read at least one time, so a walk without times
// never replaces a kept measure.
bool CProcessPoller::Walk(bool want_times) {
  TimesWalk measure;
  if (!RebuildTable(want_times, &measure)) return false;
  if (!measure.marks.empty()) MeasureSinceEarlierWalk(std::move(measure));
  return true;
}

bool CProcessPoller::RebuildTable(bool want_times, TimesWalk* measure) {
  // The table is rebuilt as the source hands the processes over; a snapshot
  // that cannot be taken hands none and leaves the previous table in place.
  const bool keep_times = want_times || realtime_ == 0;
  // Where the system reads every process's times in one call, a walk that
  // wants times makes that one call instead of opening each process.
  std::vector<platform::ProcessTimesOf> all;
  if (want_times && source_->AllTimes(&all)) SortByPid(&all);
  bool started = false;
  // Clearing is deferred until the source hands over its first process, so a walk that fails
  // before any entry keeps the old table and indexes.
  auto begin = [&] {
    if (started) return;
    started = true;
    procs_.clear();
    by_pid_.clear();
    by_name_.clear();
    measure->marks.clear();
    // Reserving to the table's capacity sizes the marks for about the previous process count.
    measure->marks.reserve(procs_.capacity());
  };
  auto each = [&](platform::ProcessEntry& e) {
    begin();
    ProcessRecord r;
    r.pid = e.pid;
    r.name = ProcessName(e.exe_name);
    const int pos = static_cast<int>(procs_.size());
    // The idle pseudo-process (id 0) stays in the list but is never
    // measured: its "kernel time" is every processor's idle time.
    if (keep_times && e.pid != kIdleProcessId) {
      platform::ProcessTimes t;
      bool read = e.has_times;
      if (read) {
        t = e.times;
      } else if (want_times) {
        // A process missing from the bulk read started after it.
        read = FindTimes(all, e.pid, &t) || source_->Times(e.pid, &t);
      }
      if (read) AddMark(e.pid, t, measure);
    }
    by_pid_.emplace_back(r.pid, pos);
    by_name_[r.name].push_back(pos);
    procs_.push_back(std::move(r));
  };
  if (!source_->Walk(each)) return false;
  // Called again after a successful walk so that a snapshot with no processes still empties the
  // table.
  begin();
  // A table that grew by doubling gives its slack back once; later walks of
  // about the same count then fill it without growing.
  auto fit = [](auto& v) {
    // Example: 100 entries in a capacity of 256 exceed 100 + 25 + 16 = 141, so the vector shrinks;
    // a capacity of 128 stays.
    if (v.capacity() > v.size() + v.size() / 4 + 16) v.shrink_to_fit();
  };
  fit(procs_);
  fit(by_pid_);
  // Snapshots list ids in ascending order on Linux; elsewhere the index is
  // sorted (equal ids keep their table order).
  if (!std::is_sorted(by_pid_.begin(), by_pid_.end())) std::sort(by_pid_.begin(), by_pid_.end());
  return true;
}

// Marks are sorted by id so the base walk can be binary-searched. With no kept walk, no process
// gets a time, and the current walk only becomes the first base.
void CProcessPoller::MeasureSinceEarlierWalk(TimesWalk current) {
  const std::uint32_t now = ctx_.clock->MonotonicMs();
  current.at_ms = now;
  std::sort(current.marks.begin(), current.marks.end(),
            [](const TimeMark& x, const TimeMark& y) { return x.pid < y.pid; });
  const int base = BaseWalk(now);
  if (base >= 0) {
    const std::vector<TimeMark>& then = walks_[static_cast<std::size_t>(base)].marks;
    for (const TimeMark& m : current.marks) {
      auto it = std::lower_bound(then.begin(), then.end(), m.pid,
                                 [](const TimeMark& t, std::uint32_t pid) { return t.pid < pid; });
      // A process started since (a new one, or its id reused) has no
      // earlier measure.
      if (it == then.end() || it->pid != m.pid || it->start != m.start) continue;
      const int pos = FindPid(m.pid);
      if (pos < 0) continue;
      ProcessRecord& r = procs_[static_cast<std::size_t>(pos)];
      // A process counts only when both walks read its times, so a process whose second read
      // failed keeps times_read false.
      r.cpu_time_ms = m.total_ms - it->total_ms;
      r.times_read = true;
    }
    // Walks older than the base are dropped; the base itself stays first for the next walk to
    // measure against.
    walks_.erase(walks_.begin(), walks_.begin() + base);
  }
  KeepWalk(std::move(current));
}

void CProcessPoller::AddMark(std::uint32_t pid, const platform::ProcessTimes& t, TimesWalk* walk) {
  // Negative times are a misreading, not a measure; the idle pseudo-process
  // is no process that uses the processors, so it never ranks.
  if (pid != kIdleProcessId && t.kernel_ms >= 0 && t.user_ms >= 0)
    walk->marks.push_back(TimeMark{pid, t.start, t.kernel_ms + t.user_ms});
}

// Example: a 1000 ms tick gives 500 ms; a negative tick gives 0, so any kept walk qualifies.
std::int64_t CProcessPoller::MinSpanMs() const { return std::max<std::int64_t>(ctx_.timing.tick_ms / 2, 0); }

// Example: with a 500 ms span, now = 1000 and walks kept at 0, 400 and 900, walk 2 is 100 ms old
// and walk 1 is 600 ms old, so 1 is returned.
int CProcessPoller::BaseWalk(std::uint32_t now) const {
  // The latest kept walk at least half a tick old, else the oldest kept one.
  for (int i = static_cast<int>(walks_.size()) - 1; i >= 0; --i) {
    if (OwnStampElapsedMs(now, walks_[static_cast<std::size_t>(i)].at_ms) >= MinSpanMs()) return i;
  }
  return walks_.empty() ? -1 : 0;
}

void CProcessPoller::KeepWalk(TimesWalk walk) {
  walks_.push_back(std::move(walk));
  // Walks come at most a few per tick: a handful covers half a tick.
  constexpr std::size_t kMaxWalks = 8;
  // Only the oldest walks are dropped, so the order stays oldest first.
  if (walks_.size() > kMaxWalks) walks_.erase(walks_.begin(), walks_.end() - kMaxWalks);
}

// The main instance (realtime 0) reads times on every scan, whatever with_times says.
bool CProcessPoller::ScanProcesses(int with_times) { return Walk(with_times != 0 || realtime_ == 0); }

bool CProcessPoller::KeepTimesMeasure() {
  const std::uint32_t now = ctx_.clock->MonotonicMs();
  // A recent enough measure already exists, so nothing is read and the call counts as a success.
  if (!walks_.empty() && OwnStampElapsedMs(now, walks_.back().at_ms) < MinSpanMs()) return true;
  // One call of the system where it has one: the table stays as it is.
  std::vector<platform::ProcessTimesOf> all;
  if (source_->AllTimes(&all)) {
    SortByPid(&all);
    TimesWalk walk;
    walk.at_ms = now;
    walk.marks.reserve(all.size());
    for (const platform::ProcessTimesOf& p : all) AddMark(p.pid, p.times, &walk);
    KeepWalk(std::move(walk));
    return true;
  }
  // With no bulk read, a full walk with times is taken; it rebuilds the table and measures against
  // an earlier walk.
  return Walk(true);
}

// One pass keeps a three-place ranking by shifting places down on each insert. Processes that were
// not measured, or that used no time, are skipped.
void CProcessPoller::GetTopCpuProcesses(int* first, int* second, int* third) {
  int place[3] = {-1, -1, -1};
  auto value = [&](int p) { return procs_[static_cast<std::size_t>(place[p])].cpu_time_ms; };
  for (int pos = 0; pos < static_cast<int>(procs_.size()); ++pos) {
    const ProcessRecord& r = procs_[static_cast<std::size_t>(pos)];
    if (!r.times_read || r.cpu_time_ms <= 0) continue;
    // Strict comparisons mean an equal value never displaces the process that was met earlier.
    if (place[0] < 0 || value(0) < r.cpu_time_ms) {
      place[2] = place[1];
      place[1] = place[0];
      place[0] = pos;
    } else if (place[1] < 0 || value(1) < r.cpu_time_ms) {
      place[2] = place[1];
      place[1] = pos;
    } else if (place[2] < 0 || value(2) < r.cpu_time_ms) {
      place[2] = pos;
    }
  }
  *first = place[0];
  *second = place[1];
  *third = place[2];
}

void CProcessPoller::MarkPolled(int value) {
  // Sets every slot up to kSlots, not only the active ones.
  for (ProcMonSlot& s : procmon_) s.polled = value != 0 ? 1 : 0;
}

int CProcessPoller::Checkup(const char* table, const char* tag, const std::string& ids) {
  // Each stamp names its rules by the "id" column of the given table.
  return SendCheckupStamp(conf_, ctx_, log_, tag, table, "id", ids);
}

int CProcessPoller::DB_checkup_procmon(const std::string& ids) {
  return Checkup("orv_procmon_req", "DB_checkup_procmon()", ids);
}

int CProcessPoller::DB_checkup_proccnt(const std::string& ids) {
  return Checkup("orv_proccnt_req", "DB_checkup_proccnt()", ids);
}

void CProcessPoller::ReloadProcMon(const ProcMonTable& table, int count, int prev_count, bool debug) {
  struct Old {
    std::int32_t flag, proc_id;
    std::string name;
    std::vector<std::uint32_t> ids;
  };
  // The old slots are cleared up to the larger of the two counts, so slots left over from a longer
  // table go back to their defaults.
  const int span = std::max(count, prev_count);
  std::vector<Old> old;
  old.reserve(static_cast<std::size_t>(span));
  for (int i = 0; i < span; ++i) {
    ProcMonSlot& s = procmon_[static_cast<std::size_t>(i)];
    // Name and id set are moved out before the slot is reset, so they can be matched against the
    // new table.
    old.push_back(Old{s.FLAG, s.PROC_ID, std::move(s.PROC_NAME), std::move(s.prev_ids)});
    s = ProcMonSlot{};
  }
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    ProcMonSlot& s = procmon_[k];
    s.FLAG = table.m_PmFlag[k];
    s.ID = table.m_PmId[k];
    s.PROC_ID = table.m_PmProcId[k];
    s.PROC_NAME = table.m_PmProcName[k];
    s.PROC_PATH = table.m_PmProcPath[k];
    s.state = table.m_PmFstatus[k];
    if (s.FLAG == 2) {
      // The same rule under its new position keeps its id set as baseline.
      for (const Old& o : old) {
        // A set rule that moved position keeps its id set and raises no changed alarm; when
        // several old rules match, the last one wins.
        if (o.flag == 2 && o.proc_id == s.PROC_ID && o.name == s.PROC_NAME) s.prev_ids = o.ids;
      }
    }
    if (debug) {
      log_.Write(Format("  - Config[%02d] id = '%d', type = '%d', pid = '%d', pname - '%s', ppath = '%s'", i, s.ID,
                        s.FLAG, s.PROC_ID, s.PROC_NAME.c_str(), s.PROC_PATH.c_str()));
    }
  }
}

void CProcessPoller::ReloadProcCnt(const ProcCntTable& table, int count, bool debug) {
  // Every slot is reset, so a reload restarts all retry counts and states.
  for (ProcCntSlot& s : proccnt_) s = ProcCntSlot{};
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    ProcCntSlot& s = proccnt_[k];
    s.id = table.m_PcId[k];
    s.proc_args = table.m_PcProcArgs[k];
    s.name = table.m_PcName[k];
    s.thsh_nproc = table.m_PcThshNproc[k];
    s.state = table.m_PcFstatus[k];
    s.thsh_nproc_count = table.m_PcThshNprocCount[k];
    s.thsh_nproc_min = table.m_PcThshNprocMin[k];
    if (debug) {
      log_.Write(Format("  - Config[%02d] rid = '%d', pname - '%s', alias - '%s', pcount = '%d-%d', retry = '%d'", i,
                        s.id, s.proc_args.c_str(), s.name.c_str(), s.thsh_nproc_min, s.thsh_nproc,
                        s.thsh_nproc_count));
    }
  }
}

void CProcessPoller::PollProcMon(bool debug) {
  for (ProcMonSlot& s : procmon_) {
    s.present = false;
    s.cur_ids.clear();
  }
  // First pass: presence only. A FLAG 0 rule with a negative id, or a rule with an unknown FLAG,
  // is never present.
  for (int i = 0; i < m_ProcMonCount; ++i) {
    ProcMonSlot& s = procmon_[static_cast<std::size_t>(i)];
    if (s.FLAG == 0) {
      s.present = s.PROC_ID >= 0 && FindPid(static_cast<std::uint32_t>(s.PROC_ID)) >= 0;
    } else if (s.FLAG == 1 || s.FLAG == 2) {
      auto it = by_name_.find(s.PROC_NAME);
      if (it != by_name_.end() && !it->second.empty()) {
        s.present = true;
        if (s.FLAG == 2) {
          for (int pos : it->second) s.cur_ids.push_back(procs_[static_cast<std::size_t>(pos)].pid);
          std::sort(s.cur_ids.begin(), s.cur_ids.end());
        }
      }
    }
  }
  for (int i = 0; i < m_ProcMonCount; ++i) {
    ProcMonSlot& s = procmon_[static_cast<std::size_t>(i)];
    if (!s.present) {
      // The first absence raises the alarm at once, and then every tenth poll: miss runs 1, 2 … 10
      // over pending polls and is reset to 1 on each alarm.
      if (s.miss == 0 || s.miss == 10) {
        s.state = AlarmState::kFault;
        s.miss = 1;
      } else {
        s.state = AlarmState::kPending;
        s.miss += 1;
      }
      // Clearing the id set means a set rule that comes back is compared against nothing.
      s.prev_ids.clear();
    } else {
      // A comeback takes precedence over an id-set change on the same poll.
      if (s.state == AlarmState::kPending || s.state == AlarmState::kFault) {
        s.state = AlarmState::kRecovered;
        s.miss = 0;
      } else if (s.FLAG == 2 && s.cur_ids != s.prev_ids) {
        s.state = AlarmState::kIdsChanged;
        s.changed = ChangedText(s.PROC_NAME, s.prev_ids, s.cur_ids);
      } else {
        s.state = AlarmState::kNormal;
      }
      s.prev_ids = s.cur_ids;
    }
    if (debug && s.state > AlarmState::kPending) {
      std::string detail =
          s.state == AlarmState::kIdsChanged ? Format("%s%s", s.polled == 0 ? "FIRST, " : "", s.changed.c_str())
                       : Format("pid = '%d', pname - '%s', cnt = %d", s.PROC_ID, s.PROC_NAME.c_str(), s.miss);
      log_.Write(Format("  - Status[%02d:%d] '%s', %s", i, s.FLAG, ProcMonStateWord(s.state), detail.c_str()));
    }
  }
}

void CProcessPoller::PollProcCnt(bool debug) {
  for (ProcCntSlot& s : proccnt_) s.count = 0;
  for (int i = 0; i < m_ProcCntCount; ++i) {
    ProcCntSlot& s = proccnt_[static_cast<std::size_t>(i)];
    auto it = by_name_.find(s.proc_args);
    s.count = it == by_name_.end() ? 0.0 : static_cast<double>(it->second.size());
    // Widened to 64 bits so that g + 9 and g - 1 cannot overflow.
    const std::int64_t g = s.thsh_nproc_count;
    if (s.count > s.thsh_nproc || s.count < s.thsh_nproc_min) {
      // Example with g = 3: out-of-range polls 1 and 2 are pending (retry 1, 2), poll 3 alarms
      // (retry back to 3), polls 4–12 are pending (retry 4–12) and poll 13 alarms again, so the
      // alarm repeats every ten polls.
      if (s.retry == g - 1 || s.retry == g + 9) {
        s.state = AlarmState::kFault;
        s.retry = s.thsh_nproc_count;
      } else {
        s.state = AlarmState::kPending;
        if (s.retry < INT32_MAX) s.retry += 1;
      }
    } else if (s.state == AlarmState::kFault || s.state == AlarmState::kPending) {
      s.state = AlarmState::kRecovered;
      s.retry = 0;
    } else {
      s.state = AlarmState::kNormal;
    }
    if (debug && s.state > AlarmState::kPending) {
      log_.Write(Format("  - Status[%02d] '%s', cnt = '%.0f / (%d-%d)'", i, ProcCntStateWord(s.state), s.count,
                        s.thsh_nproc_min, s.thsh_nproc));
    }
  }
}

void CProcessPoller::UpdateData(CAgentConf* conf) {
  // The real-time instance and a call without a record do nothing.
  if (realtime_ || !conf) return;
  conf_ = conf;
  const bool debug = conf->IsDebugMode() != 0;
  // One walk serves both passes; it is taken when the first pass needs it.
  enum { kNotWalked, kWalked, kWalkFailed } walk = kNotWalked;
  // The walk is taken only when a rule pass needs it, and its failure is remembered so the second
  // pass does not try again. With realtime 0, the walk keeps the times when the snapshot carries
  // them.
  auto walk_once = [&] {
    if (walk == kNotWalked) walk = Walk(false) ? kWalked : kWalkFailed;
    return walk == kWalked;
  };

  // Watched processes. The modify flag is cleared before the table is
  // copied, so a raise during the copy is seen at the next poll.
  const int prev_count = m_ProcMonCount;
  const int pm_modify = conf->IsProcMonModified();
  int count = m_ProcMonCount;
  ProcMonTable pm_table;
  if (pm_modify) {
    conf->SetProcMonModified(0);
    pm_table = conf->GetProcMonTable();
    // The count from the record is clamped to the slot array, which keeps Reload and the passes
    // inside procmon_.
    count = std::clamp<int>(pm_table.count, 0, kSlots);
  }
  if (debug) log_.Write(Format("CProcessPoller::UpdateData(Proc), cnt = %d, modify = %d", count, pm_modify));
  m_PrevProcMonCount = prev_count;
  if (pm_modify) ReloadProcMon(pm_table, count, prev_count, debug);
  m_ProcMonCount = count;
  if (m_ProcMonCount > 0) {
    if (walk_once()) {
      PollProcMon(debug);
    } else {
      log_.Write("CProcessPoller::UpdateData(Proc) - process snapshot fail!");
    }
    // Stamps are sent even when the snapshot failed, as long as the record asks for them.
    if (conf->m_CheckupProc.load() != 0) {
      std::vector<unsigned> ids;
      for (int i = 0; i < m_ProcMonCount; ++i) ids.push_back(static_cast<unsigned>(procmon_[static_cast<std::size_t>(i)].ID));
      std::string list = JoinIds(ids);
      // A result below 1 means the manager could not be reached.
      if (DB_checkup_procmon(list) < 1) {
        log_.Write(Format("CProcessPoller::DB_checkup_procmon(ids = %s) fail!", list.c_str()));
      } else if (debug) {
        log_.Write(Format("CProcessPoller::UpdateData(procmon) - update checkuptime = %s", list.c_str()));
      }
    }
  }

  // Process counts.
  const int pc_modify = conf->IsProcCntModified();
  int pc_count = m_ProcCntCount;
  ProcCntTable pc_table;
  if (pc_modify) {
    conf->SetProcCntModified(0);
    pc_table = conf->GetProcCntTable();
    pc_count = std::clamp<int>(pc_table.count, 0, kSlots);
  }
  if (debug) log_.Write(Format("CProcessPoller::UpdateData(Pcnt), cnt = %d, modify = %d", pc_count, pc_modify));
  if (pc_modify) ReloadProcCnt(pc_table, pc_count, debug);
  m_ProcCntCount = pc_count;
  if (m_ProcCntCount > 0) {
    if (walk_once()) {
      PollProcCnt(debug);
    } else {
      log_.Write("CProcessPoller::UpdateData(Pcnt) - process snapshot fail!");
    }
    if (conf->m_CheckupProc.load() != 0) {
      std::vector<unsigned> ids;
      for (int i = 0; i < m_ProcCntCount; ++i) ids.push_back(static_cast<unsigned>(proccnt_[static_cast<std::size_t>(i)].id));
      std::string list = JoinIds(ids);
      if (DB_checkup_proccnt(list) < 1) {
        log_.Write(Format("CProcessPoller::DB_checkup_proccnt(ids = %s) fail!", list.c_str()));
      } else if (debug) {
        log_.Write(Format("CProcessPoller::UpdateData(proccnt) - update checkuptime = %s", list.c_str()));
      }
    }
  }
}

}  // namespace orv
