#include "agent/monitors/event_poller.h"

#include <algorithm>

#include "agent/core/manager_link.h"
#include "common/line.h"

namespace orv {

namespace {

constexpr std::size_t kMaxKeyPath = 255;
constexpr std::size_t kMaxMessageFile = 128;
constexpr std::size_t kMaxInserts = 99;  // %1 to %99

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool TypeMatches(std::int32_t rule_type, std::uint16_t record_type) {
  return (rule_type == 1 && record_type == platform::kEventError) ||
         (rule_type == 2 && record_type == platform::kEventWarning) || rule_type == 5;
}

std::string UnknownEvent(const std::string& source, const char* what) {
  return "[" + source + "] UNKNOWN EVENT - " + what;
}

// Cuts a text to at most max bytes without leaving half of an escaped "\'".
std::string Capped(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  const bool split_escape = text[max - 1] == '\\' && text[max] == '\'';
  text.resize(split_escape ? max - 1 : max);
  return text;
}

}  // namespace

CEventPoller::CEventPoller(CAgentConf* conf, const AgentContext& ctx, platform::EventLogSource& source)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), source_(&source), m_WinDir(source.WindowsDirectory()) {
  m_PrevTime = ctx_.clock->Now();
}

std::vector<std::string> CEventPoller::InsertionArgs(const std::vector<std::string>& strings) {
  std::vector<std::string> args = strings;
  if (args.size() < kMaxInserts) args.resize(kMaxInserts);
  return args;
}

std::string CEventPoller::BuildMessage(const std::string& log_name, const platform::EventRecord& record) {
  const std::string& source = record.source;
  const std::string key = "SYSTEM\\CurrentControlSet\\SERVICES\\EventLog\\" + log_name + "\\" + source;
  std::string text;
  std::string value;
  platform::MessageFileResult found = platform::MessageFileResult::kNoKey;
  if (key.size() <= kMaxKeyPath) found = source_->MessageFile(key, kMaxMessageFile, &value);
  if (found == platform::MessageFileResult::kNoKey) {
    text = UnknownEvent(source, "Key error");
  } else if (found != platform::MessageFileResult::kOk || value.size() >= kMaxMessageFile) {
    text = UnknownEvent(source, "DllName error");
  } else {
    std::string path = value.substr(0, value.find(';'));
    static const std::string kRoot = "%SystemRoot%";
    for (std::size_t at = path.find(kRoot); at != std::string::npos; at = path.find(kRoot, at + m_WinDir.size())) {
      path.replace(at, kRoot.size(), m_WinDir);
    }
    std::unique_ptr<platform::MessageModule> module = source_->LoadModule(path);
    std::string formatted;
    if (!module) {
      text = UnknownEvent(source, "Library error");
    } else if (!module->Format(record.event_id, InsertionArgs(record.strings), &formatted)) {
      text = UnknownEvent(source, "Message error");
    } else {
      for (char c : formatted) {
        if (c == '\r' || c == '\n') continue;
        if (c == '\'') text += '\\';
        text += c;
      }
      if (text.empty()) text = UnknownEvent(source, "Message error");
    }
  }
  // '|' or NUL inside a message or a source name would break the alarm line.
  return Sanitize(text);
}

int CEventPoller::DB_checkup_event(const std::string& ids) {
  if (ids.empty()) return 1;
  if (!conf_) return 0;
  const std::string line =
      Format("D001 UPDATE orv_event_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (%s)\n", ids.c_str());
  return SendToManager(*conf_, ctx_, log_, "DB_checkup_event()", {line}) == 0 ? 1 : 0;
}

void CEventPoller::Examine(const char* log_name, const char* tag, const platform::EventRecord& record, bool debug) {
  const std::int32_t event_id = static_cast<std::int32_t>(record.event_id & 0xFFFF);
  const std::string source = Sanitize(record.source);
  bool built = false;
  std::string message;
  for (int i = 0; i < m_RuleCount; ++i) {
    const EventRule& rule = rules_[static_cast<std::size_t>(i)];
    if (!SameNoCase(rule.E_NAME, record.source) || !TypeMatches(rule.E_TYPE, record.event_type)) continue;
    const bool known = std::any_of(found_.begin(), found_.begin() + m_FoundCount,
                                   [&](const EventFound& f) { return f.event_id == event_id; });
    if (!known) {
      // The message depends on the record alone: build it once.
      if (!built) {
        message = BuildMessage(log_name, record);
        built = true;
      }
      std::string text;
      bool commit = false;
      if (!rule.keyword.empty()) {
        const std::string hay = rule.casecomp == 0 ? Lowered(message) : message;
        const std::string needle = rule.casecomp == 0 ? Lowered(rule.keyword) : rule.keyword;
        if (hay.find(needle) != std::string::npos) {
          text = "[" + source + " : " + Sanitize(needle) + "] " + message;
          commit = true;
        }
      } else {
        text = "[" + source + "] " + message;
        commit = true;
      }
      if (commit) {
        auto it = std::find_if(found_.begin(), found_.begin() + m_FoundCount,
                               [&](const EventFound& f) { return f.seq == rule.seq; });
        int count = 0;
        if (it != found_.begin() + m_FoundCount) {
          count = ++it->count;
        } else if (m_FoundCount < static_cast<int>(found_.size())) {
          EventFound& f = found_[static_cast<std::size_t>(m_FoundCount)];
          f = EventFound{rule.seq, event_id, source, Capped(std::move(text), kMaxFoundText), 1};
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
    ctx_.Sleep(1);
  }
}

bool CEventPoller::ReadLog(const char* log_name, const char* tag, std::int64_t end, bool debug) {
  std::unique_ptr<platform::EventLogReader> reader = source_->Open(log_name);
  if (!reader) {
    log_.Write(Format("Error on OpenEventLog(%s)", log_name));
    return false;
  }
  platform::EventRecord record;
  while (reader->Next(&record)) {
    if (record.event_type != platform::kEventError && record.event_type != platform::kEventWarning) continue;
    if (record.time_generated <= m_PrevTime || record.time_generated >= end) continue;
    Examine(log_name, tag, record, debug);
  }
  return true;
}

void CEventPoller::UpdateData(CAgentConf* conf) {
  if (!conf) return;
  conf_ = conf;
  const bool debug = conf->IsDebugMode() != 0;
  m_Modify = conf->IsEventModified();
  EventTable table;
  int count = 0;
  if (m_Modify) {
    // The flag is cleared before the table is copied, so a raise during the
    // copy is seen at the next run.
    conf->SetEventModified(0);
    table = conf->GetEventTable();
    count = table.count;
  } else {
    count = conf->GetEventCount();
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
  }
  m_RuleCount = count;

  if (m_RuleCount <= 0) {
    m_FoundCount = 0;
    return;
  }

  m_CurrTime = ctx_.clock->Now();
  found_.assign(static_cast<std::size_t>(std::min(m_RuleCount, kMaxFound)), EventFound{});
  m_FoundCount = 0;

  if (!ReadLog("system", "Sys", m_CurrTime, debug)) return;
  if (!ReadLog("application", "App", m_CurrTime, debug)) return;
  m_PrevTime = m_CurrTime - 1;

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
