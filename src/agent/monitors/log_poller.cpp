#include "agent/monitors/log_poller.h"

#include <algorithm>

#include "agent/core/manager_link.h"
#include "common/line.h"
#include "platform/files.h"

namespace orv {

namespace {

unsigned long long Ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

// The alarm text keeps to one protocol field: '|' and control characters
// (a matched line may hold tabs or escape sequences) become blanks.
void BlankControls(std::string* text) {
  for (char& c : *text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '|' || u < 0x20 || u == 0x7F) c = ' ';
  }
}

}  // namespace

CLogPoller::CLogPoller(CAgentConf* conf, const AgentContext& ctx, platform::FileOpener& files)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), files_(&files) {
  found_.reserve(16);
  SetLeadBytes(ctx_.lead_bytes);
}

void CLogPoller::SetLeadBytes(const LeadByteTable& leads) {
  leads_ = leads;
  fold_leads_ = FoldingLeads(leads_);
}

std::string CLogPoller::CurrentName(const std::string& path) {
  return BuildDatedName(path, ctx_.clock->LocalTime(ctx_.clock->Now()));
}

void CLogPoller::scanLogFile(CAgentConf* conf) {
  conf_ = conf;
  // Logged only: the rules of a run are those of the last reload, count
  // and slots alike, even when a fetch commits a new table meanwhile.
  const int count = conf->GetLogMonCount();
  found_.clear();
  budget_left_ = ctx_.timing.log_pass_budget_bytes;
  // The folders that did not answer are forgotten when the run ends: the
  // next run asks each again, and no open between runs is skipped.
  struct ForgetFolders {
    std::vector<std::string>* folders;
    ~ForgetFolders() { folders->clear(); }
  } forget{&silent_folders_};
  const bool debug = conf->IsDebugMode() != 0;
  if (debug) {
    log_.Write(Format("CLogPoller::UpdateData(Proc), cnt = %d, modify = %d", count, conf->IsLogMonModified()));
  }
  if (conf->IsLogMonModified() != 0) {
    // Cleared before the copy, so that a change made while the table is
    // copied raises the flag again for the next run.
    conf->SetLogMonModified(0);
    table_ = conf->GetLogMonTable();
    const int old_count = m_Count;
    m_Count = std::clamp(table_.count, 0, kSlots);
    Reload(old_count, debug);
  }

  m_FilerrSeq = 0;
  m_FilerrNames.clear();
  if (m_Count <= 0) return;

  std::vector<unsigned> ids;
  for (const auto& [first, last] : Groups(std::span<const LogRuleSlot>(slots_.data(), static_cast<std::size_t>(m_Count)))) {
    for (int r = first; r < last; ++r) {
      if (slots_[static_cast<std::size_t>(r)].maynot == 1) slots_[static_cast<std::size_t>(first)].maynot = 1;
    }
    scanFile(first, last, &ids);
    ctx_.Sleep(1);
  }

  if (conf->m_CheckupLog.load() != 0) {
    std::string list = JoinIds(ids);
    if (DB_checkup_logmon(list) < 1) {
      log_.Write(Format("CLogPoller::DB_checkup_logmon(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      log_.Write(Format("CLogPoller::scanLogFile() - update checkuptime = %s", list.c_str()));
    }
  }
}

std::vector<std::pair<int, int>> CLogPoller::Groups(std::span<const LogRuleSlot> slots) {
  const int count = static_cast<int>(slots.size());
  std::vector<std::pair<int, int>> groups;
  int start = 0;
  for (int i = 0; i < count; ++i) {
    // The last rule always ends its group, whatever its mark says, so that
    // no rule is left unread.
    if (slots[static_cast<std::size_t>(i)].same == 1 && i + 1 < count) continue;
    groups.emplace_back(start, i);
    start = i + 1;
  }
  return groups;
}

namespace {

// What decides which lines a rule reports: a rule equal in all of them
// before and after a reload goes on from where it stood.
bool SameReading(const LogRuleSlot& a, const LogRuleSlot& b) {
  return a.full_file_path == b.full_file_path && a.keyword_text == b.keyword_text &&
         a.except_text == b.except_text && a.casecomp == b.casecomp && a.is_down_a == b.is_down_a;
}

}  // namespace

void CLogPoller::Reload(int old_count, bool debug) {
  // The rules before the reload, to carry on the marks of those unchanged.
  std::vector<LogRuleSlot> old;
  old.reserve(static_cast<std::size_t>(old_count));
  for (int i = 0; i < old_count; ++i) old.push_back(std::move(slots_[static_cast<std::size_t>(i)]));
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
    rule.matcher = LineMatcher(SplitWordList(rule.keyword_text), SplitWordList(rule.except_text), rule.casecomp,
                               fold_leads_);
    rule.m_MgmLogCurrName = CurrentName(rule.full_file_path);

    rule.mark = LogFileMark{};
    rule.mark.name = rule.m_MgmLogCurrName;
    rule.left.clear();
    std::unique_ptr<platform::ReadableFile> file;
    rule.mark.offset = OpenForOffset(rule.m_MgmLogCurrName, &file);
    if (file) {
      rule.mark.has_identity = file->Identity(&rule.mark.identity);
      rule.mark.last_size = rule.mark.offset;
    }

    if (debug) {
      log_.Write(Format("  - Config[%02d] seq = '%d', fileName = '%s'%s%s, tail = '%d', keyword - '%s', except - "
                         "'%s', casecomp = '%d'",
                         i, rule.seq, rule.full_file_path.c_str(), rule.same == 1 ? "(Same)" : "",
                         rule.maynot == 1 ? "(MayNot)" : "", rule.is_down_a, rule.keyword_text.c_str(),
                         rule.except_text.c_str(), rule.casecomp));
    }
  }

  // A group whose every rule reads as one rule of a single former group did
  // goes on from that group's mark (offset, identity, the files its name
  // left), so that nothing written since the last run is lost; any other
  // group starts at the file's end, as a new rule does.
  const std::vector<std::pair<int, int>> before = Groups(old);
  for (const auto& [first, last] : Groups(std::span<const LogRuleSlot>(slots_.data(), static_cast<std::size_t>(m_Count)))) {
    for (const auto& [old_first, old_last] : before) {
      bool all = true;
      for (int r = first; r <= last && all; ++r) {
        bool found = false;
        for (int o = old_first; o <= old_last && !found; ++o) {
          found = SameReading(slots_[static_cast<std::size_t>(r)], old[static_cast<std::size_t>(o)]);
        }
        all = found;
      }
      if (!all) continue;
      LogRuleSlot& lead = slots_[static_cast<std::size_t>(first)];
      lead.mark = old[static_cast<std::size_t>(old_first)].mark;
      lead.left = old[static_cast<std::size_t>(old_first)].left;
      break;
    }
  }
}

std::unique_ptr<platform::ReadableFile> CLogPoller::Open(const std::string& name, platform::FileLookup* answer) {
  std::string folder = platform::FolderKey(name);
  if (std::find(silent_folders_.begin(), silent_folders_.end(), folder) != silent_folders_.end()) {
    *answer = platform::FileLookup::kNoAnswer;
    return nullptr;
  }
  *answer = platform::FileLookup::kFound;
  std::unique_ptr<platform::ReadableFile> file = files_->OpenForReading(name, answer);
  if (!file && *answer == platform::FileLookup::kNoAnswer) silent_folders_.push_back(std::move(folder));
  return file;
}

std::uint64_t CLogPoller::OpenForOffset(const std::string& fileName, std::unique_ptr<platform::ReadableFile>* keep) {
  platform::FileLookup answer;
  std::unique_ptr<platform::ReadableFile> file = Open(fileName, &answer);
  if (!file) {
    log_.Write(Format("Can't open, CLogPoller::resetOffset(fileName = '%s')", fileName.c_str()));
    return 0;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size)) {
    log_.Write(Format("Can't get fileInfo, CLogPoller::resetOffset(fileName = '%s')", fileName.c_str()));
    return 0;
  }
  if (keep) *keep = std::move(file);
  return size;
}

std::uint64_t CLogPoller::resetOffset(const std::string& fileName) { return OpenForOffset(fileName, nullptr); }

int CLogPoller::DB_checkup_logmon(const std::string& ids) {
  return SendCheckupStamp(conf_, ctx_, log_, "DB_checkup_logmon()", "orv_logmon_req", "seq", ids);
}

void CLogPoller::AppendIds(int first, int last, std::vector<unsigned>* ids) const {
  for (int r = first; r <= last; ++r) ids->push_back(static_cast<unsigned>(slots_[static_cast<std::size_t>(r)].seq));
}

char* CLogPoller::ReadBuffer() {
  // Page-aligned: the system copies into an aligned buffer markedly faster.
  if (buffer_.empty()) buffer_.resize(kReadBlock + kPage);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(buffer_.data());
  return buffer_.data() + ((kPage - at % kPage) % kPage);
}

LineScanner CLogPoller::MakeScanner(int first, int last, bool skipping) const {
  std::vector<const LineMatcher*> rules;
  for (int r = first; r <= last; ++r) rules.push_back(&slots_[static_cast<std::size_t>(r)].matcher);
  return LineScanner(std::move(rules), fold_leads_, skipping);
}

void CLogPoller::MoveMark(LogRuleSlot& lead, const std::string& name) {
  auto same_name = [](const std::string& n) { return [&n](const LogFileMark& m) { return m.name == n; }; };
  std::erase_if(lead.left, same_name(lead.mark.name));
  lead.left.push_back(std::move(lead.mark));
  if (lead.left.size() > kLeftFiles) lead.left.erase(lead.left.begin());
  auto back = std::find_if(lead.left.begin(), lead.left.end(), same_name(name));
  if (back != lead.left.end()) {
    lead.mark = std::move(*back);  // checked against the file's identity when opened
    lead.mark.unfinished = false;  // the current file: read at every run anyway
    lead.left.erase(back);
  } else {
    // A new file: read from its start.
    lead.mark = LogFileMark{};
    lead.mark.name = name;
  }
}

ReadEnd CLogPoller::FinishLeftFile(LogFileMark& mark, int first, int last, bool debug) {
  platform::FileLookup answer;
  std::unique_ptr<platform::ReadableFile> file = Open(mark.name, &answer);
  if (!file) {
    // Only a file the system says is not there (or no regular file) has
    // nothing left to read. A refusal that came at once (a writer that holds
    // the file without read sharing, a file deleted while still open) leaves
    // its rest to a later run and holds up nothing; a path that did not
    // answer ends the run's tries.
    switch (answer) {
      case platform::FileLookup::kNotFound:
        return ReadEnd::kAtEnd;
      case platform::FileLookup::kNoAnswer:
        return ReadEnd::kNoAnswer;
      case platform::FileLookup::kFound:
      case platform::FileLookup::kRefused:
        break;
    }
    return ReadEnd::kFailed;
  }
  std::uint64_t size = 0;
  if (!file->Size(&size)) return ReadEnd::kFailed;
  // As for the current file: another file behind the name, or one shorter
  // than the mark, is read from its start; the file read is known by its
  // identity from now on, should the name come back.
  // A file whose identity cannot be read may be another one: it waits.
  platform::FileIdentity id;
  if (!file->Identity(&id)) return ReadEnd::kFailed;
  if (mark.has_identity && id != mark.identity) {
    mark.offset = 0;
    mark.skipping = false;
  }
  mark.identity = id;
  mark.has_identity = true;
  if (size < mark.offset) {
    mark.offset = 0;
    mark.skipping = false;
  }
  if (size == mark.offset) return ReadEnd::kAtEnd;
  // The writer has moved on to the new name: the old file's last line is
  // complete even without its line feed.
  if (slots_[static_cast<std::size_t>(first)].is_down_a != 0) {
    return ReadTail(*file, mark, first, last, size, true, mark.name, debug);
  }
  return ReadHead(*file, mark, first, last, size, mark.name, debug);
}

ReadEnd CLogPoller::FinishUnfinished(int first, int last, bool debug) {
  for (LogFileMark& left : slots_[static_cast<std::size_t>(first)].left) {
    if (!left.unfinished) continue;
    const ReadEnd end = FinishLeftFile(left, first, last, debug);
    if (end == ReadEnd::kBudgetSpent || end == ReadEnd::kNoAnswer) return end;
    left.unfinished = end == ReadEnd::kFailed;
  }
  return ReadEnd::kAtEnd;
}

void CLogPoller::scanFile(int first, int last, std::vector<unsigned>* ids) {
  const bool debug = conf_->IsDebugMode() != 0;
  const bool checkup = conf_->m_CheckupLog.load() != 0;
  LogRuleSlot& lead = slots_[static_cast<std::size_t>(first)];
  const std::int64_t now = ctx_.clock->Now();
  const std::tm local = ctx_.clock->LocalTime(now);
  lead.m_MgmLogCurrName = BuildDatedName(lead.full_file_path, local);
  const std::string name = lead.m_MgmLogCurrName;
  // Every rule of the group reads this file: its lines are reported under
  // this name.
  for (int r = first + 1; r <= last; ++r) slots_[static_cast<std::size_t>(r)].m_MgmLogCurrName = name;
  const bool dated = name != lead.full_file_path;
  if (debug) {
    log_.Write(Format("CLogPoller::scanFile[%02d~%02d] = '%s'%s, var_file = %d", first, last, name.c_str(),
                       lead.maynot == 1 ? " (MayNot)" : "", dated ? 1 : 0));
  }

  // The lines still unread in files the name has left come first: a left
  // file that could not be read before, then the one the name leaves now.
  // Only a spent pass budget makes the new file wait; a left file that
  // cannot be read stays marked unfinished and is tried again next run.
  // Once a left file's path has not answered, the file the name leaves now
  // is not tried either: it joins the unfinished ones behind the older.
  // The mark follows the name even when the budget is spent: the file it
  // leaves waits, unfinished, behind the older ones, so that a name the
  // clock passes through while the budget holds the reading back is not
  // skipped.
  ReadEnd unfinished = FinishUnfinished(first, last, debug);
  if (lead.mark.name != name) {
    const ReadEnd end = unfinished != ReadEnd::kAtEnd ? unfinished : FinishLeftFile(lead.mark, first, last, debug);
    lead.mark.unfinished = end != ReadEnd::kAtEnd;
    MoveMark(lead, name);
    if (end == ReadEnd::kBudgetSpent) unfinished = end;
  }
  if (unfinished == ReadEnd::kBudgetSpent) {
    if (checkup) AppendIds(first, last, ids);
    return;
  }

  platform::FileLookup answer;
  std::unique_ptr<platform::ReadableFile> file = Open(name, &answer);
  if (!file) {
    if (lead.maynot != 1) {
      if (debug) log_.Write(Format("Can't open, m_MgmLogCurrName[%d]='%s'", first, name.c_str()));
      if (checkup) {
        // A date-built name may not exist yet in the first five minutes of
        // an hour (local time, so that zones with half-hour offsets behave
        // alike).
        if (dated && local.tm_min * 60 + local.tm_sec < 300) {
          log_.Write(Format("Can't open, Not Alarm='%s' (within 5min)", name.c_str()));
        } else {
          log_.Write(Format("Can't open, Alarm='%s'", name.c_str()));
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

  LogFileMark& mark = lead.mark;
  // A file whose identity cannot be read may be another file behind the
  // name: skipped for this run, as one whose size cannot be read. (Every
  // file system that opens a file answers for its identity, local or shared:
  // a failure passes, as a network error does.)
  platform::FileIdentity id;
  if (!file->Identity(&id)) return;
  if (mark.has_identity && id != mark.identity) {
    // Another file behind the name: new, read from its start.
    mark.offset = 0;
    mark.skipping = false;
    mark.last_size = LogFileMark::kUnknownSize;
  }
  mark.identity = id;
  mark.has_identity = true;
  if (size == 0) {
    // Emptied: whatever is written next starts at byte 0.
    mark.offset = 0;
    mark.skipping = false;
  } else if (size != mark.offset) {
    if (mark.offset > size) {
      mark.offset = 0;
      mark.skipping = false;
    }
    if (lead.is_down_a != 0) {
      ReadTail(*file, mark, first, last, size, size == mark.last_size, name, debug);
    } else {
      ReadHead(*file, mark, first, last, size, name, debug);
    }
  }
  mark.last_size = size;
  file.reset();
  if (checkup) AppendIds(first, last, ids);
}

ReadEnd CLogPoller::ReadTail(platform::ReadableFile& file, LogFileMark& mark, int first, int last, std::uint64_t size,
                             bool release, const std::string& name, bool debug) {
  if (!file.Seek(mark.offset)) {
    log_.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), scanning whole file", name.c_str(),
                       Ull(size), Ull(mark.offset)));
    mark.offset = 0;
    mark.skipping = false;
    if (!file.Seek(0)) {
      log_.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), stop scanning", name.c_str(),
                         Ull(size), Ull(mark.offset)));
      // Nothing was read: a left file keeps its rest for a later run.
      return ReadEnd::kFailed;
    }
  }
  char* const buffer = ReadBuffer();
  LineScanner scanner = MakeScanner(first, last, mark.skipping);
  const LineScanner::Sink sink = [&](std::size_t r, std::string_view line, const std::string& keyword) {
    Report(first + static_cast<int>(r), line, keyword, name, debug);
  };
  std::uint64_t pos = mark.offset;
  ReadEnd end = ReadEnd::kAtEnd;
  while (pos < size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, size - pos));
    if (budget_left_ > 0) {
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, budget_left_));
    } else if (scanner.Consumed() > 0) {
      end = ReadEnd::kBudgetSpent;  // the rest waits for the next run
      break;
    } else {
      // Even with the budget spent, every file moves on by a line.
      want = std::min(want, kLogLineCap + 1);
    }
    const std::int64_t got = file.Read(buffer, want);
    if (got <= 0) {
      // A failure, or a file cut shorter since its size was taken: the
      // whole lines read so far count, the rest is read again later.
      end = got < 0 ? ReadEnd::kFailed : ReadEnd::kAtEnd;
      break;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(got);
    budget_left_ -= std::min(budget_left_, n);
    pos += n;
    scanner.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), sink);
  }
  // An unfinished last line is read again next time, whole, unless the
  // file has stopped changing.
  if (pos >= size && release) scanner.Finish(sink);
  mark.offset += scanner.Consumed();
  mark.skipping = scanner.Skipping();
  return end;
}

ReadEnd CLogPoller::ReadHead(platform::ReadableFile& file, LogFileMark& mark, int first, int last, std::uint64_t size,
                             const std::string& name, bool debug) {
  if (!file.Seek(0)) {
    log_.Write(Format("Error on _lseeki64(file='%s', size=%llu, offset=%llu), stop scanning", name.c_str(),
                       Ull(size), Ull(mark.offset)));
    return ReadEnd::kFailed;
  }
  // The file grew by size - offset bytes at its top: its whole lines there
  // are the new ones, all read (counted against the pass budget, never cut
  // by it).
  char* const buffer = ReadBuffer();
  LineScanner scanner = MakeScanner(first, last, false);
  const LineScanner::Sink sink = [&](std::size_t r, std::string_view line, const std::string& keyword) {
    Report(first + static_cast<int>(r), line, keyword, name, debug);
  };
  const std::uint64_t grown = size - mark.offset;
  std::uint64_t pos = 0;
  while (pos < grown) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, grown - pos));
    const std::int64_t got = file.Read(buffer, want);
    // Nothing read yet: the mark stays, and the same top is read later.
    if (got < 0 && pos == 0) return ReadEnd::kFailed;
    if (got <= 0) break;
    const std::uint64_t n = static_cast<std::uint64_t>(got);
    budget_left_ -= std::min(budget_left_, n);
    pos += n;
    scanner.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), sink);
  }
  // Read from its start to its end, the file's last line is complete even
  // without a line feed.
  if (grown == size && pos == size) scanner.Finish(sink);
  mark.offset = size;
  return ReadEnd::kAtEnd;
}

void CLogPoller::Report(int r, std::string_view line, const std::string& keyword, const std::string& name,
                        bool debug) {
  const LogRuleSlot& rule = slots_[static_cast<std::size_t>(r)];
  m_MatchedKeyword = keyword;
  auto it = std::find_if(found_.begin(), found_.end(), [&](const LogFoundEntry& e) { return e.seq == rule.seq; });
  const bool fresh = it == found_.end();
  if (fresh && found_.size() >= static_cast<std::size_t>(kFoundRoom)) return;
  std::string desc;
  if (fresh || debug) {
    desc.reserve(kLogDescLimit + 1);
    desc.append("[").append(name).append(" : ").append(keyword).append("] ");
    // One byte past the limit, so that the cut sees whether it splits a
    // double-byte character.
    desc.append(line.substr(0, kLogDescLimit + 1 - std::min(desc.size(), kLogDescLimit + 1)));
    CutText(&desc, kLogDescLimit, leads_);
    BlankControls(&desc);
  }
  if (fresh) {
    found_.push_back(LogFoundEntry{desc, rule.seq, 1});
    it = found_.end() - 1;
  } else {
    ++it->count;
  }
  if (debug) {
    log_.Write(Format("  - Found[%02d] seq = %d, desc = '%s', count = %d", static_cast<int>(it - found_.begin()),
                       it->seq, desc.c_str(), it->count));
  }
}

}  // namespace orv
