// CLogPoller: watches text log files for lines that hold a keyword and none
// of the excluded words, following the rules of the record's log-file table.
//
// Rules that share a file and its reading direction (the same-file marks of
// the table) form a group that reads the file once per run through its first
// rule, the leader. Each run reads only what was written since the previous
// run: files that grow at the end (is_down_a non-zero) from the bookmark on,
// files that grow at the top from the top for as many bytes as they grew.
// Guarantees beyond that:
//  - a last line without its line feed is left for a later run, so a line
//    still being written is never matched half;
//  - at most ReadLimit() bytes of a file are read per run; a file that grew
//    at the end by more is read on in the following runs, one that grew at
//    the top by more has its newest ReadLimit() bytes read;
//  - a file that shrank, was emptied, or was replaced (its first bytes
//    changed), and a date-built name that moved on to another file, are read
//    from their start;
//  - lines are cut into pieces of at most 1023 bytes, and a found entry's
//    text is at most 1023 characters with '|', CR, LF and NUL blanked.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/log_scan.h"
#include "common/agent_log.h"
#include "platform/file_read.h"

namespace orv {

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
  std::uint64_t offset = 0;  // bytes of the file already examined
  // The bookmark's file: the name the offset belongs to, and the file's
  // first bytes (up to kHeadBytes, never past the offset) when it was set.
  std::string offset_name;
  std::string head;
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
  // Bytes of a file's head kept to notice a replaced file.
  static constexpr std::size_t kHeadBytes = 64;
  // Default bytes of one file read per run.
  static constexpr std::uint64_t kDefaultReadLimit = 8u << 20;

  // files: where the log files are opened; must outlive the poller.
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
  std::uint64_t ReadLimit() const { return read_limit_; }
  void SetReadLimit(std::uint64_t bytes) { read_limit_ = bytes > 0 ? bytes : 1; }

 private:
  void Reload(bool debug);
  std::string CurrentName(const std::string& path);
  // resetOffset, keeping the opened file in *keep when given.
  std::uint64_t OpenForOffset(const std::string& fileName, std::unique_ptr<platform::ReadableFile>* keep);
  void ReadTail(platform::ReadableFile& file, int first, int last, std::uint64_t size, bool debug);
  void ReadHead(platform::ReadableFile& file, int first, int last, std::uint64_t size, bool debug);
  // Feeds bytes from the current position up to limit bytes to the
  // splitter; returns false when a read failed.
  bool Pump(platform::ReadableFile& file, std::uint64_t limit, LineSplitter& splitter,
            const LineSplitter::Sink& sink);
  void TestLine(std::string_view line, int first, int last, bool debug);
  // The file's first n bytes; false (out empty) when they cannot be read.
  static bool ReadHeadBytes(platform::ReadableFile& file, std::uint64_t n, std::string* out);
  void AppendIds(int first, int last, std::vector<unsigned>* ids) const;

  CAgentConf* m_pConf;
  AgentContext m_Ctx;
  CAgentLog m_Log;
  platform::FileOpener* files_;
  std::uint64_t read_limit_ = kDefaultReadLimit;

  std::array<LogRuleSlot, kSlots> slots_{};
  int m_Count = 0;
  LogMonTable table_;  // the record's table as copied at the last reload
  std::vector<LogFoundEntry> found_;
  int m_FilerrSeq = 0;
  std::string m_FilerrNames;
  std::string m_MatchedKeyword;
};

}  // namespace orv
