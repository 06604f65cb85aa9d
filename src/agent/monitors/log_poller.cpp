#include "agent/monitors/log_poller.h"

#include <algorithm>

#include "agent/core/manager_link.h"
#include "common/line.h"

namespace orv {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

unsigned long long Ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

CLogPoller::CLogPoller(CAgentConf* conf, const AgentContext& ctx, platform::FileOpener& files)
    : m_pConf(conf), m_Ctx(ctx), m_Log(ctx.MakeLog()), files_(&files) {
  found_.reserve(16);
}

std::string CLogPoller::CurrentName(const std::string& path) {
  return BuildDatedName(path, m_Ctx.clock->LocalTime(m_Ctx.clock->Now()));
}

void CLogPoller::scanLogFile(CAgentConf* conf) {
  m_pConf = conf;
  const int count = conf->GetLogMonCount();
  m_Count = std::clamp(count, 0, kSlots);
  found_.clear();
  const bool debug = conf->IsDebugMode() != 0;
  if (debug) {
    m_Log.Write(Format("CLogPoller::UpdateData(Proc), cnt = %d, modify = %d", count, conf->IsLogMonModified()));
  }
  if (conf->IsLogMonModified() != 0) {
    // Cleared before the copy, so that a change made while the table is
    // copied raises the flag again for the next run.
    conf->SetLogMonModified(0);
    table_ = conf->GetLogMonTable();
    m_Count = std::clamp(table_.count, 0, kSlots);
    Reload(debug);
  }

  m_FilerrSeq = 0;
  m_FilerrNames.clear();
  if (m_Count <= 0) return;

  std::vector<unsigned> ids;
  int start = 0;
  for (int i = 0; i < m_Count; ++i) {
    LogRuleSlot& rule = slots_[static_cast<std::size_t>(i)];
    // The last rule always ends its group, whatever its mark says, so that
    // no rule is left unread.
    if (rule.same == 1 && i + 1 < m_Count) {
      if (rule.maynot == 1) slots_[static_cast<std::size_t>(start)].maynot = 1;
      continue;
    }
    scanFile(start, i, &ids);
    start = i + 1;
    m_Ctx.Sleep(1);
  }

  if (conf->m_CheckupLog.load() != 0) {
    std::string list = JoinIds(ids);
    if (DB_checkup_logmon(list) < 1) {
      m_Log.Write(Format("CLogPoller::DB_checkup_logmon(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      m_Log.Write(Format("CLogPoller::scanLogFile() - update checkuptime = %s", list.c_str()));
    }
  }
}

void CLogPoller::Reload(bool debug) {
  for (int i = 0; i < m_Count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    LogRuleSlot& rule = slots_[k];
    rule.seq = table_.m_LmSeq[k];
    rule.full_file_path = table_.m_LmPath[k];
    rule.is_down_a = table_.m_LmIsDownA[k];
    rule.casecomp = table_.m_LmCaseComp[k];
    rule.same = table_.m_LmSameFile[k];
    rule.maynot = table_.m_LmMayNot[k];
    rule.keyword_text = table_.m_LmKeyword[k];
    rule.except_text = table_.m_LmExcept[k];
    rule.matcher = LineMatcher(SplitWordList(rule.keyword_text), SplitWordList(rule.except_text), rule.casecomp);
    rule.m_MgmLogCurrName = CurrentName(rule.full_file_path);

    rule.offset = 0;
    rule.head.clear();
    rule.offset_name = rule.m_MgmLogCurrName;
    std::unique_ptr<platform::ReadableFile> file;
    rule.offset = OpenForOffset(rule.m_MgmLogCurrName, &file);
    if (file && rule.is_down_a != 0) {
      ReadHeadBytes(*file, std::min<std::uint64_t>(rule.offset, kHeadBytes), &rule.head);
    }

    if (debug) {
      m_Log.Write(Format("  - Config[%02d] seq = '%d', fileName = '%s'%s%s, tail = '%d', keyword - '%s', except - "
                         "'%s', casecomp = '%d'",
                         i, rule.seq, rule.full_file_path.c_str(), rule.same == 1 ? "(Same)" : "",
                         rule.maynot == 1 ? "(MayNot)" : "", rule.is_down_a, rule.keyword_text.c_str(),
                         rule.except_text.c_str(), rule.casecomp));
    }
  }
}

std::uint64_t CLogPoller::OpenForOffset(const std::string& fileName, std::unique_ptr<platform::ReadableFile>* keep) {
  std::unique_ptr<platform::ReadableFile> file = files_->OpenForReading(fileName);
  if (!file) {
    m_Log.Write(Format("Can't open, CLogPoller::resetOffset(fileName = '%s')", fileName.c_str()));
    return 0;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size)) {
    m_Log.Write(Format("Can't get fileInfo, CLogPoller::resetOffset(fileName = '%s')", fileName.c_str()));
    return 0;
  }
  if (keep) *keep = std::move(file);
  return size;
}

std::uint64_t CLogPoller::resetOffset(const std::string& fileName) { return OpenForOffset(fileName, nullptr); }

int CLogPoller::DB_checkup_logmon(const std::string& ids) {
  if (ids.empty()) return 1;
  std::string line =
      Format("D001 UPDATE orv_logmon_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (%s)\n", ids.c_str());
  return SendToManager(*m_pConf, m_Ctx, m_Log, "DB_checkup_logmon()", {line}) == 0 ? 1 : 0;
}

bool CLogPoller::ReadHeadBytes(platform::ReadableFile& file, std::uint64_t n, std::string* out) {
  out->clear();
  if (n == 0) return true;
  if (!file.Seek(0)) return false;
  out->resize(static_cast<std::size_t>(n));
  std::size_t got = 0;
  while (got < out->size()) {
    std::int64_t r = file.Read(out->data() + got, out->size() - got);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < out->size()) {
    out->clear();
    return false;
  }
  return true;
}

void CLogPoller::AppendIds(int first, int last, std::vector<unsigned>* ids) const {
  for (int r = first; r <= last; ++r) ids->push_back(static_cast<unsigned>(slots_[static_cast<std::size_t>(r)].seq));
}

void CLogPoller::scanFile(int first, int last, std::vector<unsigned>* ids) {
  const bool debug = m_pConf->IsDebugMode() != 0;
  const bool checkup = m_pConf->m_CheckupLog.load() != 0;
  LogRuleSlot& lead = slots_[static_cast<std::size_t>(first)];
  const std::int64_t now = m_Ctx.clock->Now();
  const std::tm local = m_Ctx.clock->LocalTime(now);
  lead.m_MgmLogCurrName = BuildDatedName(lead.full_file_path, local);
  const std::string& name = lead.m_MgmLogCurrName;
  // Every rule of the group reads this file: its lines are reported under
  // this name.
  for (int r = first + 1; r <= last; ++r) slots_[static_cast<std::size_t>(r)].m_MgmLogCurrName = name;
  const bool dated = name != lead.full_file_path;
  if (debug) {
    m_Log.Write(Format("CLogPoller::scanFile[%02d~%02d] = '%s'%s, var_file = %d", first, last, name.c_str(),
                       lead.maynot == 1 ? " (MayNot)" : "", dated ? 1 : 0));
  }

  std::unique_ptr<platform::ReadableFile> file = files_->OpenForReading(name);
  if (!file) {
    if (lead.maynot != 1) {
      if (debug) m_Log.Write(Format("Can't open, m_MgmLogCurrName[%d]='%s'", first, name.c_str()));
      if (checkup) {
        // A date-built name may not exist yet in the first five minutes of
        // an hour (local time, so that zones with half-hour offsets behave
        // alike).
        if (dated && local.tm_min * 60 + local.tm_sec < 300) {
          m_Log.Write(Format("Can't open, Not Alarm='%s' (within 5min)", name.c_str()));
        } else {
          m_Log.Write(Format("Can't open, Alarm='%s'", name.c_str()));
          if (m_FilerrSeq == 0) m_FilerrSeq = lead.seq;
          if (!m_FilerrNames.empty()) m_FilerrNames += ", ";
          m_FilerrNames += Sanitize(name);
        }
      }
    }
    if (checkup) AppendIds(first, last, ids);
    return;
  }

  std::uint64_t size = 0;
  if (!file->Size(&size)) return;

  // The bookmark belongs to one file: another file behind the name (a
  // date-built name that moved on) is new and read from its start.
  if (lead.offset_name != name) {
    lead.offset_name = name;
    lead.offset = 0;
    lead.head.clear();
  }
  if (size == 0) {
    // Emptied: whatever is written next starts at byte 0.
    lead.offset = 0;
    lead.head.clear();
  } else {
    const bool tail = lead.is_down_a != 0;
    if (tail && !lead.head.empty() && size >= lead.head.size()) {
      std::string now_head;
      if (ReadHeadBytes(*file, lead.head.size(), &now_head) && now_head != lead.head) {
        lead.offset = 0;  // replaced by another file
        lead.head.clear();
      }
    }
    if (size != lead.offset) {
      if (lead.offset > size) {
        lead.offset = 0;
        lead.head.clear();
      }
      if (tail) {
        ReadTail(*file, first, last, size, debug);
      } else {
        ReadHead(*file, first, last, size, debug);
      }
    }
    const std::uint64_t want = tail ? std::min<std::uint64_t>(lead.offset, kHeadBytes) : 0;
    if (lead.head.size() != want) ReadHeadBytes(*file, want, &lead.head);
  }
  file.reset();
  if (checkup) AppendIds(first, last, ids);
}

bool CLogPoller::Pump(platform::ReadableFile& file, std::uint64_t limit, LineSplitter& splitter,
                      const LineSplitter::Sink& sink) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kReadChunk)));
  std::uint64_t left = limit;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::int64_t got = file.Read(buffer.data(), want);
    if (got < 0) return false;
    if (got == 0) break;
    splitter.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), sink);
    left -= static_cast<std::uint64_t>(got);
  }
  return true;
}

void CLogPoller::ReadTail(platform::ReadableFile& file, int first, int last, std::uint64_t size, bool debug) {
  LogRuleSlot& lead = slots_[static_cast<std::size_t>(first)];
  if (!file.Seek(lead.offset)) {
    m_Log.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), scanning whole file",
                       lead.m_MgmLogCurrName.c_str(), Ull(size), Ull(lead.offset)));
    lead.offset = 0;
    lead.head.clear();
    if (!file.Seek(0)) {
      m_Log.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), stop scanning",
                         lead.m_MgmLogCurrName.c_str(), Ull(size), Ull(lead.offset)));
      return;
    }
  }
  // At most the read limit per run; the rest waits for the next run. A last
  // line without its line feed is not consumed: it is read again, whole,
  // once its writer has finished it.
  const std::uint64_t limit = std::min(size - lead.offset, read_limit_);
  LineSplitter splitter;
  Pump(file, limit, splitter, [&](std::string_view text, std::size_t consumed) {
    lead.offset += consumed;
    TestLine(text, first, last, debug);
  });
}

void CLogPoller::ReadHead(platform::ReadableFile& file, int first, int last, std::uint64_t size, bool debug) {
  LogRuleSlot& lead = slots_[static_cast<std::size_t>(first)];
  if (!file.Seek(0)) {
    m_Log.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), stop scanning",
                       lead.m_MgmLogCurrName.c_str(), Ull(size), Ull(lead.offset)));
    return;
  }
  // The file grew by size - offset bytes at its top: read that many bytes
  // (at most the read limit, the newest lines) and test their whole lines.
  const std::uint64_t limit = std::min(size - lead.offset, read_limit_);
  LineSplitter splitter;
  const LineSplitter::Sink sink = [&](std::string_view text, std::size_t) { TestLine(text, first, last, debug); };
  if (Pump(file, limit, splitter, sink) && limit == size) {
    // The window reaches the end of the file: its last line is complete
    // even without a line feed.
    splitter.Flush(sink);
  }
  lead.offset = size;
}

void CLogPoller::TestLine(std::string_view line, int first, int last, bool debug) {
  for (int r = first; r <= last; ++r) {
    const LogRuleSlot& rule = slots_[static_cast<std::size_t>(r)];
    const std::string* keyword = rule.matcher.Match(line);
    if (keyword == nullptr) continue;
    m_MatchedKeyword = *keyword;

    std::string desc;
    desc.reserve(kLogDescLimit);
    desc.append("[").append(rule.m_MgmLogCurrName).append(" : ").append(*keyword).append("] ").append(line);
    if (desc.size() > kLogDescLimit) desc.resize(kLogDescLimit);
    desc = Sanitize(desc);

    auto it = std::find_if(found_.begin(), found_.end(), [&](const LogFoundEntry& e) { return e.seq == rule.seq; });
    if (it != found_.end()) {
      ++it->count;
    } else if (found_.size() < static_cast<std::size_t>(kFoundRoom)) {
      found_.push_back(LogFoundEntry{desc, rule.seq, 1});
      it = found_.end() - 1;
    } else {
      continue;
    }
    if (debug) {
      m_Log.Write(Format("  - Found[%02d] seq = %d, desc = '%s', count = %d", static_cast<int>(it - found_.begin()),
                         it->seq, desc.c_str(), it->count));
    }
  }
}

}  // namespace orv
