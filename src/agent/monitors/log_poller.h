// CLogPoller: watches text log files for lines that hold a keyword and none
// of the excluded words, following the rules of the record's log-file table.
//
// Rules that share a file and its reading direction (the same-file marks of
// the table) form a group that reads the file once per run through its first
// rule, the leader. Each run reads only what was written since the previous
// run: files that grow at the end (is_down_a non-zero) from the bookmark on,
// files that grow at the top from the top for as many bytes as they grew.
// Every matching line is reported exactly once:
//  - a last line without its line feed waits while the file grows, and is
//    matched whole once the file has not changed since the previous run (or
//    once it reaches kLogLineCap bytes);
//  - a file is known by its identity (device and inode, volume and file
//    index): another file behind the name, or one shorter than the bookmark,
//    is read from its start; a file whose identity cannot be read is left
//    for a later run, as one whose size cannot be;
//  - when a date-built name moves on, the file it left is read to its end
//    first and the new one from its start; a name that comes back goes on
//    where it stopped. A left file is read as the file it is now: another
//    file behind its name, or one shorter than its mark, from its start. A
//    left file that cannot be opened or read while it is still there (a
//    writer's lock) holds nothing up: the new file is read, and the left
//    file's rest at a later run, once it can be; a left file that is gone
//    is given up. A left file whose path does not answer ends the run's
//    tries at the group's left files, so that they are read oldest first at
//    later runs (with date-built folders the newer ones are in other
//    folders, which may answer meanwhile); the current file is read all the
//    same, as beside a locked left file;
//  - once an open in a folder (platform::FolderKey) has not answered, the
//    run opens nothing more in that folder: each later file there counts as
//    a file that cannot be opened, without a call (the same log lines and
//    file-error report, and a reload starts it at 0), and a left file there
//    waits for a later run. Each run asks again, so a server's files in one
//    folder cost a run one wait, and rules on N folders of a server that
//    does not answer cost it N. Per folder, not per share or drive: one
//    share or drive can lead to several servers or disks (a namespace link
//    to another server, a folder that is a mount point of another volume or
//    a link to a share), and one that does not answer holds up no file in
//    another folder. An open refused at once (access denied, a sharing or
//    lock violation) is an answer: that file is tried again next run and
//    holds up nothing;
//  - a pass reads at most Timing::log_pass_budget_bytes from end-growing
//    files (at least one line of each); the rest is read at the next run.
//    The mark follows a date-built name all the same: the file it leaves
//    waits, unfinished, so that no name the clock passes through is
//    skipped.
//    A top-growing file is read in full up to its old top;
//  - a reload of the rules starts a new or changed rule at the file's end,
//    while a group whose rules are all unchanged (file, keywords, excluded
//    words, case mode, direction) goes on from its mark.
// Lines are matched on their first kLogLineCap bytes; a found entry's text is
// at most 1023 characters with '|' and control characters blanked, never
// ending in half of a double-byte character.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/log_scan.h"
#include "agent/monitors/log_scanner.h"
#include "common/agent_log.h"
#include "platform/file_read.h"
#include "platform/file_status.h"

namespace orv {

// Where a group stands in one file.
struct LogFileMark {
  static constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
  std::string name;  // the file name the mark belongs to
  bool has_identity = false;
  platform::FileIdentity identity;
  std::uint64_t offset = 0;                   // bytes of the file already examined
  std::uint64_t last_size = kUnknownSize;     // the size at the previous look
  bool skipping = false;                      // inside the skipped rest of a capped line
  // A left file whose rest could not be read yet (a writer's lock, a read
  // error, a path that did not answer): tried again at later runs until
  // read to its end or gone.
  bool unfinished = false;
};

// How far a read of a file got.
enum class ReadEnd {
  kAtEnd,        // read to the size it had
  kBudgetSpent,  // the pass budget stopped it; the rest waits for the next run
  kFailed,       // a read failed; what was not read is tried again later
  // A left file whose path did not answer: its rest is tried again later.
  kNoAnswer,
};

// One log rule and, for a group's leader, the bookmark of its file.
struct LogRuleSlot {
  std::int32_t seq = 0;
  std::string full_file_path;
  std::string keyword_text;  // as configured, for the debug lines
  std::string except_text;
  LineMatcher matcher;
  std::int32_t is_down_a = 0;
  std::int32_t casecomp = 0;
  std::int32_t same = 0;
  std::int32_t maynot = 0;
  std::string m_MgmLogCurrName;
  LogFileMark mark;  // the file the group follows
  // Files a date-built name has left, oldest first, so that a name that
  // comes back (the clock set back) goes on where it stopped.
  std::vector<LogFileMark> left;
};

// What a run found for one rule: the first matching line and the count.
struct LogFoundEntry {
  std::string desc;
  std::int32_t seq = 0;
  std::int32_t count = 0;
};

class CLogPoller {
 public:
  static constexpr int kSlots = kMaxLogMon;
  static constexpr int kFoundRoom = 1024;
  // Files a date-built name has left that are remembered per group.
  static constexpr std::size_t kLeftFiles = 32;
  // Bytes read at once.
  static constexpr std::size_t kReadBlock = 512 * 1024;
  static constexpr std::size_t kPage = 4096;

  // files: where the log files are opened, and what the system answered
  // when they cannot be; it must outlive the poller.
  CLogPoller(CAgentConf* conf, const AgentContext& ctx, platform::FileOpener& files = platform::HostFiles());
  CLogPoller(const CLogPoller&) = delete;
  CLogPoller& operator=(const CLogPoller&) = delete;

  // One run: reloads the rules when the record's log modify flag is set,
  // reads each group's new lines, fills the found entries and the file-error
  // report, and sends the check-up stamp when the record's log check-up flag
  // is set.
  void scanLogFile(CAgentConf* conf);
  // The file's current size, 0 when it cannot be opened or examined (each
  // logged).
  std::uint64_t resetOffset(const std::string& fileName);
  // Reads the file of the group first..last (first is the leader); on
  // check-up passes appends the group's seqs to ids.
  void scanFile(int first, int last, std::vector<unsigned>* ids);
  // "D001 UPDATE orv_logmon_req ..." for the ids (joined "%u,%u..."): 1 when
  // sent or when ids is empty, 0 when the manager cannot be reached.
  int DB_checkup_logmon(const std::string& ids);

  // Found entries of the last run.
  int GetFoundCount() const { return static_cast<int>(found_.size()); }
  const std::string& GetFoundDesc(int i) const { return found_[static_cast<std::size_t>(i)].desc; }
  int GetFoundSeq(int i) const { return found_[static_cast<std::size_t>(i)].seq; }
  int GetFoundLineCount(int i) const { return found_[static_cast<std::size_t>(i)].count; }
  // File-error report of the last run: the seq of the first group whose file
  // could not be opened (0 for none) and the names of all such files joined
  // with ", " ('|', CR, LF and NUL blanked).
  int GetFilerrSeq() const { return m_FilerrSeq; }
  const std::string& GetFilerrNames() const { return m_FilerrNames; }

  int GetRuleCount() const { return m_Count; }
  const LogRuleSlot& Rule(int i) const { return slots_[static_cast<std::size_t>(i)]; }
  // Case folding never touches the second byte of a double-byte character
  // of this table, and a found entry's text is never cut inside one; by
  // default the context's (in the program, the system code page's). Case
  // folding takes the change at the next reload.
  void SetLeadBytes(const LeadByteTable& leads);

 private:
  // Loads the rules of table_ (m_Count of them) over the old_count before;
  // a group of unchanged rules keeps its mark, the others start at the end.
  void Reload(int old_count, bool debug);
  // The groups of rules read from one file: first and last rule of each.
  static std::vector<std::pair<int, int>> Groups(std::span<const LogRuleSlot> slots);
  std::string CurrentName(const std::string& path);
  // Opens name for reading, unless its folder has not answered in this
  // run: then nothing is asked and the answer is kNoAnswer. An open that
  // does not answer marks its folder for the rest of the run.
  std::unique_ptr<platform::ReadableFile> Open(const std::string& name, platform::FileLookup* answer);
  // resetOffset, keeping the opened file in *keep when given.
  std::uint64_t OpenForOffset(const std::string& fileName, std::unique_ptr<platform::ReadableFile>* keep);
  // Reads the group's file (name, of the given size) from mark on and moves
  // mark past the whole lines read; release: the file has not changed since
  // the previous look, so its unfinished last line is complete.
  ReadEnd ReadTail(platform::ReadableFile& file, LogFileMark& mark, int first, int last, std::uint64_t size,
                   bool release, const std::string& name, bool debug);
  // Reads what a top-growing file grew by; a mark whose first read fails
  // stays where it is.
  ReadEnd ReadHead(platform::ReadableFile& file, LogFileMark& mark, int first, int last, std::uint64_t size,
                   const std::string& name, bool debug);
  // Reads a file that the group's date-built name has left to its end
  // (another file behind the name, or one shorter than the mark, from its
  // start). kAtEnd also when the file is gone; kFailed when
  // its open was refused, or its size, identity or a read failed; kNoAnswer
  // when its path did not answer.
  ReadEnd FinishLeftFile(LogFileMark& mark, int first, int last, bool debug);
  // Finishes the left files marked unfinished, oldest first. kBudgetSpent
  // when the pass budget ran out there (the current file then waits for
  // the next run); kNoAnswer when a left file's path did not answer, which
  // leaves the others unfinished and untried for this run; else kAtEnd.
  ReadEnd FinishUnfinished(int first, int last, bool debug);
  // Moves the leader's mark to name, remembering the file it leaves.
  void MoveMark(LogRuleSlot& lead, const std::string& name);
  LineScanner MakeScanner(int first, int last, bool skipping) const;
  // kReadBlock bytes to read into.
  char* ReadBuffer();
  // A matching line of rule r, read from the file name.
  void Report(int r, std::string_view line, const std::string& keyword, const std::string& name, bool debug);
  void AppendIds(int first, int last, std::vector<unsigned>* ids) const;

  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  platform::FileOpener* files_;
  // Folders (platform::FolderKey) in which an open has not answered in the
  // current run.
  std::vector<std::string> silent_folders_;
  LeadByteTable leads_{};
  const LeadByteTable* fold_leads_ = nullptr;  // FoldingLeads(leads_)
  std::uint64_t budget_left_ = 0;  // bytes the current pass may still read
  std::vector<char> buffer_;

  std::array<LogRuleSlot, kSlots> slots_{};
  int m_Count = 0;
  // The record's table as copied at the last reload: the rule count and
  // the slots of a run both come from it.
  LogMonTable table_;
  std::vector<LogFoundEntry> found_;
  int m_FilerrSeq = 0;
  std::string m_FilerrNames;
  std::string m_MatchedKeyword;
};

}  // namespace orv
