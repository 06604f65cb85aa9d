// CEventPoller: the error and warning records of the "system" and
// "application" event logs, matched against the manager's event rules.
//
// Each complete run (both logs opened and read) examines the records
// written since the previous run, each once: a record cursor per log makes a
// run read only the records that follow the last one it went past. A record
// after the cursor is new by construction and is examined when it is stamped
// before the run's start, however early (a clock set back meanwhile), or
// when the log took it more than kAheadMargin after the run's start (the
// clock was set back since: it has happened).
// Records that a rule's source and type take and that are stamped at or
// after the run's start wait for a later run, by their own two stamps:
//  - stamped less than kAheadMargin after the log took them (the run's own
//    second, a burst): held. The cursor stops at the first of them and every
//    later run reads the log again from there, examining what has come due
//    among the records held, and only those, while any is held; there is no
//    bound on how many wait so, and the poller drops none (a log cleared or
//    wrapped past them takes them away). The records held are known by
//    number, so no other record is ever taken for one of them. A run that
//    starts more than kAheadMargin before the start of the run that held
//    them finds the clock set back and examines them all at once;
//  - stamped farther ahead of their taking (a source whose clock is ahead):
//    the cursor goes past them and a short list keeps their number and
//    stamp; the first run that starts after a stamp reads that record again
//    and examines it once (the records due leave the list before the run
//    reads the log, so they take no place from a new one). A full list
//    (kMaxAhead) drops the farthest stamp and the run logs how many it
//    dropped: these records are the only ones the list's bound can lose.
// The records a run held are those its rules wanted: after a reload, a
// record the log took before is judged only when it was held.
// The cursors, the list and the span advance on every run that can open
// both logs, with or without rules, so rules that arrive later see only
// what happened after them.
//
// When the cursor's record cannot be read (not readable this time, or the
// log wrapped past it) the log is read newest first. While its numbering
// goes on from the cursor (the log still holds the cursor's record
// unchanged, or has wrapped past it), the read ends at the cursor's number
// and judges what it read as a read from the cursor would: the records up
// to the newest the last run read only where that run held them, the later
// ones as new, whatever their stamps. A log the last run found empty holds
// only new records. Without a cursor (the first run) or
// in a log numbered anew (cleared, maybe refilled past the cursor's number)
// the read examines the records generated after the previous run's start
// and stops at the first record the log took more than kWrittenMargin
// before that start; its cursor is the oldest record it holds, else the
// newest record. The list keeps what it holds of the log: each record is
// checked when read again (number, stamp, event id).
//
// A read of a log that fails (platform::EventLogReader::Failed: not the
// end of the log) before the read is done undoes that log's part of the
// run: none of its records is judged, its cursor, held records and list
// entries (due or no longer wanted ones too) stay as they were, and the run
// logs "Error on ReadEventLog(system)" (or "(application)") when it has
// rules. The other log is read as usual and the span moves on; a later read
// without cursor of the failed log examines the span from the last run that
// read it. So a log is found empty only when a read reached its end and met
// no record, and a read newest first that fails before the cursor's number
// is taken for no wrap. Only the cursor's own record read by a seek may fail
// and the run go on: the log is then read newest first.
//
// Each rule keeps at most one found entry per run: the text of its first
// (newest) match and the number of matches. A record is passed over by a
// rule when an entry of the run already holds the same source and event id.
// Source names and keywords (with casecomp 0) are compared with their
// single-byte letters folded (common/fold_case.h, the context's code page).
// Entry texts are safe to stand in a line: no control character, no '|', at
// most kMaxFoundText bytes, never ending in half of a double-byte character
// (the alarm sender fits them to its line).
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "common/line.h"
#include "platform/event_log.h"

namespace orv {

// One event rule (a row of "orv_event_req").
struct EventRule {
  std::int32_t seq = 0;
  std::int32_t E_TYPE = 0;  // 1 error, 2 warning, 5 both; other values match nothing
  std::string E_NAME;       // the source, compared without regard to case
  std::string keyword;      // empty: none
  std::int32_t casecomp = 0;  // 0: keyword searched without regard to case
};

// One found entry: the matches of one rule in the last run.
struct EventFound {
  std::int32_t seq = 0;       // the rule's seq
  std::int32_t event_id = 0;  // low 16 bits of the first match's event identifier
  std::string source;         // the first match's source
  std::string text;           // "[source] message" or "[source : keyword] message"
  std::int32_t count = 0;     // matches merged into the entry
};

class CEventPoller {
 public:
  static constexpr int kSlots = kMaxEvent;
  static constexpr int kMaxFound = 4096;
  // No line can carry a longer text.
  static constexpr std::size_t kMaxFoundText = kMaxLine;
  // Records stamped kAheadMargin or more after the log took them that wait
  // for their run.
  static constexpr std::size_t kMaxAhead = 64;
  // A record stamped at or after a run's start and less than this after the
  // log took it (its own second, a burst) is held
  // by the cursor, however many there are; one stamped farther ahead of its
  // taking (a source whose clock is ahead) goes to the list.
  static constexpr std::int64_t kAheadMargin = 60;
  // How far before the span's start a read without cursor goes on: the log
  // takes records in order, their stamps need not be.
  static constexpr std::int64_t kWrittenMargin = 60;

  // The span of the first run starts at construction.
  CEventPoller(CAgentConf* conf, const AgentContext& ctx,
               platform::EventLogSource& source = platform::HostEventLog());
  CEventPoller(const CEventPoller&) = delete;
  CEventPoller& operator=(const CEventPoller&) = delete;

  // One run: reloads the rules when the record's event modify flag is set,
  // reads both logs, fills the found entries and sends the check-up stamp
  // when the record's event check-up flag is set.
  void UpdateData(CAgentConf* conf);

  // Found entries of the last run: 0 up to GetFoundCount() - 1.
  int GetFoundCount() const { return m_FoundCount; }
  const EventFound& GetFound(int i) const { return found_[static_cast<std::size_t>(i)]; }
  std::int32_t GetFoundSeq(int i) const { return GetFound(i).seq; }
  std::int32_t GetFoundMatches(int i) const { return GetFound(i).count; }
  const std::string& GetFoundDesc(int i) const { return GetFound(i).text; }

  // "D001 UPDATE orv_event_req ..." for the ids: 1 when sent or when ids is
  // empty, 0 when the manager cannot be reached.
  int DB_checkup_event(const std::string& ids);

  // The rules as last reloaded, and their number.
  int GetRuleCount() const { return m_RuleCount; }
  const std::array<EventRule, kSlots>& Rules() const { return rules_; }
  // Start of the span the next run examines (seconds since 1970).
  std::int64_t GetPrevTime() const { return m_PrevTime; }

  // The readable message of a record of a log ("system" or "application"),
  // or its "UNKNOWN EVENT" text, without the bracketed prefix: line breaks
  // removed, "'" stored as "\'", '|' and other control characters blanked.
  // The modules of the source's list are tried in order until one holds
  // the message.
  std::string BuildMessage(const std::string& log_name, const platform::EventRecord& record);

  // Where a log's next run starts reading: the first record the last run
  // held, else the newest record it read. A run reads forward from it when
  // the log still holds it unchanged.
  struct Cursor {
    bool valid = false;
    std::uint32_t number = 0;
    std::int64_t time = 0;
    std::uint32_t event_id = 0;
    std::string source;
    std::uint32_t last = 0;       // number of the newest record the last run read,
    std::int64_t last_time = 0;   // its stamp
    std::uint32_t last_event_id = 0;  // and its event id
    std::int64_t held_from = 0;   // the start of the last run, which held what it read
                                  // stamped from there on
    bool empty = false;           // not valid: the last run found the log empty
    // The records the last run held, in the log's order: runs of
    // consecutive numbers (first, count), the first run from number on.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held_runs;
    // The cursor's record is held, not judged (and so are the later ones
    // of held_runs).
    bool held() const { return !held_runs.empty(); }
  };
  const Cursor& GetCursor(int log) const { return cursors_[static_cast<std::size_t>(log)]; }

 private:
  // A record a cursor went past that is stamped after its run's start and
  // kAheadMargin or more after the log took it: read again by its number,
  // and examined, by the first run that starts later.
  struct Ahead {
    int log = 0;  // 0 "system", 1 "application"
    std::uint32_t number = 0;
    std::int64_t time = 0;
    std::uint32_t event_id = 0;  // with the stamp, tells the record from one that took its number
    std::uint16_t type = 0;      // its type and source: kept while the rules want them
    std::string source;
  };

  enum class LogRead { kRead, kNotOpened, kFailed };
  // Reads one log into the run's candidates (newest first), its next cursor
  // and the next list of records stamped ahead. Counts the records the full
  // list dropped. due: the records of the list that come due in this run,
  // examined after the log's new ones. kFailed: a read failed before the
  // end; candidates, cursor, list and count are then left as they were.
  LogRead ReadLog(int log, std::int64_t end, bool rules, std::vector<platform::EventRecord>* candidates,
               Cursor* next, std::vector<Ahead>* ahead, std::vector<Ahead> due, int* dropped);
  // The rule's source (compared without regard to case) and type take the
  // record.
  bool Takes(const EventRule& rule, std::uint16_t type, const std::string& source) const;
  // An error or warning record that some rule's source and type take.
  bool Wanted(const platform::EventRecord& record) const;
  std::span<const EventRule> LoadedRules() const {
    return {rules_.data(), static_cast<std::size_t>(m_RuleCount)};
  }
  // The same for the given rules.
  bool WantedBy(std::span<const EventRule> rules, std::uint16_t type, const std::string& source) const;
  // The kept record read again by its number; false when the log no longer
  // holds it.
  bool ReadAgain(const Ahead& kept, platform::EventRecord* out);
  void Examine(const char* log_name, const char* tag, const platform::EventRecord& record, bool debug);

  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  platform::EventLogSource* source_;
  std::string m_WinDir;
  // The double-byte lead bytes of the context's code page for folding
  // case; null when it has none.
  const LeadByteTable* leads_ = nullptr;

  std::array<EventRule, kSlots> rules_{};
  int m_RuleCount = 0;
  int m_Modify = 0;

  std::vector<EventFound> found_;
  int m_FoundCount = 0;

  std::int64_t m_PrevTime = 0;
  std::int64_t m_CurrTime = 0;
  std::array<Cursor, 2> cursors_{};  // "system", "application"
  // Per log, the start of the span a read without cursor examines: the
  // previous time as of the last pass that read the log.
  std::array<std::int64_t, 2> read_from_{};
  std::vector<Ahead> ahead_;         // at most kMaxAhead
};

}  // namespace orv
