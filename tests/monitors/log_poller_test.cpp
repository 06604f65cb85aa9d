#include "agent/monitors/log_poller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "central/central.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace orv {
namespace {

using central::Central;

// The host's files, with status and seek calls that a test can make fail,
// and a count of the opens.
class ScriptedFiles : public platform::FileOpener {
 public:
  class File : public platform::ReadableFile {
   public:
    File(std::unique_ptr<platform::ReadableFile> real, ScriptedFiles* owner) : real_(std::move(real)), owner_(owner) {}
    bool Size(std::uint64_t* size) override { return !owner_->fail_size && real_->Size(size); }
    bool Seek(std::uint64_t offset) override {
      if (owner_->fail_seek_nonzero && offset != 0) return false;
      if (owner_->fail_seek_all) return false;
      return real_->Seek(offset);
    }
    std::int64_t Read(char* buffer, std::size_t n) override { return real_->Read(buffer, n); }

   private:
    std::unique_ptr<platform::ReadableFile> real_;
    ScriptedFiles* owner_;
  };

  std::unique_ptr<platform::ReadableFile> OpenForReading(const std::string& path) override {
    ++opens;
    auto real = platform::HostFiles().OpenForReading(path);
    if (!real) return nullptr;
    return std::make_unique<File>(std::move(real), this);
  }

  int opens = 0;
  bool fail_size = false;
  bool fail_seek_nonzero = false;
  bool fail_seek_all = false;
};

struct Rule {
  int seq;
  std::string path;
  std::string keyword;
  int is_down_a = 1;
  std::string except_text = "";
  int casecomp = 0;
  int maynot = 0;
};

// A found entry as the alarm sender reads it.
struct Found {
  int seq;
  int count;
  std::string desc;
  bool operator==(const Found& o) const { return seq == o.seq && count == o.count && desc == o.desc; }
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << "{seq " << f.seq << ", count " << f.count << ", '" << f.desc << "'}";
}

// "[name : keyword] line", built without a one-character literal on the
// left of '+' (which MinGW's GCC 12 warns about spuriously).
std::string Desc(const std::string& name, const std::string& keyword, const std::string& line) {
  return std::string(1, '[').append(name).append(" : ").append(keyword).append("] ").append(line);
}

class LogPollerTest : public ::testing::Test {
 protected:
  LogPollerTest() {
    clock_.now = test::FakeClock::At(2024, 3, 7, 9, 5);
    ctx_ = AgentContext::ForFolder(dir_.path());
    ctx_.log_folder = dir_.path();
    ctx_.clock = &clock_;
    conf_.SetManager("127.0.0.1", Central::UnusedPort());
    poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
  }

  std::string Path(const std::string& name) const { return platform::JoinPath(dir_.path(), name); }
  std::string Put(const std::string& name, const std::string& content) { return dir_.Write(name, content); }
  void Append(const std::string& name, const std::string& data) { ASSERT_TRUE(platform::AppendToFile(Path(name), data)); }

  void SetRules(const std::vector<Rule>& rules) {
    LogMonTable t;
    for (const Rule& r : rules) {
      std::size_t i = static_cast<std::size_t>(t.count++);
      t.m_LmSeq[i] = r.seq;
      t.m_LmPath[i] = r.path;
      t.m_LmKeyword[i] = r.keyword;
      t.m_LmIsDownA[i] = r.is_down_a;
      t.m_LmExcept[i] = r.except_text;
      t.m_LmCaseComp[i] = r.casecomp;
      t.m_LmMayNot[i] = r.maynot;
    }
    MarkSameFiles(&t);
    conf_.SetLogMonTable(t);
    conf_.SetLogMonModified(1);
  }

  std::vector<Found> Run() {
    poller_->scanLogFile(&conf_);
    std::vector<Found> out;
    for (int i = 0; i < poller_->GetFoundCount(); ++i) {
      out.push_back({poller_->GetFoundSeq(i), poller_->GetFoundLineCount(i), poller_->GetFoundDesc(i)});
    }
    return out;
  }
  std::vector<std::string> Log() { return test::LogMessages(dir_.path()); }

  test::TempDir dir_;
  test::FakeClock clock_;
  AgentContext ctx_;
  CAgentConf conf_;
  ScriptedFiles files_;
  std::unique_ptr<CLogPoller> poller_;
};

// ---- platform-free pieces -------------------------------------------------

TEST(LogScan, KeywordExceptAndCaseTable) {
  struct Case {
    const char* keywords;
    const char* excepts;
    int casecomp;
    const char* line;
    std::optional<std::string> keyword;  // the matched keyword copy
  };
  const Case cases[] = {
      {"error;fail", "retry", 0, "fail at step 3", "fail"},
      {"error;fail", "retry", 0, "fail, retry later", std::nullopt},
      {"error;fail", "retry", 0, "error then fail", "error"},  // list order decides
      {"error", "", 0, "Disk ERROR", "error"},
      {"error", "", 1, "Disk ERROR", std::nullopt},
      {"ERROR", "", 0, "disk error", "error"},  // keyword lowered too
      {"ERROR", "", 1, "Disk ERROR", "ERROR"},
      {"error", "RETRY", 0, "error, Retry", std::nullopt},  // excluded words ignore case too
      {"error", "RETRY", 1, "error, Retry", "error"},
      {";;error;;", "", 0, "an error", "error"},  // empty pieces dropped
      {"", "", 0, "anything", std::nullopt},      // no keyword never matches
      {";;", "", 0, "anything", std::nullopt},
      {"\xc3\x89", "", 0, "\xc3\xa9", std::nullopt},  // only ASCII letters fold
      {"\xb0\xa1X", "", 0, "\xb0\xa1x", "\xb0\xa1x"},  // multi-byte bytes kept, ASCII folded
      {"b|c", "", 0, "a b|c d", "b|c"},
  };
  for (const Case& c : cases) {
    LineMatcher m(SplitWordList(c.keywords), SplitWordList(c.excepts), c.casecomp);
    const std::string* got = m.Match(c.line);
    SCOPED_TRACE(std::string(c.keywords) + " / " + c.excepts + " / " + c.line);
    ASSERT_EQ(got != nullptr, c.keyword.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.keyword);
    }
  }
  // A NUL inside a line does not hide what follows it.
  LineMatcher m(SplitWordList("fail"), {}, 0);
  ASSERT_NE(m.Match(std::string_view("a\0fail", 6)), nullptr);
  EXPECT_EQ(SplitWordList("a;;b;"), (std::vector<std::string>{"a", "b"}));
}

TEST(LogScan, SplitterLinesPiecesAndPendingRest) {
  std::vector<std::pair<std::string, std::size_t>> got;
  LineSplitter::Sink sink = [&](std::string_view t, std::size_t n) { got.emplace_back(std::string(t), n); };
  LineSplitter s;
  s.Feed("x\r\n", sink);
  s.Feed("ab", sink);
  s.Feed("c\r", sink);  // split across reads, CR held
  EXPECT_EQ(s.Pending(), 4u);
  s.Feed("\nlast", sink);
  using P = std::pair<std::string, std::size_t>;
  EXPECT_EQ(got, (std::vector<P>{{"x", 3}, {"abc", 5}}));
  EXPECT_EQ(s.Pending(), 4u);
  s.Flush(sink);
  EXPECT_EQ(got.back(), (P{"last", 4}));
  EXPECT_EQ(s.Pending(), 0u);

  // A long line comes in pieces of 1023 bytes consumed, CRs counted.
  got.clear();
  std::string longline = std::string(1022, 'a') + "\r" + std::string(1000, 'b') + "\n";
  s.Feed(longline, sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (P{std::string(1022, 'a'), 1023}));
  EXPECT_EQ(got[1], (P{std::string(1000, 'b'), 1001}));
}

TEST(LogScan, DateBuiltNames) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  struct Case {
    const char* path;
    const char* name;
  } const cases[] = {
      {"D:\\logs\\app_%Y%m%d.log", "D:\\logs\\app_20240307.log"},
      {"app_%H%M.log", "app_0905.log"},
      {"%y-%m-%d", "24-03-07"},
      {"100%.log", "100%.log"},
      {"a%%Y", "a%2024"},
      {"a%x%", "a%x%"},
      {"plain.log", "plain.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildDatedName(c.path, t), c.name) << c.path;
  std::string long_path(1100, 'p');
  EXPECT_EQ(BuildDatedName(long_path, t).size(), kLogNameLimit);
  EXPECT_EQ(BuildDatedName(std::string(1018, 'p') + "%Y", t).size(), kLogNameLimit + 3);  // a code is whole
}

// ---- the poller ------------------------------------------------------------

TEST_F(LogPollerTest, OnlyNewLinesFromTheBookmarkAndWholeLinesOnly) {
  const std::string path = Put("app.log", "old error line\n");
  SetRules({{7, path, "error"}});
  EXPECT_TRUE(Run().empty());  // lines before the reload are not reported
  EXPECT_EQ(poller_->Rule(0).offset, 15u);

  Append("app.log", "ok\nDisk ERROR a|b\r\nsecond error\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 2, Desc(path, "error", "Disk ERROR a b")}}));
  EXPECT_EQ(poller_->Rule(0).offset, 15u + 3 + 16 + 13);
  EXPECT_TRUE(Run().empty());  // unchanged size reads nothing

  // A line still being written is matched once complete, whole.
  Append("app.log", "half err");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(poller_->Rule(0).offset, 47u);
  EXPECT_TRUE(Run().empty());
  Append("app.log", "or here\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 1, Desc(path, "error", "half error here")}}));
  EXPECT_EQ(poller_->Rule(0).offset, 63u);

  // A long line: pieces, and the entry's text stays within 1023 characters.
  Append("app.log", "error" + std::string(1500, 'x') + "\n");
  std::vector<Found> found = Run();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].desc.size(), kLogDescLimit);
  EXPECT_EQ(found[0].desc.rfind(Desc(path, "error", "errorxxx"), 0), 0u);
}

TEST_F(LogPollerTest, TopGrowingFileReadsAsManyWholeLinesAsItGrew) {
  // 100 bytes of old lines; 50 new bytes at the top: one line of 30 and the
  // first 20 bytes of ... no: new lines are whole, the old ones follow.
  std::string old_lines = std::string(49, 'o') + "\n" + std::string(44, 'p') + " fail\n";
  ASSERT_EQ(old_lines.size(), 100u);
  const std::string path = Put("top.log", old_lines);
  SetRules({{3, path, "fail", 0}});
  EXPECT_TRUE(Run().empty());
  std::string fresh = std::string(24, 'n') + " fail\n" + std::string(19, 'm') + "\n";
  ASSERT_EQ(fresh.size(), 50u);
  Put("top.log", fresh + old_lines);
  EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path, "fail", std::string(24, 'n') + " fail")}}));
  EXPECT_EQ(poller_->Rule(0).offset, 150u);

  // Growth that ends inside a line reads the whole lines before it only.
  Put("top.log", "new fail\n" + std::string(3, 'q') + "\n" + fresh + old_lines);  // +13 bytes
  poller_->scanLogFile(&conf_);
  EXPECT_EQ(poller_->GetFoundCount(), 1);
  Put("top.log", "x fail\n" + std::string(2, 'q') + "\n" + fresh + old_lines);  // shrank: all read
  poller_->scanLogFile(&conf_);
  ASSERT_EQ(poller_->GetFoundCount(), 1);
  EXPECT_EQ(poller_->GetFoundLineCount(0), 3);
  EXPECT_EQ(poller_->Rule(0).offset, 160u);
}

TEST_F(LogPollerTest, ShrunkEmptiedAndReplacedFilesAreReadFromTheirStart) {
  const std::string path = Put("app.log", "line one\nline two\nline three\n");
  SetRules({{5, path, "boom"}});
  Run();

  Put("app.log", "boom 1\n");  // shorter than the bookmark
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "boom", "boom 1")}}));

  // Emptied, then grown past the old bookmark before the next look.
  Put("app.log", "");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(poller_->Rule(0).offset, 0u);
  Put("app.log", "boom 2\nmore\nmore\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "boom", "boom 2")}}));

  // Replaced by another file already larger than the bookmark.
  Put("app.log", "rotated: boom 3\nand a good deal more text\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "boom", "rotated: boom 3")}}));
  Append("app.log", "boom 4\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "boom", "boom 4")}}));
}

TEST_F(LogPollerTest, DateBuiltNameFollowsTheDayAndReadsTheNewFileFromItsStart) {
  clock_.now = test::FakeClock::At(2024, 3, 7, 23, 58);
  const std::string pattern = Path("app_%Y%m%d.log");
  Put("app_20240307.log", "yesterday\n");
  // Two rules on the same date-built file share one scan.
  SetRules({{4, pattern, "warn"}, {5, pattern, "fail"}});
  Run();
  EXPECT_EQ(poller_->Rule(0).offset, 10u);
  Append("app_20240307.log", "warn late\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{4, 1, Desc(Path("app_20240307.log"), "warn", "warn late")}}));

  clock_.now = test::FakeClock::At(2024, 3, 8, 0, 1);
  const std::string today = Put("app_20240308.log", "first fail of the day\nwarn two\nthird line here\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(today, "fail", "first fail of the day")},
                                       {4, 1, Desc(today, "warn", "warn two")}}));
  EXPECT_EQ(files_.opens, 2 + 2 + 1);  // reload opens each rule's file; each run opens the file once
}

TEST_F(LogPollerTest, SameFileRulesShareOneReadAndMergeBySeq) {
  const std::string path = Put("app.log", "");
  SetRules({{4, path, "error"}, {5, path, "disk", 1, "", 1}, {9, Put("b.log", ""), "x"}});
  Run();
  EXPECT_EQ(poller_->Rule(0).same, 1);
  Append("app.log", "error one\ndisk error two\nDISK three\n");
  Append("b.log", "x\r\n");
  int before = files_.opens;
  EXPECT_EQ(Run(), (std::vector<Found>{{4, 2, Desc(path, "error", "error one")},
                                       {5, 1, Desc(path, "disk", "disk error two")},
                                       {9, 1, Desc(Path("b.log"), "x", "x")}}));
  EXPECT_EQ(files_.opens - before, 2);
  EXPECT_EQ(poller_->Rule(2).offset, 3u);
}

TEST_F(LogPollerTest, ALastRuleMarkedSameStillEndsItsGroup) {
  // A table whose last rule carries a same-file mark (no rule follows it)
  // must not leave that rule's group unread.
  const std::string path = Put("tail.log", "");
  LogMonTable t;
  t.count = 2;
  for (std::size_t i = 0; i < 2; ++i) {
    t.m_LmSeq[i] = static_cast<std::int32_t>(7 + i);
    t.m_LmPath[i] = path;
    t.m_LmKeyword[i] = i == 0 ? "warn" : "fail";
    t.m_LmIsDownA[i] = 1;
    t.m_LmSameFile[i] = 1;
  }
  conf_.SetLogMonTable(t);
  conf_.SetLogMonModified(1);
  Run();
  Append("tail.log", "warn one\nfail two\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 1, Desc(path, "warn", "warn one")}, {8, 1, Desc(path, "fail", "fail two")}}));
}

TEST_F(LogPollerTest, FilesThatCannotBeOpenedOnCheckupPasses) {
  const std::string missing_a = Path("missing_a.log");
  const std::string missing_b = Path("missing_b.log");
  const std::string dated = Path("d_%Y%m%d%H.log");
  SetRules({{11, missing_a, "e"},
            {12, missing_b, "e"},
            {13, Path("maybe.log"), "e", 1, "", 0, 1},  // may be missing
            {14, Path("grp.log"), "e", 1, "", 0, 1},    // group of two: a leading maynot counts
            {15, Path("grp.log"), "e"},
            {16, dated, "e"}});
  clock_.now = test::FakeClock::At(2024, 3, 7, 10, 3);
  conf_.SetDebugMode(1);

  // Between check-up passes a missing file is skipped silently.
  Run();
  EXPECT_EQ(poller_->GetFilerrSeq(), 0);
  EXPECT_EQ(poller_->GetFilerrNames(), "");
  EXPECT_EQ(test::CountOf(Log(), "Can't open, Alarm='" + missing_a + "'"), 0);
  EXPECT_TRUE(test::ContainsInOrder(Log(), {"Can't open, CLogPoller::resetOffset(fileName = '" + missing_a + "')",
                                            "Can't open, m_MgmLogCurrName[0]='" + missing_a + "'"}));

  conf_.m_CheckupLog = 1;
  Run();
  EXPECT_EQ(poller_->GetFilerrSeq(), 11);
  EXPECT_EQ(poller_->GetFilerrNames(), missing_a + ", " + missing_b);
  const std::string dated_now = Path("d_2024030710.log");
  std::vector<std::string> log = Log();
  EXPECT_TRUE(test::ContainsInOrder(log, {"Can't open, Alarm='" + missing_a + "'", "Can't open, Alarm='" + missing_b + "'",
                                          "Can't open, Not Alarm='" + dated_now + "' (within 5min)"}));
  EXPECT_EQ(test::CountOf(log, "Can't open, Alarm='" + Path("maybe.log") + "'"), 0);
  EXPECT_EQ(test::CountOf(log, "Can't open, Alarm='" + Path("grp.log") + "'"), 0);
  EXPECT_EQ(test::CountOf(log, "Can't open, m_MgmLogCurrName[3]='" + Path("grp.log") + "'"), 0);
  EXPECT_EQ(test::CountOf(log, "CLogPoller::DB_checkup_logmon(ids = 11,12,13,14,15,16) fail!"), 1);

  // At 10:05 the date-built name is reported too; a run starts a new report.
  clock_.now = test::FakeClock::At(2024, 3, 7, 10, 5);
  Run();
  EXPECT_EQ(poller_->GetFilerrSeq(), 11);
  EXPECT_EQ(poller_->GetFilerrNames(), missing_a + ", " + missing_b + ", " + dated_now);

  // A run without rules reports no file error.
  SetRules({});
  Run();
  EXPECT_EQ(poller_->GetFilerrSeq(), 0);
  EXPECT_EQ(poller_->GetFilerrNames(), "");
}

// A zone half an hour off the whole hours of UTC (+05:30).
class HalfHourZoneClock : public test::FakeClock {
 public:
  std::tm LocalTime(std::int64_t t) override { return test::FakeClock::LocalTime(t + 5 * 3600 + 1800); }
};

TEST_F(LogPollerTest, GraceForADateBuiltNameFollowsTheLocalHour) {
  // A date-built name is built from the local hour, so the five minutes in
  // which its new file may not exist yet are the first five of the local
  // hour, not of the UTC hour.
  HalfHourZoneClock zone;
  ctx_.clock = &zone;
  poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
  const std::string dated = Path("h_%Y%m%d%H.log");
  const std::string name = Path("h_2024030710.log");
  SetRules({{21, dated, "e"}});
  conf_.m_CheckupLog = 1;
  struct Case {
    int utc_hour, utc_minute;  // local time is 5:30 later
    int filerr_seq;
  };
  const Case cases[] = {
      {4, 33, 0},   // 10:03 local: not reported
      {5, 3, 21},   // 10:33 local, 05:03 UTC: reported
      {4, 29, 21},  // 09:59 local: another name, reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.utc_hour) + ":" + std::to_string(c.utc_minute));
    zone.now = test::FakeClock::At(2024, 3, 7, c.utc_hour, c.utc_minute);
    Run();
    EXPECT_EQ(poller_->GetFilerrSeq(), c.filerr_seq);
  }
  const std::vector<std::string> log = Log();
  EXPECT_EQ(test::CountOf(log, "Can't open, Not Alarm='" + name + "' (within 5min)"), 1);
  EXPECT_EQ(test::CountOf(log, "Can't open, Alarm='" + name + "'"), 1);
  EXPECT_EQ(test::CountOf(log, "Can't open, Alarm='" + Path("h_2024030709.log") + "'"), 1);
}

TEST_F(LogPollerTest, StatusAndSeekFailures) {
  const std::string path = Put("app.log", "boom 0\n");
  SetRules({{5, path, "boom"}});
  Run();
  Append("app.log", "boom 1\n");

  conf_.m_CheckupLog = 1;
  files_.fail_size = true;  // skipped for this run, no ids
  Run();
  EXPECT_EQ(poller_->GetFoundCount(), 0);
  EXPECT_EQ(test::CountOf(Log(), "CLogPoller::DB_checkup_logmon(ids = 5) fail!"), 0);
  files_.fail_size = false;
  Run();  // the stamp fails: the manager is unreachable
  EXPECT_EQ(test::CountOf(Log(), "CLogPoller::DB_checkup_logmon(ids = 5) fail!"), 1);
  conf_.m_CheckupLog = 0;
  Put("app.log", "boom 0\n");
  Run();
  Append("app.log", "boom 1\n");

  files_.fail_seek_nonzero = true;  // falls back to the whole file
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 2, Desc(path, "boom", "boom 0")}}));
  EXPECT_TRUE(test::ContainsInOrder(
      Log(), {"Error on _lseeki64(file='" + path + "', size=14, offset=7), scanning whole file"}));
  files_.fail_seek_nonzero = false;

  Append("app.log", "boom 2\n");
  files_.fail_seek_all = true;
  EXPECT_TRUE(Run().empty());
  EXPECT_TRUE(test::ContainsInOrder(Log(), {"Error on _lseeki64(file='" + path + "', size=21, offset=14), scanning whole file",
                                            "Error on _lseeki64(file='" + path + "', size=21, offset=0), stop scanning"}));

  // resetOffset: the size, or 0 with its line.
  files_.fail_seek_all = false;
  EXPECT_EQ(poller_->resetOffset(path), 21u);
  files_.fail_size = true;
  EXPECT_EQ(poller_->resetOffset(path), 0u);
  EXPECT_EQ(test::CountOf(Log(), "Can't get fileInfo, CLogPoller::resetOffset(fileName = '" + path + "')"), 1);
}

TEST_F(LogPollerTest, ReadsAreBoundedPerRun) {
  const std::string tail_path = Put("tail.log", "");
  const std::string top_path = Put("top.log", "");
  SetRules({{1, tail_path, "hit"}, {2, top_path, "hit", 0}});
  Run();
  poller_->SetReadLimit(100);
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "hit " + std::to_string(100 + i) + "\n";  // 8 bytes each
  Append("tail.log", lines);
  Put("top.log", lines);

  // The end-growing file is read on over several runs, nothing lost; the
  // top-growing one has its newest 100 bytes (12 whole lines) read once.
  std::vector<Found> first = Run();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (Found{1, 12, Desc(tail_path, "hit", "hit 100")}));
  EXPECT_EQ(first[1], (Found{2, 12, Desc(top_path, "hit", "hit 100")}));
  EXPECT_EQ(poller_->Rule(0).offset, 96u);
  EXPECT_EQ(poller_->Rule(1).offset, 240u);
  int total = 12;
  for (int run = 0; run < 5; ++run) {
    std::vector<Found> f = Run();
    for (const Found& e : f) {
      EXPECT_EQ(e.seq, 1);
      total += e.count;
    }
  }
  EXPECT_EQ(total, 30);
  EXPECT_EQ(poller_->Rule(0).offset, 240u);
}

TEST_F(LogPollerTest, CheckupStampAsTheManagerReceivesIt) {
  Central manager;
  ASSERT_TRUE(manager.Start());
  conf_.SetManager("127.0.0.1", manager.Port());
  conf_.SetDebugMode(1);
  const std::string a = Put("a.log", "");
  SetRules({{4, a, "e"}, {5, a, "f"}, {9, Path("gone.log"), "e", 1, "", 0, 1}});
  conf_.m_CheckupLog = 1;
  Run();
  const std::string line = "D001 UPDATE orv_logmon_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (4,5,9)\n";
  ASSERT_TRUE(manager.WaitForLine("D001", 5000));
  EXPECT_EQ(manager.LinesWithCode("D001"), std::vector<std::string>{line});
  EXPECT_TRUE(test::ContainsInOrder(Log(), {"DB_checkup_logmon() : SEND [" + line.substr(0, line.size() - 1) + "]",
                                            "CLogPoller::scanLogFile() - update checkuptime = 4,5,9"}));
  EXPECT_EQ(poller_->DB_checkup_logmon(""), 1);

  // Without the check-up flag nothing is sent.
  conf_.m_CheckupLog = 0;
  Run();
  ASSERT_TRUE(manager.WaitForClosed(1, 5000));
  EXPECT_EQ(manager.Connections().size(), 1u);
}

TEST_F(LogPollerTest, DebugLinesExactly) {
  conf_.SetDebugMode(1);
  const std::string a = Put("a.log", "");
  const std::string b = Path("b.log");
  SetRules({{4, a, "Error;fail", 1, "retry", 0, 1}, {5, a, "x"}, {9, b, "e", 0, "", 1, 0}});
  Run();
  Append("a.log", "fail here\nfail again\n");
  Run();
  const std::vector<std::string> log = Log();
  EXPECT_TRUE(test::ContainsInOrder(
      log,
      {"CLogPoller::UpdateData(Proc), cnt = 3, modify = 1",
       "  - Config[00] seq = '4', fileName = '" + a +
           "'(Same)(MayNot), tail = '1', keyword - 'Error;fail', except - 'retry', casecomp = '0'",
       "  - Config[01] seq = '5', fileName = '" + a + "', tail = '1', keyword - 'x', except - '', casecomp = '0'",
       "Can't open, CLogPoller::resetOffset(fileName = '" + b + "')",
       "  - Config[02] seq = '9', fileName = '" + b + "', tail = '0', keyword - 'e', except - '', casecomp = '1'",
       "CLogPoller::scanFile[00~01] = '" + a + "' (MayNot), var_file = 0",
       "CLogPoller::scanFile[02~02] = '" + b + "', var_file = 0",
       "Can't open, m_MgmLogCurrName[2]='" + b + "'",
       "CLogPoller::UpdateData(Proc), cnt = 3, modify = 0",
       "  - Found[00] seq = 4, desc = '[" + a + " : fail] fail here', count = 1",
       "  - Found[00] seq = 4, desc = '[" + a + " : fail] fail again', count = 2"}));
  EXPECT_EQ(test::CountOf(log, "  - Config[00] seq = '4', fileName = '" + a +
                                   "'(Same)(MayNot), tail = '1', keyword - 'Error;fail', except - 'retry', "
                                   "casecomp = '0'"),
            1);  // the table is reloaded only when it changed

  // Without debug mode: none of these lines.
  conf_.SetDebugMode(0);
  Append("a.log", "fail three\n");
  Run();
  EXPECT_EQ(test::CountOf(Log(), "  - Found[00] seq = 4, desc = '[" + a + " : fail] fail three', count = 1"), 0);
  EXPECT_EQ(test::CountOf(Log(), "CLogPoller::UpdateData(Proc), cnt = 3, modify = 0"), 1);
}

}  // namespace
}  // namespace orv
