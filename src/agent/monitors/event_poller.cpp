#include "agent/monitors/event_poller.h"

#include <algorithm>

#include "agent/core/manager_link.h"
#include "common/fold_case.h"

namespace orv {

namespace {

constexpr std::size_t kMaxKeyPath = 255;

struct LogName {
  const char* name;
  const char* tag;
};
constexpr LogName kLogs[2] = {{"system", "Sys"}, {"application", "App"}};

bool TypeMatches(std::int32_t rule_type, std::uint16_t record_type) {
  return (rule_type == 1 && record_type == platform::kEventError) ||
         (rule_type == 2 && record_type == platform::kEventWarning) || rule_type == 5;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A text safe to stand in a line: '|' and control characters become blanks.
std::string Blanked(std::string text) {
  for (char& c : text) {
    if (c == '|' || IsControl(c)) c = ' ';
  }
  return text;
}

// A formatted message as the entry keeps it: line breaks removed, "'"
// escaped, '|' and other control characters blanked.
std::string Cleaned(const std::string& formatted) {
  std::string text;
  text.reserve(formatted.size());
  for (char c : formatted) {
    if (c == '\r' || c == '\n') continue;
    if (c == '\'') text += '\\';
    text += (c == '|' || IsControl(c)) ? ' ' : c;
  }
  return text;
}

std::string UnknownEvent(const std::string& source, const char* what) {
  return "[" + source + "] UNKNOWN EVENT - " + what;
}

// The modules of an "EventMessageFile" list, in order, blanks around each
// trimmed, empty ones dropped.
std::vector<std::string> ModuleList(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = value.find(';', start);
    std::string item = value.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    const std::size_t first = item.find_first_not_of(" \t");
    if (first != std::string::npos) out.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

// Cuts a text to at most max bytes without leaving half of a double-byte
// character or half of an escaped "\'".
std::string Capped(std::string text, std::size_t max, const LeadByteTable& leads) {
  if (text.size() <= max) return text;
  std::size_t keep = CharBoundary(text, max, leads);
  if (keep > 0 && text[keep - 1] == '\\' && text[keep] == '\'') --keep;
  text.resize(keep);
  return text;
}

// A cursor at the record, holding nothing yet.
CEventPoller::Cursor CursorAt(const platform::EventRecord& r) {
  CEventPoller::Cursor at;
  at.valid = true;
  at.number = r.record_number;
  at.time = r.time_generated;
  at.event_id = r.event_id;
  at.source = r.source;
  return at;
}

void Mark(CEventPoller::Cursor* cursor, const platform::EventRecord& r) { *cursor = CursorAt(r); }

// Adds a record the run holds, numbered after those it held before.
void AddHeld(CEventPoller::Cursor* cursor, std::uint32_t number) {
  auto& runs = cursor->held_runs;
  if (!runs.empty() && runs.back().first + runs.back().second == number) {
    ++runs.back().second;
  } else {
    runs.emplace_back(number, 1);
  }
}

// The log still holds the cursor's record: the same number, stamp, event id
// and source.
bool IsCursorRecord(const CEventPoller::Cursor& at, const platform::EventRecord& r) {
  return r.record_number == at.number && r.time_generated == at.time && r.event_id == at.event_id &&
         r.source == at.source;
}

// The log took the record less than kAheadMargin before its stamp: stamped
// by the host's clock as it was then, whatever that clock has done since.
// Such a record is held until a run starts after its stamp; one stamped
// farther ahead of its taking (a source whose clock is ahead) goes to the
// list. Both stamps come from 32-bit fields: no overflow.
bool StampedAsTaken(const platform::EventRecord& r) {
  return r.time_generated < r.time_written + CEventPoller::kAheadMargin;
}

}  // namespace

CEventPoller::CEventPoller(CAgentConf* conf, const AgentContext& ctx, platform::EventLogSource& source)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), source_(&source), m_WinDir(source.WindowsDirectory()) {
  m_PrevTime = ctx_.clock->Now();
  read_from_ = {m_PrevTime, m_PrevTime};
  leads_ = FoldingLeads(ctx_.lead_bytes);
}

std::string CEventPoller::BuildMessage(const std::string& log_name, const platform::EventRecord& record) {
  const std::string& source = record.source;
  const std::string key = "SYSTEM\\CurrentControlSet\\SERVICES\\EventLog\\" + log_name + "\\" + source;
  std::string value;
  platform::MessageFileResult found = platform::MessageFileResult::kNoKey;
  if (key.size() <= kMaxKeyPath) found = source_->MessageFile(key, &value);
  if (found == platform::MessageFileResult::kNoKey) return Blanked(UnknownEvent(source, "Key error"));
  if (found != platform::MessageFileResult::kOk) return Blanked(UnknownEvent(source, "DllName error"));

  static const std::string kRoot = "%SystemRoot%";
  bool loaded = false;
  for (std::string path : ModuleList(value)) {
    for (std::size_t at = path.find(kRoot); at != std::string::npos; at = path.find(kRoot, at + m_WinDir.size())) {
      path.replace(at, kRoot.size(), m_WinDir);
    }
    std::unique_ptr<platform::MessageModule> module = source_->LoadModule(source_->ExpandEnvironment(path));
    if (!module) continue;
    loaded = true;
    std::string raw;
    if (!module->Text(record.event_id, &raw)) continue;
    std::string text = Cleaned(platform::SubstituteInserts(raw, record.strings));
    if (!text.empty()) return text;
  }
  return Blanked(UnknownEvent(source, loaded ? "Message error" : "Library error"));
}

int CEventPoller::DB_checkup_event(const std::string& ids) {
  return SendCheckupStamp(conf_, ctx_, log_, "DB_checkup_event()", "orv_event_req", "seq", ids);
}

void CEventPoller::Examine(const char* log_name, const char* tag, const platform::EventRecord& record, bool debug) {
  const std::int32_t event_id = static_cast<std::int32_t>(record.event_id & 0xFFFF);
  const std::string source = Blanked(record.source);
  bool built = false;
  std::string message;
  for (int i = 0; i < m_RuleCount; ++i) {
    const EventRule& rule = rules_[static_cast<std::size_t>(i)];
    if (!Takes(rule, record.event_type, record.source)) continue;
    // One source's event id is reported once per run; another source's
    // event of the same id is an event of its own.
    const bool known = std::any_of(found_.begin(), found_.begin() + m_FoundCount, [&](const EventFound& f) {
      return f.event_id == event_id && SameFolded(f.source, source, leads_);
    });
    if (known) continue;
    // The message depends on the record alone: build it once.
    if (!built) {
      message = BuildMessage(log_name, record);
      built = true;
    }
    std::string text;
    if (!rule.keyword.empty()) {
      const std::string hay = rule.casecomp == 0 ? Folded(message, leads_) : message;
      const std::string needle = rule.casecomp == 0 ? Folded(rule.keyword, leads_) : rule.keyword;
      // Only where it starts on a character boundary: never across two
      // double-byte characters.
      if (FindAtCharStart(hay, needle, leads_) == std::string::npos) continue;
      text = "[" + source + " : " + Blanked(needle) + "] " + message;
    } else {
      text = "[" + source + "] " + message;
    }
    auto it = std::find_if(found_.begin(), found_.begin() + m_FoundCount,
                           [&](const EventFound& f) { return f.seq == rule.seq; });
    int count = 0;
    if (it != found_.begin() + m_FoundCount) {
      count = ++it->count;
    } else if (m_FoundCount < static_cast<int>(found_.size())) {
      EventFound& f = found_[static_cast<std::size_t>(m_FoundCount)];
      f = EventFound{rule.seq, event_id, source, Capped(std::move(text), kMaxFoundText, ctx_.lead_bytes), 1};
      ++m_FoundCount;
      count = 1;
    }
    if (debug && count > 0) {
      if (!rule.keyword.empty()) {
        log_.Write(Format("  - Found[%02d] %s, event = '%s', keyword = '%s', count = %d", m_FoundCount, tag,
                          rule.E_NAME.c_str(), rule.keyword.c_str(), count));
      } else {
        log_.Write(Format("  - Found[%02d] %s, event = '%s', no keyword, count = %d", m_FoundCount, tag,
                          rule.E_NAME.c_str(), count));
      }
    }
  }
}

bool CEventPoller::Takes(const EventRule& rule, std::uint16_t type, const std::string& source) const {
  return SameFolded(rule.E_NAME, source, leads_) && TypeMatches(rule.E_TYPE, type);
}

bool CEventPoller::Wanted(const platform::EventRecord& record) const {
  return WantedBy(LoadedRules(), record.event_type, record.source);
}

bool CEventPoller::WantedBy(std::span<const EventRule> rules, std::uint16_t type, const std::string& source) const {
  if (type != platform::kEventError && type != platform::kEventWarning) return false;
  return std::any_of(rules.begin(), rules.end(), [&](const EventRule& rule) { return Takes(rule, type, source); });
}

bool CEventPoller::ReadAgain(const Ahead& kept, platform::EventRecord* out) {
  std::unique_ptr<platform::EventLogReader> reader = source_->Open(kLogs[kept.log].name);
  if (!reader) return false;
  reader->SeekForward(kept.number);
  return reader->Next(out) && out->record_number == kept.number && out->time_generated == kept.time &&
         out->event_id == kept.event_id;
}

CEventPoller::LogRead CEventPoller::ReadLog(int log, std::int64_t end, bool rules,
                                            std::vector<platform::EventRecord>* candidates, Cursor* next,
                                            std::vector<Ahead>* ahead, std::vector<Ahead> due, int* dropped) {
  const char* name = kLogs[log].name;
  candidates->clear();
  std::unique_ptr<platform::EventLogReader> reader = source_->Open(name);
  const Cursor& at = cursors_[static_cast<std::size_t>(log)];
  platform::EventRecord r;
  bool forward = false;
  if (reader && at.valid) {
    // The cursor's record, unchanged, proves that the log still runs on
    // from it; otherwise (cleared, wrapped past it, or not readable this
    // time) the log is read newest first.
    reader->SeekForward(at.number);
    forward = reader->Next(&r) && IsCursorRecord(at, r);
    if (!forward) reader = source_->Open(name);
  }
  if (!reader) {
    // Without rules a log that cannot be opened concerns no rule.
    if (rules) log_.Write(Format("Error on OpenEventLog(%s)", name));
    return LogRead::kNotOpened;
  }
  // A read that fails is no end of the log: what follows it is unknown.
  // The read is then undone whole (see UpdateData), so what it gives the
  // list is given back too.
  bool failed = false;
  auto more_records = [&](platform::EventRecord* x) {
    if (reader->Next(x)) return true;
    failed = failed || reader->Failed();
    return false;
  };
  const std::vector<Ahead> list_before = *ahead;
  const int dropped_before = *dropped;

  // Record numbers count up from the cursor's, modulo 2^32: a distance of
  // half the range or more lies below it.
  constexpr std::uint32_t kBelow = 0x80000000u;
  // The last run read the cursor's record and the read_before records
  // that follow it.
  const std::uint32_t read_before = at.last - at.number;
  // A read newest first, while the log's numbering goes on from the cursor,
  // ends at the cursor's number: the records down to it, newest first, are
  // those a read forward from the cursor gives. The numbering goes on when
  // the log still holds the cursor's record unchanged, or has wrapped past
  // it; it started again (the log was cleared, and maybe refilled past the
  // cursor's number) when the newest record lies below the newest the last
  // run read, when another record holds the number of that newest one or
  // the cursor's number, or when the log holds numbers below the cursor's
  // but not it.
  std::vector<platform::EventRecord> since;
  bool continuing = forward;
  // A log the last run found empty holds only records taken since: all of
  // them are new, whatever their stamps.
  const bool all_new = !at.valid && at.empty;
  if (all_new) {
    while (more_records(&r)) since.push_back(r);
    continuing = true;
  } else if (!forward && at.valid) {
    bool decided = false;
    while (more_records(&r)) {
      const std::uint32_t d = r.record_number - at.number;
      const bool newest_below = since.empty() && (d >= kBelow || d < read_before);
      // Another record under the number of the newest the last run read.
      const bool last_replaced =
          d == read_before && (r.time_generated != at.last_time || r.event_id != at.last_event_id);
      const bool cursor = d == 0;
      since.push_back(r);
      if (newest_below || last_replaced || cursor || d >= kBelow) {
        continuing = !newest_below && !last_replaced && cursor && IsCursorRecord(at, r);
        decided = true;
        break;
      }
    }
    // The end of the log above the cursor's number: wrapped past it, or
    // cleared when it holds nothing.
    if (!decided) continuing = !since.empty();
  }

  auto listed = [&](const platform::EventRecord& x) {
    auto is = [&](const Ahead& k) {
      return k.log == log && k.number == x.record_number && k.time == x.time_generated && k.event_id == x.event_id;
    };
    return std::any_of(ahead->begin(), ahead->end(), is) || std::any_of(due.begin(), due.end(), is);
  };
  // A record stamped kAheadMargin or more after the log took it (a source
  // whose clock is ahead) waits in the list for the run whose span reaches
  // its stamp. A full list gives up the farthest.
  auto keep = [&](const platform::EventRecord& x) {
    const Ahead kept{log, x.record_number, x.time_generated, x.event_id, x.event_type, x.source};
    if (ahead->size() < kMaxAhead) {
      ahead->push_back(kept);
      return;
    }
    auto farthest = std::max_element(ahead->begin(), ahead->end(),
                                      [](const Ahead& p, const Ahead& q) { return p.time < q.time; });
    if (kept.time < farthest->time) *farthest = kept;
    ++*dropped;
  };
  // A run that starts more than kAheadMargin before the start of the last
  // run, which held records, finds the clock set back: what the log took
  // before the step has happened, and the records held then are judged in
  // this run, not when the clock catches up with their stamps.
  const bool stepped_back = continuing && at.held() && end < at.held_from - kAheadMargin;
  // A wanted record that no run has judged: examined now when stamped
  // before the run's start, or when the log took it more than kAheadMargin
  // after the run's start (the clock was set back since: it has happened);
  // else held when stamped as the log took it (the run's own second, a
  // burst), however many such records there are; else kept in the list.
  // True when held.
  auto judge = [&](platform::EventRecord& x) {
    const bool as_taken = StampedAsTaken(x);
    if (x.time_generated < end || (as_taken && x.time_written > end + kAheadMargin)) {
      candidates->push_back(std::move(x));
    } else if (as_taken) {
      return true;
    } else {
      keep(x);
    }
    return false;
  };
  // The next cursor is the first record this read holds: the next run reads
  // the log again from it. Without one it is the newest record.
  bool held = false;
  platform::EventRecord newest;  // number, stamp and event id of the newest record read
  auto note_newest = [&newest](const platform::EventRecord& x) {
    newest.record_number = x.record_number;
    newest.time_generated = x.time_generated;
    newest.event_id = x.event_id;
  };
  if (continuing) {
    // In the log's order from the cursor. The last run judged every record
    // it read but those it held (at.held_runs): only those are judged again,
    // while the rules still want them: at once after a clock set back, else
    // as new ones are. Records numbered after the last run's newest are new,
    // whatever their stamps.
    std::size_t run = 0;  // the first of at.held_runs not wholly before the record
    auto was_held = [&](std::uint32_t number) {
      const std::uint32_t d = number - at.number;
      const auto& runs = at.held_runs;
      while (run < runs.size() && runs[run].first - at.number + runs[run].second <= d) ++run;
      return run < runs.size() && number - runs[run].first < runs[run].second;
    };
    auto take = [&](platform::EventRecord& x) {
      if (!held) Mark(next, x);
      note_newest(x);
      if (!Wanted(x) || listed(x)) return;
      if (!all_new && x.record_number - at.number <= read_before) {
        if (!was_held(x.record_number)) return;
        if (stepped_back) {
          candidates->push_back(std::move(x));
          return;
        }
      }
      if (judge(x)) {
        held = true;
        AddHeld(next, x.record_number);
      }
    };
    if (forward) {
      do {
        take(r);
      } while (more_records(&r));
    } else {
      for (auto it = since.rbegin(); it != since.rend(); ++it) take(*it);
    }
    // Matches are taken newest first.
    std::reverse(candidates->begin(), candidates->end());
  } else {
    // The first run, or a log numbered anew: newest first, down to the
    // records the log took well before the span. What the list kept of
    // this log stays: a kept record is checked when it is read again
    // (number, stamp, event id), which rejects one that a clear or a wrap
    // removed; what this read meets of it is passed over.
    next->valid = false;
    Cursor oldest_held;  // the first held in the log's order
    std::vector<std::uint32_t> held_numbers;  // newest first
    const std::int64_t since_time = read_from_[static_cast<std::size_t>(log)];
    const std::int64_t stop = since_time - kWrittenMargin;
    auto visit = [&](platform::EventRecord& x) {
      if (!next->valid) {
        Mark(next, x);
        note_newest(x);
      }
      if (x.time_written < stop) return false;
      if (!Wanted(x) || listed(x)) return true;
      if (x.time_generated < end && x.time_generated <= since_time) return true;
      const Cursor here = CursorAt(x);
      if (judge(x)) {
        oldest_held = here;
        held = true;
        held_numbers.push_back(here.number);
      }
      return true;
    };
    bool more = true;
    for (platform::EventRecord& x : since) {
      if (!(more = visit(x))) break;
    }
    while (more && more_records(&r)) more = visit(r);
    if (held) {
      *next = oldest_held;
      for (auto it = held_numbers.rbegin(); it != held_numbers.rend(); ++it) AddHeld(next, *it);
    }
    next->empty = !next->valid;
  }
  reader.reset();
  if (failed) {
    candidates->clear();
    *next = at;
    *ahead = list_before;
    *dropped = dropped_before;
    return LogRead::kFailed;
  }
  if (next->valid) {
    next->last = newest.record_number;
    next->last_time = newest.time_generated;
    next->last_event_id = newest.event_id;
    next->held_from = end;
  }

  // The kept records now due: examined after the new ones (the log took
  // them earlier).
  std::sort(due.begin(), due.end(), [](const Ahead& p, const Ahead& q) { return p.number > q.number; });
  for (const Ahead& kept : due) {
    if (rules && ReadAgain(kept, &r) && Wanted(r)) candidates->push_back(std::move(r));
  }
  return LogRead::kRead;
}

void CEventPoller::UpdateData(CAgentConf* conf) {
  if (!conf) return;
  conf_ = conf;
  const bool debug = conf->IsDebugMode() != 0;
  m_Modify = conf->IsEventModified();
  // The rule count and the slots of a run come from one reload: the count
  // the record holds between reloads may belong to a table not yet flagged.
  int count = m_RuleCount;
  EventTable table;
  if (m_Modify) {
    // The flag is cleared before the table is copied, so a raise during the
    // copy is seen at the next run.
    conf->SetEventModified(0);
    table = conf->GetEventTable();
    count = table.count;
  }
  if (debug) log_.Write(Format("CEventPoller::UpdateData(), cnt = %d, modify = %d", count, m_Modify));
  count = std::clamp(count, 0, kSlots);

  if (m_Modify) {
    for (EventRule& r : rules_) r = EventRule{};
    for (int i = 0; i < count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      EventRule& r = rules_[k];
      r.seq = table.m_EvSeq[k];
      r.E_TYPE = table.m_EvType[k];
      r.E_NAME = table.m_EvName[k];
      r.keyword = table.m_EvKeyword[k];
      r.casecomp = table.m_EvCaseComp[k];
      if (debug) {
        log_.Write(Format("  - Config[%02d] seq = '%d', type = '%d', name = '%s', keyword - '%s', casecomp = '%d'", i,
                          r.seq, r.E_TYPE, r.E_NAME.c_str(), r.keyword.c_str(), r.casecomp));
      }
    }
    m_RuleCount = count;
  }

  m_CurrTime = ctx_.clock->Now();
  found_.assign(static_cast<std::size_t>(std::min(m_RuleCount, kMaxFound)), EventFound{});
  m_FoundCount = 0;
  const bool rules = m_RuleCount > 0;

  // Both cursors, the list of records stamped ahead and the span move only
  // when both logs were read.
  std::array<Cursor, 2> next = cursors_;
  std::vector<Ahead> ahead = ahead_;
  // A record stamped ahead is examined only while every run that reads both
  // logs wants it: one that these rules do not want is given up.
  // The kept records whose stamp the span has now reached leave the list
  // before either log is read, so that they take no place from a record a
  // read keeps; each log's are read again and examined once after its read.
  std::array<std::vector<Ahead>, 2> due;
  std::array<std::vector<Ahead>, 2> removed;  // given up or due: back in the list when the log's read fails
  for (auto it = ahead.begin(); it != ahead.end();) {
    const bool wanted = WantedBy(LoadedRules(), it->type, it->source);
    if (!wanted || it->time < m_CurrTime) {
      const auto log = static_cast<std::size_t>(it->log);
      if (wanted) due[log].push_back(*it);
      removed[log].push_back(*it);
      it = ahead.erase(it);
    } else {
      ++it;
    }
  }
  int dropped = 0;
  std::array<bool, 2> read{};
  std::vector<platform::EventRecord> candidates;
  for (int log = 0; log < 2; ++log) {
    const auto k = static_cast<std::size_t>(log);
    const LogRead got =
        ReadLog(log, m_CurrTime, rules, &candidates, &next[k], &ahead, std::move(due[k]), &dropped);
    if (got == LogRead::kNotOpened) return;
    read[k] = got == LogRead::kRead;
    if (!read[k]) {
      // The log could not be read to its end: this pass read none of it.
      // Its cursor, held records and list entries stay as they were, kept
      // beyond the list's bound if need be (the next reads of a full list
      // drop the farthest), so that a pass that reads it judges every
      // record not yet judged, once.
      ahead.insert(ahead.end(), removed[k].begin(), removed[k].end());
      if (rules) log_.Write(Format("Error on ReadEventLog(%s)", kLogs[log].name));
      continue;
    }
    for (const platform::EventRecord& r : candidates) Examine(kLogs[log].name, kLogs[log].tag, r, debug);
  }
  cursors_ = next;
  ahead_ = std::move(ahead);
  // What this pass held it held by these rules.
  m_PrevTime = m_CurrTime - 1;
  for (std::size_t k = 0; k < 2; ++k) {
    if (read[k]) read_from_[k] = m_PrevTime;
  }
  if (dropped > 0) {
    log_.Write(Format("CEventPoller::UpdateData() - %d record(s) stamped ahead dropped, list full", dropped));
  }
  if (!rules) return;

  if (conf->m_CheckupEvt.load() != 0) {
    std::vector<unsigned> ids;
    for (int i = 0; i < m_RuleCount; ++i) ids.push_back(static_cast<unsigned>(rules_[static_cast<std::size_t>(i)].seq));
    const std::string list = JoinIds(ids);
    if (DB_checkup_event(list) < 1) {
      log_.Write(Format("CEventPoller::DB_checkup_event(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      log_.Write(Format("CEventPoller::UpdateData() - update checkuptime = %s", list.c_str()));
    }
  }
}

}  // namespace orv
