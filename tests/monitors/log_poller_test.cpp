#include "agent/monitors/log_poller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <optional>
#include <string>
#include <vector>

#include "central/central.h"
#include "fakes/code_pages.h"
#include "fakes/fake_clock.h"
#include "fakes/keyword_cases.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/file_read.h"
#include "platform/files.h"

namespace orv {
namespace {

using central::Central;

// A network share as the scripted file source shows it: the files of
// "//files/logs/NAME" are the test folder's "share/NAME", and the share can
// be made not to answer.
const char kShare[] = "//files/logs/";

// The host's files, with status and seek calls that a test can make fail,
// and a count of the opens; what an open answers instead of opening the
// file can be scripted (a writer's lock, a file that is not there, a path
// that does not answer), with the opens that did not answer counted.
class ScriptedFiles : public platform::FileOpener {
 public:
  class File : public platform::ReadableFile {
   public:
    File(std::unique_ptr<platform::ReadableFile> real, ScriptedFiles* owner, std::string path)
        : real_(std::move(real)), owner_(owner), path_(std::move(path)) {}
    bool Size(std::uint64_t* size) override { return !owner_->fail_size && real_->Size(size); }
    bool Seek(std::uint64_t offset) override {
      if (owner_->fail_seek_nonzero && offset != 0) return false;
      if (owner_->fail_seek_all) return false;
      return real_->Seek(offset);
    }
    // As a read of a file that a writer holds locked fails.
    std::int64_t Read(char* buffer, std::size_t n) override {
      return path_ == owner_->fail_reads_of ? -1 : real_->Read(buffer, n);
    }
    bool Identity(platform::FileIdentity* id) override { return !owner_->fail_identity && real_->Identity(id); }

   private:
    std::unique_ptr<platform::ReadableFile> real_;
    ScriptedFiles* owner_;
    std::string path_;
  };

  explicit ScriptedFiles(std::string share_folder) : share_folder_(std::move(share_folder)) {}

  std::unique_ptr<platform::ReadableFile> OpenForReading(const std::string& path, platform::FileLookup* answer) override {
    ++opens;
    ++opens_of[path];
    const std::string real = RealPath(path);
    std::optional<platform::FileLookup> scripted;
    if (NoAnswer(path)) {
      scripted = platform::FileLookup::kNoAnswer;
    } else if (path == fail_opens_of) {
      // Refused while the file is there (a sharing violation); once it is
      // deleted, the system says so.
      scripted = platform::FileExists(real) ? platform::FileLookup::kRefused : platform::FileLookup::kNotFound;
    } else if (auto it = answers.find(path); it != answers.end()) {
      scripted = it->second;
    }
    if (scripted) {
      ++failed_opens;
      if (*scripted == platform::FileLookup::kNoAnswer) ++no_answers;
      *answer = *scripted;
      return nullptr;
    }
    auto file = platform::HostFiles().OpenForReading(real, answer);
    if (!file) return nullptr;
    return std::make_unique<File>(std::move(file), this, path);
  }

  int opens = 0;
  std::map<std::string, int> opens_of;
  bool fail_size = false;
  bool fail_identity = false;
  bool fail_seek_nonzero = false;
  bool fail_seek_all = false;
  std::string fail_reads_of;  // reads of this file fail
  // Opens of this file are refused while it is there, as on Windows while a
  // writer holds it without read sharing; failed_opens counts every open
  // that a script failed.
  std::string fail_opens_of;
  int failed_opens = 0;
  // What the open of these files answers in place of the host.
  std::map<std::string, platform::FileLookup> answers;
  // Paths that begin with this do not answer, as on a file server that is
  // down; nor does the share while share_answers is false. no_answers counts
  // the opens that did not answer: each would have waited for the network's
  // time-out.
  std::string no_answer_prefix;
  std::vector<std::string> no_answer_prefixes;  // the same, for several places
  bool share_answers = true;
  int no_answers = 0;
  // More places like the share: the files of prefix + NAME (either
  // separator) are the real folder's NAME.
  std::vector<std::pair<std::string, std::string>> places;

 private:
  bool NoAnswer(const std::string& path) const {
    for (const std::string& prefix : no_answer_prefixes) {
      if (path.starts_with(prefix)) return true;
    }
    return (!no_answer_prefix.empty() && path.starts_with(no_answer_prefix)) ||
           (!share_answers && path.starts_with(kShare));
  }
  std::string RealPath(const std::string& path) const {
    if (path.starts_with(kShare)) return platform::JoinPath(share_folder_, path.substr(sizeof(kShare) - 1));
    for (const auto& [prefix, folder] : places) {
      if (!path.starts_with(prefix)) continue;
      std::string rest = path.substr(prefix.size());
      std::replace(rest.begin(), rest.end(), '\\', '/');
      return platform::JoinPath(folder, rest);
    }
    return path;
  }

  std::string share_folder_;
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
  // Puts a new file (another identity) in the place of name, the way a
  // writer that recreates its log does.
  void Replace(const std::string& name, const std::string& content) {
    const std::string fresh = Put(name + ".new", content);
    std::error_code ec;
    std::filesystem::rename(fresh, Path(name), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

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
  // The text of every line reported since the last call, in the order
  // reported (from the debug lines: debug mode must be on).
  std::vector<std::string> NewFoundLines() {
    std::vector<std::string> lines;
    const std::vector<std::string> log = Log();
    for (std::size_t i = log_seen_; i < log.size(); ++i) {
      const std::string& m = log[i];
      const std::size_t from = m.find(", desc = '"), to = m.rfind("', count = ");
      if (m.starts_with("  - Found[") && from != std::string::npos && to != std::string::npos && to > from) {
        lines.push_back(m.substr(from + 10, to - from - 10));
      }
    }
    log_seen_ = log.size();
    return lines;
  }

  test::TempDir dir_;
  test::FakeClock clock_;
  AgentContext ctx_;
  CAgentConf conf_;
  ScriptedFiles files_{platform::JoinPath(dir_.path(), "share")};
  std::size_t log_seen_ = 0;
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

// What the scanner reports for one line, in order.
struct Hit {
  std::size_t rule;
  std::string line;
  std::string keyword;
  bool operator==(const Hit& o) const { return rule == o.rule && line == o.line && keyword == o.keyword; }
};

void PrintTo(const Hit& h, std::ostream* os) {
  *os << "{rule " << h.rule << ", '" << h.line.substr(0, 80) << "' (" << h.line.size() << " bytes), '" << h.keyword
      << "'}";
}

// The matches of a stream taken the plain way: cut at every line feed, drop
// the carriage returns of the first kLogLineCap bytes, test every rule.
std::vector<Hit> PlainMatches(const std::vector<LineMatcher>& rules, const std::string& stream, bool finish) {
  std::vector<Hit> out;
  std::size_t start = 0;
  while (start < stream.size()) {
    std::size_t lf = stream.find('\n', start);
    if (lf == std::string::npos && !finish) break;
    std::size_t end = lf == std::string::npos ? stream.size() : lf;
    std::string line;
    for (std::size_t k = start; k < end && k < start + kLogLineCap; ++k) {
      if (stream[k] != '\r') line.push_back(stream[k]);
    }
    for (std::size_t r = 0; r < rules.size(); ++r) {
      if (const std::string* k = rules[r].Match(line)) out.push_back({r, line, *k});
    }
    start = end + 1;
  }
  return out;
}

std::vector<Hit> ScanInPieces(const std::vector<LineMatcher>& rules, const std::string& stream, std::size_t piece,
                              bool finish, std::uint64_t* consumed) {
  std::vector<const LineMatcher*> ptrs;
  for (const LineMatcher& m : rules) ptrs.push_back(&m);
  LineScanner scanner(ptrs, nullptr);
  std::vector<Hit> out;
  LineScanner::Sink sink = [&](std::size_t r, std::string_view line, const std::string& k) {
    out.push_back({r, std::string(line), k});
  };
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    scanner.Feed(std::string_view(stream).substr(at, piece), sink);
    EXPECT_EQ(scanner.Consumed() + scanner.Pending(), std::min(stream.size(), at + piece));
  }
  if (finish) scanner.Finish(sink);
  *consumed = scanner.Consumed();
  return out;
}

TEST(LogScan, ScannerFindsWhatPlainMatchingFindsInAnyPieces) {
  // Rules that take each search path: one long keyword, several (the
  // window hash), short ones, both case modes, excluded words.
  struct RuleText {
    const char* keywords;
    const char* excepts;
    int casecomp;
  };
  const std::vector<std::vector<RuleText>> rule_sets = {
      {{"FATAL", "", 1}},
      {{"timeout;refused;denied", "", 0}},
      {{"error;Disk full", "retry;ignored", 0}, {"ab", "", 1}, {"x", "", 0}, {"PANIC;warn;q", "", 1}},
  };
  std::string fixed;
  fixed += "plain line\nFATAL one\r\nfatal lower\n";
  fixed += "join FA\rTAL by a stray carriage return\n";     // the CR is dropped: a match
  fixed += "ends in CR FATAL\r\r\n";
  fixed += std::string(1020, 'x') + "FATAL past byte 1023, TimeOut too\n";
  fixed += "ERROR then retry later\n";                     // excluded
  fixed += "error " + std::string(1500, '.') + " retry\n";  // excluded past byte 1023
  fixed += "REFUSED " + std::string(kLogLineCap, 'y') + " FATAL after the cap\n";
  fixed += std::string(kLogLineCap - 3, 'z') + "FATAL straddles the cap\n";
  fixed += "\n\nDisk full\nlast one without its line feed: DENIED FATAL";

  // A random stream over a small alphabet with pieces of the keywords
  // mixed in: many partial and whole matches, in both cases.
  std::string random_stream;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char alphabet[] = "FATLfatlimeoudrfsnDEq \r\n\n.xab";
  const char* const words[] = {"FATAL", "fatal", "TimeOut", "refused", "DENIED", "error", "Disk full", "retry",
                               "ab", "PANIC", "warn", "FA\rTAL", "tim\reout"};
  while (random_stream.size() < 60000) {
    if (next(8) == 0) {
      random_stream += words[next(sizeof words / sizeof *words)];
    } else {
      random_stream.push_back(alphabet[next(sizeof alphabet - 1)]);
    }
  }

  const std::size_t pieces[] = {1, 2, 3, 7, 64, 1000, 4096, kLogLineCap + 1, 1u << 20};
  // Each vector width of the search (as far as the processor has it).
  for (int width = 0; width <= 2; ++width) {
  SetSearchVectorLimit(width);
  for (const auto& set : rule_sets) {
    std::vector<LineMatcher> rules;
    for (const RuleText& r : set) rules.emplace_back(SplitWordList(r.keywords), SplitWordList(r.excepts), r.casecomp);
    for (const std::string* stream : {&fixed, &random_stream}) {
      for (bool finish : {false, true}) {
        const std::vector<Hit> expected = PlainMatches(rules, *stream, finish);
        ASSERT_FALSE(expected.empty());
        for (std::size_t piece : pieces) {
          SCOPED_TRACE("width " + std::to_string(width) + ": " + set[0].keywords + (stream == &fixed ? " fixed" : " random") +
                       (finish ? " finished" : "") + " in pieces of " + std::to_string(piece));
          std::uint64_t consumed = 0;
          EXPECT_EQ(ScanInPieces(rules, *stream, piece, finish, &consumed), expected);
          EXPECT_EQ(consumed, finish ? stream->size() : stream->rfind('\n') + 1);
        }
      }
    }
  }
  }
  SetSearchVectorLimit(2);
}

TEST(LogScan, DoubleByteCharactersAreNotFolded) {
  // With a double-byte code page (lead bytes 0x81-0xFE), the second byte of
  // a character may be an ASCII letter: 0x81 0x41 is one Hangul character.
  LeadByteTable cp949{};
  for (int b = 0x81; b <= 0xFE; ++b) cp949[static_cast<std::size_t>(b)] = true;
  struct Case {
    const char* keyword;
    const char* line;
    const LeadByteTable* leads;
    bool match;
  } const cases[] = {
      {"a", "\x81\x41", &cp949, false},
      {"a", "\x81\x41", nullptr, true},  // what folding every byte did
      {"A", "\x81\x41", &cp949, false},
      {"a", "\x81\x41" "A", &cp949, true},
      {"a", "\xb0\xa1" "A", &cp949, true},  // an ASCII letter after a whole character
      {"\x81\x41", "x\x81\x41", &cp949, true},
      {"\x81\x41", "\x81\x61", &cp949, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " / " + c.line);
    LineMatcher m(SplitWordList(c.keyword), {}, 0, c.leads);
    EXPECT_EQ(m.Match(c.line) != nullptr, c.match);
    // The scanner finds what the matcher finds.
    LineScanner scanner({&m}, c.leads);
    int hits = 0;
    scanner.Feed(std::string(c.line) + "\n", [&](std::size_t, std::string_view, const std::string&) { ++hits; });
    EXPECT_EQ(hits, c.match ? 1 : 0);
  }
}

// A UTF-8 line cut at the cap inside a character is still read as UTF-8
// (an ASCII keyword after one syllable found); a line within the cap that
// ends inside a character is not UTF-8 and keeps the lead bytes' reading.
TEST(LogScan, AUtf8LineCutAtTheCapInsideACharacterIsStillUtf8) {
  const LeadByteTable cp949 = test::Cp949LeadBytes();
  LineMatcher m(SplitWordList("ERROR"), {}, 1, &cp949);
  const std::string head = "\xeb\x82\x98" "ERROR ", syllable = "\xec\x9e\x90";
  const std::string capped = head + std::string(kLogLineCap - head.size() - 1, 'x') + syllable + " more";
  const std::string ends_inside = head + syllable.substr(0, 2);
  for (const auto& [line, hits] : {std::pair{capped, 1}, std::pair{ends_inside, 0}}) {
    for (std::size_t piece : {std::size_t{4096}, line.size() + 1}) {
      SCOPED_TRACE(std::to_string(line.size()) + " bytes in pieces of " + std::to_string(piece));
      LineScanner scanner({&m}, &cp949);
      const std::string stream = line + "\n";
      int got = 0;
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        scanner.Feed(std::string_view(stream).substr(at, piece),
                     [&](std::size_t, std::string_view, const std::string&) { ++got; });
      }
      EXPECT_EQ(got, hits);
    }
  }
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

TEST(LogScan, DatedNamesForAbsurdClockValuesDoNotOverflow) {
  struct Case {
    int year, mon;  // tm_year, tm_mon
    const char* name;
  } const cases[] = {
      {INT_MAX, INT_MAX, "5547-47-48"},  // 2147485547; month 2147483648
      {INT_MIN, INT_MIN, "8252-52-53"},  // -2147481748; month -2147483647
      {-1905, 0, "9995-95-01"},          // year -5
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = c.year;
    t.tm_mon = c.mon;
    EXPECT_EQ(BuildDatedName("%Y-%y-%m", t), c.name) << c.year;
  }
}

// ---- the poller ------------------------------------------------------------

TEST_F(LogPollerTest, OnlyNewLinesFromTheBookmarkAndWholeLinesOnly) {
  const std::string path = Put("app.log", "old error line\n");
  SetRules({{7, path, "error"}});
  EXPECT_TRUE(Run().empty());  // lines before the reload are not reported
  EXPECT_EQ(poller_->Rule(0).mark.offset, 15u);

  Append("app.log", "ok\nDisk ERROR a|b\r\nsecond error\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 2, Desc(path, "error", "Disk ERROR a b")}}));
  EXPECT_EQ(poller_->Rule(0).mark.offset, 15u + 3 + 16 + 13);
  EXPECT_TRUE(Run().empty());  // unchanged size reads nothing

  // A line still being written is matched once complete, whole.
  Append("app.log", "half err");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(poller_->Rule(0).mark.offset, 47u);
  Append("app.log", "or he");
  EXPECT_TRUE(Run().empty());
  Append("app.log", "re\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 1, Desc(path, "error", "half error here")}}));
  EXPECT_EQ(poller_->Rule(0).mark.offset, 63u);

  // A long line: one line, and the entry's text stays within 1023 characters.
  Append("app.log", "error" + std::string(1500, 'x') + "\n");
  std::vector<Found> found = Run();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].count, 1);
  EXPECT_EQ(found[0].desc.size(), kLogDescLimit);
  EXPECT_EQ(found[0].desc.rfind(Desc(path, "error", "errorxxx"), 0), 0u);
}

TEST_F(LogPollerTest, ALastLineWithoutLineFeedIsReportedOnceWholeWhenTheFileStopsChanging) {
  const std::string path = Put("app.log", "start\n");
  SetRules({{7, path, "fatal"}});
  Run();
  // Written in two goes, then the writer dies without a line feed.
  Append("app.log", "ok\nFATAL cr");
  EXPECT_TRUE(Run().empty());  // the file changed since the last look
  Append("app.log", "ash");
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 1, Desc(path, "fatal", "FATAL crash")}}));  // unchanged: whole, once
  EXPECT_EQ(poller_->Rule(0).mark.offset, 20u);
  EXPECT_TRUE(Run().empty());
  EXPECT_TRUE(Run().empty());
  Append("app.log", "\nfatal two\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{7, 1, Desc(path, "fatal", "fatal two")}}));
}

TEST_F(LogPollerTest, WholeLinesAreMatchedAndAlarmTextsKeepToOneField) {
  const std::string path = Put("app.log", "");
  SetRules({{7, path, "error", 1, "retry"}});
  Run();
  struct Case {
    std::string line;
    bool match;
    std::string desc_line;  // the line as the alarm text shows it
  };
  const std::string pad(1020, '.');
  const std::vector<Case> cases = {
      {pad + "ERROR across byte 1023", true, (pad + "ERROR across byte 1023")},
      {"error, then " + pad + " retry past byte 1023", false, ""},
      {"tab\terror \x1b[31mred\x1b[0m del\x7f bar|end", true, "tab error  [31mred [0m del  bar end"},
      {std::string(kLogLineCap - 2, 'y') + "error just past the cap", false, ""},
      {"error in a line longer than the cap " + std::string(kLogLineCap, 'z'), true,
       "error in a line longer than the cap " + std::string(kLogLineCap, 'z')},
      {"the line after a long one: error", true, "the line after a long one: error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    Append("app.log", c.line + "\n");
    std::vector<Found> found = Run();
    ASSERT_EQ(found.size(), c.match ? 1u : 0u);
    if (c.match) {
      EXPECT_EQ(found[0].desc, Desc(path, "error", c.desc_line).substr(0, kLogDescLimit));
    }
  }
}

TEST_F(LogPollerTest, ADateBuiltNameThatMovesOnFinishesTheFileItLeaves) {
  struct Case {
    const char* pattern;
    std::int64_t before, after;  // the last look at the old name, the first at the new
    const char* old_name;
    const char* new_name;
  };
  const Case cases[] = {
      {"d_%Y%m%d.log", test::FakeClock::At(2026, 12, 12, 23, 59, 50), test::FakeClock::At(2026, 12, 13, 0, 0, 10),
       "d_20261212.log", "d_20261213.log"},
      {"h_%Y%m%d%H.log", test::FakeClock::At(2026, 12, 12, 9, 59, 50), test::FakeClock::At(2026, 12, 12, 10, 0, 10),
       "h_2026121209.log", "h_2026121210.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string old_path = Put(c.old_name, "old line\n");
    clock_.now = c.before;
    SetRules({{3, Path(c.pattern), "error"}, {4, Path(c.pattern), "warn"}});
    Run();
    // Written after the last look at the old name; the last line even
    // without its line feed (the writer has moved on).
    Append(c.old_name, "ERROR at the end of the old file\nwarn tail");
    clock_.now = c.after;
    const std::string new_path = Put(c.new_name, "error first of the new file\nwarn\n");
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 2, Desc(old_path, "error", "ERROR at the end of the old file")},
                                         {4, 2, Desc(old_path, "warn", "warn tail")}}));
    // The clock set back: the old name again, nothing twice; what is
    // written there now is new.
    clock_.now = c.before;
    EXPECT_TRUE(Run().empty());
    Append(c.old_name, "\nwarn late\n");
    EXPECT_EQ(Run(), (std::vector<Found>{{4, 1, Desc(old_path, "warn", "warn late")}}));
    clock_.now = c.after;
    Append(c.new_name, "error again\n");
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(new_path, "error", "error again")}}));
    EXPECT_TRUE(Run().empty());
  }
}

// A file a date-built name has left is read as the file it is now, as the
// current file is: another file put behind the name, or the file cut and
// written again, after the last look is read from its start; a file read
// only once the name had left it is known by its identity when the name
// comes back. And the mark follows the name while a spent pass budget
// holds the reading back, so no name the clock passes through is skipped.
TEST_F(LogPollerTest, ALeftFileIsReadAsItIsNowAndNoNameIsSkipped) {
  conf_.SetDebugMode(1);
  const std::int64_t before = test::FakeClock::At(2026, 12, 12, 9, 59, 50);
  const std::int64_t after = test::FakeClock::At(2026, 12, 12, 10, 0, 10);
  const std::string pattern = Path("h_%Y%m%d%H.log");
  {
    SCOPED_TRACE("replaced, or cut and written again, after the last look");
    for (bool replace : {true, false}) {
      const std::string old_name = replace ? "h_2026121209.log" : "h_2026121207.log";
      const std::string old_path = Put(old_name, "a line long enough to be cut\n");
      clock_.now = replace ? before : before - 2 * 3600;
      SetRules({{1, pattern, "error"}});
      Run();
      if (replace) {
        Replace(old_name, "error in the file put in its place\n");
      } else {
        Put(old_name, "error cut\n");
      }
      clock_.now = replace ? after : after - 2 * 3600;
      NewFoundLines();
      Run();
      EXPECT_EQ(NewFoundLines(), (std::vector<std::string>{Desc(
                                     old_path, "error", replace ? "error in the file put in its place" : "error cut")}));
    }
  }
  {
    SCOPED_TRACE("read only as a left file, then another file behind the name when it comes back");
    const std::string old_path = Put("h_2026121205.log", "error one\n");
    files_.fail_opens_of = old_path;
    clock_.now = before - 4 * 3600;
    SetRules({{1, pattern, "error"}});
    Run();
    files_.fail_opens_of.clear();
    clock_.now = after - 4 * 3600;
    NewFoundLines();
    Run();
    EXPECT_EQ(NewFoundLines(), (std::vector<std::string>{Desc(old_path, "error", "error one")}));
    Replace("h_2026121205.log", "0123456789error in another file\n");
    clock_.now = before - 4 * 3600;
    Run();
    EXPECT_EQ(NewFoundLines(), (std::vector<std::string>{Desc(old_path, "error", "0123456789error in another file")}));
  }
  {
    SCOPED_TRACE("the name moves on twice while the budget is spent");
    ctx_.timing.log_pass_budget_bytes = 16;
    poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
    const std::string pattern_m = Path("m_%H%M.log");
    Put("m_1105.log", "");
    clock_.now = test::FakeClock::At(2026, 12, 12, 11, 5, 0);
    SetRules({{1, pattern_m, "hit"}});
    Run();
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
      Append("m_1105.log", "hit " + std::to_string(100 + i) + "\n");
      expected.push_back(Desc(Path("m_1105.log"), "hit", "hit " + std::to_string(100 + i)));
    }
    Put("m_1106.log", "hit 206\n");
    Put("m_1107.log", "hit 307\n");
    expected.push_back(Desc(Path("m_1106.log"), "hit", "hit 206"));
    expected.push_back(Desc(Path("m_1107.log"), "hit", "hit 307"));
    NewFoundLines();
    clock_.now = test::FakeClock::At(2026, 12, 12, 11, 6, 0);
    Run();
    clock_.now = test::FakeClock::At(2026, 12, 12, 11, 7, 0);
    for (int pass = 0; pass < 12; ++pass) Run();
    EXPECT_EQ(NewFoundLines(), expected);
  }
}

// The file a date-built name left cannot be read (a writer holds it
// locked): the new file is read all the same and never judged missing, and
// the old file's rest is reported once it can be read, once.
TEST_F(LogPollerTest, ALeftFileThatCannotBeReadHoldsUpNeitherTheNewFileNorItsOwnRest) {
  for (int is_down_a : {1, 0}) {
    SCOPED_TRACE(is_down_a);
    const std::string old_name = is_down_a ? "t_20261212.log" : "h_20261212.log";
    const std::string new_name = is_down_a ? "t_20261213.log" : "h_20261213.log";
    const std::string pattern = is_down_a ? "t_%Y%m%d.log" : "h_%Y%m%d.log";
    const std::string old_path = Put(old_name, "old line\n");
    clock_.now = test::FakeClock::At(2026, 12, 12, 23, 59, 50);
    SetRules({{3, Path(pattern), "error", is_down_a}});
    Run();
    // Written after the last look at the old name.
    if (is_down_a) {
      Append(old_name, "error late in the old file\n");
    } else {
      Put(old_name, "error late in the old file\nold line\n");
    }
    clock_.now = test::FakeClock::At(2026, 12, 13, 0, 10, 0);
    const std::string new_path = Put(new_name, "error first of the new file\n");
    files_.fail_reads_of = old_path;
    conf_.m_CheckupLog = 1;
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(new_path, "error", "error first of the new file")}}));
    conf_.m_CheckupLog = 0;
    EXPECT_EQ(poller_->GetFilerrSeq(), 0);
    if (is_down_a) {
      Append(new_name, "error second of the new file\n");
    } else {
      Put(new_name, "error second of the new file\nerror first of the new file\n");
    }
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(new_path, "error", "error second of the new file")}}));
    files_.fail_reads_of.clear();
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(old_path, "error", "error late in the old file")}}));
    EXPECT_TRUE(Run().empty());
  }
}

// The file a date-built name left cannot even be opened while it is still
// there (a writer holds it without read sharing): the new file is read all
// the same, and the left file's rest once it can be opened, nothing twice.
// A left file that is gone is given up at the next run, not tried forever.
TEST_F(LogPollerTest, ALeftFileThatCannotBeOpenedKeepsItsRestUntilItIsGone) {
  for (int is_down_a : {1, 0}) {
    SCOPED_TRACE(is_down_a);
    const std::string prefix = is_down_a ? "ot_" : "oh_";
    const std::string day1 = prefix + "20261212.log", day2 = prefix + "20261213.log", day3 = prefix + "20261214.log";
    // A line written the way the file grows: at its end, or at its top.
    auto write = [&](const std::string& name, const std::string& line) {
      if (is_down_a) {
        Append(name, line + "\n");
      } else {
        Put(name, line + "\n" + dir_.Read(name));
      }
    };
    const std::string path1 = Put(day1, "old line\n");
    clock_.now = test::FakeClock::At(2026, 12, 12, 23, 59, 50);
    SetRules({{3, Path(prefix + "%Y%m%d.log"), "error", is_down_a}});
    Run();

    // Written after the last look at the old name; the roll-over and the
    // next run cannot open the old file.
    write(day1, "error late in the first file");
    clock_.now = test::FakeClock::At(2026, 12, 13, 0, 10, 0);
    const std::string path2 = Put(day2, "error first of the second file\n");
    files_.fail_opens_of = path1;
    conf_.m_CheckupLog = 1;
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path2, "error", "error first of the second file")}}));
    conf_.m_CheckupLog = 0;
    EXPECT_EQ(poller_->GetFilerrSeq(), 0);
    write(day2, "error second of the second file");
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path2, "error", "error second of the second file")}}));
    files_.fail_opens_of.clear();
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path1, "error", "error late in the first file")}}));
    EXPECT_TRUE(Run().empty());

    // The next roll-over cannot open the second file either, and then it
    // is deleted: its rest is lost with it, and it is not looked for again.
    write(day2, "error late in the second file");
    clock_.now = test::FakeClock::At(2026, 12, 14, 0, 10, 0);
    const std::string path3 = Put(day3, "error first of the third file\n");
    files_.fail_opens_of = path2;
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path3, "error", "error first of the third file")}}));
    ASSERT_TRUE(platform::RemoveFile(path2));
    EXPECT_TRUE(Run().empty());
    const int tries = files_.failed_opens;
    EXPECT_TRUE(Run().empty());
    EXPECT_TRUE(Run().empty());
    EXPECT_EQ(files_.failed_opens, tries);
    files_.fail_opens_of.clear();
  }
}

// Only the system's word that the file is not there gives a left file up;
// while its open is refused (access denied to a file deleted while another
// program holds it, a sharing violation) its rest waits for the run that
// can read it.
TEST_F(LogPollerTest, ALeftFileIsGivenUpOnlyWhenTheSystemSaysItIsNotThere) {
  struct Case {
    const char* name;
    platform::FileLookup answer;  // what the open answers meanwhile
    bool rest_read;
  } cases[] = {{"refused", platform::FileLookup::kRefused, true},
               {"not found", platform::FileLookup::kNotFound, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = c.rest_read ? "nu_" : "nn_";
    const std::string day1 = prefix + "20261212.log", day2 = prefix + "20261213.log";
    const std::string path1 = Put(day1, "old line\n");
    clock_.now = test::FakeClock::At(2026, 12, 12, 23, 59, 50);
    SetRules({{3, Path(prefix + "%Y%m%d.log"), "error", 1}});
    Run();

    // Written after the last look at the old name; from the roll-over on,
    // the old file cannot be opened for two runs.
    Append(day1, "error late in the first file\n");
    clock_.now = test::FakeClock::At(2026, 12, 13, 0, 10, 0);
    const std::string path2 = Put(day2, "error first of the second file\n");
    files_.answers[path1] = c.answer;
    EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path2, "error", "error first of the second file")}}));
    EXPECT_TRUE(Run().empty());
    files_.answers.clear();
    const std::vector<Found> rest{{3, 1, Desc(path1, "error", "error late in the first file")}};
    EXPECT_EQ(Run(), c.rest_read ? rest : std::vector<Found>{});
    EXPECT_TRUE(Run().empty());
  }
}

// A file server that is down fails the open of every file on it, each only
// after the network's time-out. However many files an hourly name has left
// unread meanwhile, a pass makes one open there (the oldest left file's),
// and the current file, on the same server, counts as not opened without a
// call; a left file that is there but locked holds up none of the others.
// Once the server answers, every left file's rest is read once, oldest
// first.
TEST_F(LogPollerTest, AServerThatDoesNotAnswerCostsAPassOneTryAtItsLeftFiles) {
  auto name = [](int hour) {
    return "sh_20261212" + std::string(hour < 10 ? "0" : "") + std::to_string(hour) + ".log";
  };
  auto at = [](int hour) { return test::FakeClock::At(2026, 12, 12, hour, 10); };
  conf_.SetDebugMode(1);
  const std::string path1 = Put(name(1), "old line\n");
  clock_.now = at(1);
  SetRules({{3, Path("sh_%Y%m%d%H.log"), "error"}});
  Run();
  Append(name(1), "error late in hour 1\n");

  // The file the name leaves at hour 2 is there but locked.
  clock_.now = at(2);
  Put(name(2), "error first in hour 2\n");
  files_.fail_opens_of = path1;
  EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(Path(name(2)), "error", "error first in hour 2")}}));
  Append(name(2), "error late in hour 2\n");

  // From hour 3 on the server does not answer; its writer goes on with a
  // file per hour.
  files_.no_answer_prefix = Path("sh_");
  for (int hour = 3; hour <= 22; ++hour) {
    SCOPED_TRACE(hour);
    clock_.now = at(hour);
    Put(name(hour), "error in hour " + std::to_string(hour) + "\n");
    const int opens = files_.opens;
    EXPECT_TRUE(Run().empty());
    // The oldest unfinished left file's open, and nothing more.
    EXPECT_EQ(files_.opens - opens, 1);
  }

  // The server answers again, the locked file is still locked.
  files_.no_answer_prefix.clear();
  clock_.now = at(23);
  Put(name(23), "error in hour 23\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{3, 22, Desc(Path(name(2)), "error", "error late in hour 2")}}));
  files_.fail_opens_of.clear();
  EXPECT_EQ(Run(), (std::vector<Found>{{3, 1, Desc(path1, "error", "error late in hour 1")}}));
  EXPECT_TRUE(Run().empty());

  std::vector<std::string> expected{Desc(Path(name(2)), "error", "error first in hour 2"),
                                    Desc(Path(name(2)), "error", "error late in hour 2")};
  for (int hour = 3; hour <= 23; ++hour) {
    expected.push_back(Desc(Path(name(hour)), "error", "error in hour " + std::to_string(hour)));
  }
  expected.push_back(Desc(path1, "error", "error late in hour 1"));
  EXPECT_EQ(NewFoundLines(), expected);
}

// What a left file's open answers decides what it holds up. Refused at once
// (access denied, a sharing or lock violation: the file is there and cannot
// be read now), it is tried again next run and holds up nothing: the later
// left file and the current one are read in that run. Not there, it is
// given up. Its path not answering ends the run's tries there: no further
// call is made under that folder or share in the run, and every file waits,
// unread, for the run that can read it.
TEST_F(LogPollerTest, ARefusedLeftFileHoldsUpNothingAndOneThatDoesNotAnswerEndsTheRunsTries) {
  struct Case {
    const char* prefix;
    platform::FileLookup answer;  // what the open of the hour-1 file answers in hours 2 and 3
    std::vector<std::string> hour2, hour3, answered;  // lines found in the runs of hours 2 and 3, and after
    int hour3_opens;  // opens in hour 3's run
  };
  auto name = [](const std::string& prefix, int hour) { return prefix + "202612120" + std::to_string(hour) + ".log"; };
  auto line = [&](const std::string& prefix, int hour, const std::string& text) {
    return Desc(Path(name(prefix, hour)), "error", text);
  };
  const Case cases[] = {
      {"r_", platform::FileLookup::kRefused, {line("r_", 2, "error first in hour 2")},
       {line("r_", 2, "error late in hour 2"), line("r_", 3, "error first in hour 3")},
       {line("r_", 1, "error late in hour 1")}, 3},
      {"n_", platform::FileLookup::kNotFound, {line("n_", 2, "error first in hour 2")},
       {line("n_", 2, "error late in hour 2"), line("n_", 3, "error first in hour 3")}, {}, 2},
      {"s_", platform::FileLookup::kNoAnswer, {}, {},
       {line("s_", 1, "error late in hour 1"), line("s_", 2, "error first in hour 2"),
        line("s_", 2, "error late in hour 2"), line("s_", 3, "error first in hour 3")}, 1},
  };
  auto at = [](int hour) { return test::FakeClock::At(2026, 12, 12, hour, 10); };
  conf_.SetDebugMode(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string path1 = Put(name(c.prefix, 1), "old line\n");
    clock_.now = at(1);
    SetRules({{3, Path(std::string(c.prefix) + "%Y%m%d%H.log"), "error"}});
    Run();
    NewFoundLines();

    Append(name(c.prefix, 1), "error late in hour 1\n");
    clock_.now = at(2);
    Put(name(c.prefix, 2), "error first in hour 2\n");
    files_.answers[path1] = c.answer;
    Run();
    EXPECT_EQ(NewFoundLines(), c.hour2);

    Append(name(c.prefix, 2), "error late in hour 2\n");
    clock_.now = at(3);
    Put(name(c.prefix, 3), "error first in hour 3\n");
    const int opens = files_.opens;
    Run();
    EXPECT_EQ(NewFoundLines(), c.hour3);
    EXPECT_EQ(files_.opens - opens, c.hour3_opens);

    files_.answers.clear();
    Run();
    EXPECT_EQ(NewFoundLines(), c.answered);
    Run();
    EXPECT_TRUE(NewFoundLines().empty());
  }
}

// Ten rules read ten files on one file server. While it does not answer, a
// run waits for it once: the first open there that does not answer, and
// no call at all for every other file on it, which reads as a file that
// cannot be opened (the same alarm), while a file elsewhere is read as
// ever. Once the server answers, every line written meanwhile is found,
// once, the files its hourly names left included.
TEST_F(LogPollerTest, TenRulesOnAShareThatDoesNotAnswerCostARunOneWait) {
  auto hourly = [](int i, int hour) {
    return "h" + std::to_string(i) + "_20261212" + (hour < 10 ? "0" : "") + std::to_string(hour) + ".log";
  };
  auto at = [](int hour) { return test::FakeClock::At(2026, 12, 12, hour, 10); };
  auto on_share = [](const std::string& name) { return std::string(kShare) + name; };
  auto line = [&](const std::string& name, const std::string& text) { return Desc(on_share(name), "error", text); };
  // Five rules on fixed names and five on hourly names, all on the share,
  // and one on a local file.
  std::vector<Rule> rules;
  for (int i = 0; i < 5; ++i) {
    Put("share/app" + std::to_string(i) + ".log", "old line\n");
    rules.push_back({i + 1, on_share("app" + std::to_string(i) + ".log"), "error"});
  }
  for (int i = 5; i < 10; ++i) {
    Put("share/" + hourly(i, 9), "old line\n");
    rules.push_back({i + 1, on_share("h" + std::to_string(i) + "_%Y%m%d%H.log"), "error"});
  }
  const std::string local = Put("local.log", "old line\n");
  rules.push_back({11, local, "error"});
  conf_.SetDebugMode(1);
  clock_.now = at(9);
  SetRules(rules);
  Run();
  NewFoundLines();

  // The server stops answering; its writers go on, and the hourly names
  // move on twice.
  files_.share_answers = false;
  std::vector<std::string> expected;  // every line, in the order the server's return reads them
  for (int i = 0; i < 5; ++i) {
    const std::string app = "app" + std::to_string(i) + ".log";
    Append("share/" + app, "error in " + app + "\n");
    expected.push_back(line(app, "error in " + app));
  }
  for (int i = 5; i < 10; ++i) {
    Append("share/" + hourly(i, 9), "error late in " + hourly(i, 9) + "\n");
    for (int hour : {9, 10, 11}) {
      expected.push_back(line(hourly(i, hour), (hour == 9 ? "error late in " : "error in ") + hourly(i, hour)));
    }
  }
  conf_.m_CheckupLog = 1;
  for (int hour : {10, 11}) {
    SCOPED_TRACE(hour);
    clock_.now = at(hour);
    for (int i = 5; i < 10; ++i) Put("share/" + hourly(i, hour), "error in " + hourly(i, hour) + "\n");
    Append("local.log", "error local in hour " + std::to_string(hour) + "\n");
    const int waits = files_.no_answers, opens = files_.opens;
    Run();
    EXPECT_EQ(files_.no_answers - waits, 1);
    EXPECT_EQ(files_.opens - opens, 2);  // the server's one, and the local file
    EXPECT_EQ(NewFoundLines(), (std::vector<std::string>{
                                   Desc(local, "error", "error local in hour " + std::to_string(hour))}));
    std::string names;
    for (int i = 0; i < 10; ++i) {
      if (i > 0) names += ", ";
      names += on_share(i < 5 ? "app" + std::to_string(i) + ".log" : hourly(i, hour));
    }
    EXPECT_EQ(poller_->GetFilerrSeq(), 1);
    EXPECT_EQ(poller_->GetFilerrNames(), names);
  }

  files_.share_answers = true;
  conf_.m_CheckupLog = 0;
  Run();
  EXPECT_EQ(NewFoundLines(), expected);
  Run();
  EXPECT_TRUE(NewFoundLines().empty());
}

// One share or drive can lead to several servers or disks: a namespace
// sends "\\corp\dfs\siteA" and "\\corp\dfs\siteB" to two file servers, and
// "C:\data\mnt" is a mount point of another volume. While siteA and the
// mount do not answer, a pass waits once for each (siteA's two files cost
// one wait), and every other file under the same share or drive is read as
// ever: no false alarm for it, and the reload in that pass starts it at its
// end, so its old lines are never reported. Once they answer, the files the
// reload could not open are read from their start.
TEST_F(LogPollerTest, APathThatDoesNotAnswerHoldsUpOnlyTheFilesInItsFolder) {
  files_.places = {{"\\\\corp\\dfs\\", Path("dfs")}, {"C:\\data\\", Path("c")}};
  const std::string mount = "C:\\data\\mnt\\app.log", local = "C:\\data\\var\\app.log",
                    link_app = "\\\\corp\\dfs\\siteA\\app.log", link_web = "\\\\corp\\dfs\\siteA\\web.log",
                    other_link = "\\\\corp\\dfs\\siteB\\app.log";
  for (const char* name : {"c/mnt/app.log", "c/var/app.log", "dfs/siteA/app.log", "dfs/siteA/web.log",
                           "dfs/siteB/app.log"}) {
    Put(name, "error old line\n");
  }
  files_.no_answer_prefixes = {"\\\\corp\\dfs\\siteA\\", "C:\\data\\mnt\\"};
  conf_.m_CheckupLog = 1;
  SetRules({{1, mount, "error"}, {2, local, "error"}, {3, link_app, "error"}, {4, link_web, "error"},
            {5, other_link, "error"}});
  const std::string dead = mount + ", " + link_app + ", " + link_web;
  int waits = files_.no_answers;
  EXPECT_TRUE(Run().empty());
  EXPECT_EQ(files_.no_answers - waits, 2);
  EXPECT_EQ(poller_->GetFilerrSeq(), 1);
  EXPECT_EQ(poller_->GetFilerrNames(), dead);

  for (const char* name : {"c/mnt/app.log", "c/var/app.log", "dfs/siteA/app.log", "dfs/siteA/web.log",
                           "dfs/siteB/app.log"}) {
    Append(name, std::string("error new in ") + name + "\n");
  }
  waits = files_.no_answers;
  EXPECT_EQ(Run(), (std::vector<Found>{{2, 1, Desc(local, "error", "error new in c/var/app.log")},
                                       {5, 1, Desc(other_link, "error", "error new in dfs/siteB/app.log")}}));
  EXPECT_EQ(files_.no_answers - waits, 2);
  EXPECT_EQ(poller_->GetFilerrSeq(), 1);
  EXPECT_EQ(poller_->GetFilerrNames(), dead);

  files_.no_answer_prefixes.clear();
  EXPECT_EQ(Run(), (std::vector<Found>{{1, 2, Desc(mount, "error", "error old line")},
                                       {3, 2, Desc(link_app, "error", "error old line")},
                                       {4, 2, Desc(link_web, "error", "error old line")}}));
  EXPECT_EQ(poller_->GetFilerrSeq(), 0);
  EXPECT_TRUE(Run().empty());
}

// With a date-built folder each left file is in a folder of its own. Once
// the oldest unfinished one's folder has not answered, the run tries no
// later left file, though its folder would answer: the left files' lines
// are read oldest first once it answers (the current file is read all the
// same).
TEST_F(LogPollerTest, ALeftFileWhosePathDidNotAnswerEndsTheRunsTriesAtTheLaterLeftFiles) {
  auto folder = [](int hour) { return "day_202612120" + std::to_string(hour); };
  auto file = [&](int hour) { return platform::JoinPath(folder(hour), "app.log"); };
  auto line = [&](int hour, const std::string& text) { return Desc(Path(file(hour)), "error", text); };
  auto at = [](int hour) { return test::FakeClock::At(2026, 12, 12, hour, 10); };
  conf_.SetDebugMode(1);
  Put(file(1), "old line\n");
  clock_.now = at(1);
  SetRules({{3, platform::JoinPath(Path("day_%Y%m%d%H"), "app.log"), "error"}});
  Run();
  Append(file(1), "error late in hour 1\n");

  // The hour-1 folder stops answering as the name moves on to hour 2.
  files_.no_answer_prefix = Path(folder(1));
  clock_.now = at(2);
  Put(file(2), "error first in hour 2\n");
  Run();
  Append(file(2), "error late in hour 2\n");
  clock_.now = at(3);
  Put(file(3), "error first in hour 3\n");
  Run();
  EXPECT_EQ(NewFoundLines(), (std::vector<std::string>{line(2, "error first in hour 2"),
                                                       line(3, "error first in hour 3")}));

  files_.no_answer_prefix.clear();
  Run();
  EXPECT_EQ(NewFoundLines(),
            (std::vector<std::string>{line(1, "error late in hour 1"), line(2, "error late in hour 2")}));
}

TEST_F(LogPollerTest, AHangulLineDoesNotMatchAnAsciiKeywordWithADoubleByteCodePage) {
  LeadByteTable cp949{};
  for (int b = 0x81; b <= 0xFE; ++b) cp949[static_cast<std::size_t>(b)] = true;
  poller_->SetLeadBytes(cp949);
  const std::string path = Put("app.log", "");
  SetRules({{6, path, "a"}});
  Run();
  Append("app.log", "\x81\x41\x81\x42 \xb0\xa1\n\xb0\xa1 A\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{6, 1, Desc(path, "a", "\xb0\xa1 A")}}));
}

// In a double-byte code page a keyword or an excluded word counts only
// where it starts on a character boundary of the line, also when the block
// search first finds its bytes across two characters; a line that is UTF-8
// is read as UTF-8, any other line by the code page's lead bytes.
TEST_F(LogPollerTest, KeywordsAndExcludedWordsMatchOnlyWholeCharacters) {
  ctx_.lead_bytes = test::Cp949LeadBytes();
  poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
  std::vector<test::CharKeywordCase> cases = test::CharKeywordCases();
  const std::size_t utf8_from = cases.size();
  for (const test::CharKeywordCase& c : test::Utf8KeywordCases()) cases.push_back(c);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const test::CharKeywordCase& c = cases[i];
    SCOPED_TRACE(c.keyword + " / " + c.exclude + " in " + c.text + ", casecomp " + std::to_string(c.casecomp) +
                 (i >= utf8_from ? ", UTF-8" : ""));
    const std::string name = "app" + std::to_string(i) + ".log";
    const std::string path = Put(name, "");
    SetRules({{6, path, c.keyword, 1, c.exclude, c.casecomp}});
    Run();
    Append(name, "plain line\n" + c.text + "\n");
    std::string shown = c.keyword;
    if (c.casecomp == 0) {
      for (char& ch : shown) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    std::vector<Found> want;
    if (c.match) want.push_back({6, 1, Desc(path, shown, c.text)});
    EXPECT_EQ(Run(), want);
  }
}

TEST_F(LogPollerTest, ALongLineIsCutBetweenCharacters) {
  // The context's code page, 949: syllables after one ASCII byte or none,
  // so that one of the two byte limits falls after a lead byte.
  ctx_.lead_bytes = test::Cp949LeadBytes();
  poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
  const std::string path = Put("app.log", "");
  SetRules({{6, path, "error"}});
  Run();
  for (const std::string head : {"error ", "error a"}) {
    SCOPED_TRACE(head);
    std::string line = head;
    while (line.size() < 2000) line += "\xb0\xa1";
    Append("app.log", line + "\n");
    const std::vector<Found> found = Run();
    ASSERT_EQ(found.size(), 1u);
    const std::string& desc = found[0].desc;
    EXPECT_GE(desc.size(), kLogDescLimit - 1);
    EXPECT_LE(desc.size(), kLogDescLimit);
    EXPECT_EQ(desc, Desc(path, "error", line).substr(0, desc.size()));
    EXPECT_TRUE(test::WholeCharacters(desc, ctx_.lead_bytes));
  }
}

TEST_F(LogPollerTest, AFileIsKnownByItsIdentityNotByItsFirstBytes) {
  const std::string header = "# server log, format 2\n# fields: time level text\n";
  const std::string path = Put("app.log", header + "boot ok\n");
  SetRules({{5, path, "error"}});
  Run();
  // Recreated with the same header, already longer than the bookmark.
  Replace("app.log", header + "error in the first line\nmore text to pass the old end\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "error", "error in the first line")}}));
  // The same file growing is read from its bookmark.
  Append("app.log", "error two\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "error", "error two")}}));
}

// A file whose identity cannot be read may be another file behind the name:
// it waits for a run that can tell, the current file and a file the name
// has left alike, rather than being read from the old file's bookmark.
TEST_F(LogPollerTest, AFileOfUnknownIdentityWaitsForARunThatCanTell) {
  const std::string header = "# server log, format 2\n# fields: time level text\n";
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left ? "left file" : "current file");
    clock_.now = test::FakeClock::At(2024, 3, 7, 9, 5);
    const std::string name = left ? "id_0905.log" : "id.log";
    const std::string path = Put(name, header + "boot ok\n");
    SetRules({{5, Path(left ? "id_%H%M.log" : "id.log"), "error"}});
    Run();
    // At the old bookmark the new file holds " error in the first line".
    Replace(name, header + "previous error in the first line\nmore text to pass the old end\n");
    if (left) clock_.now = test::FakeClock::At(2024, 3, 7, 9, 6);
    files_.fail_identity = true;
    EXPECT_TRUE(Run().empty());
    files_.fail_identity = false;
    EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "error", "previous error in the first line")}}));
  }
}

// A file the name has left whose seeks fail is not given up: its rest is
// read at a later run.
TEST_F(LogPollerTest, ALeftFileWhoseSeeksFailIsReadLater) {
  clock_.now = test::FakeClock::At(2024, 3, 7, 9, 5);
  const std::string path = Put("s_0905.log", "boot ok\n");
  SetRules({{5, Path("s_%H%M.log"), "error"}});
  Run();
  Append("s_0905.log", "error before the move\n");
  clock_.now = test::FakeClock::At(2024, 3, 7, 9, 6);
  files_.fail_seek_all = true;
  EXPECT_TRUE(Run().empty());
  files_.fail_seek_all = false;
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "error", "error before the move")}}));
}

TEST_F(LogPollerTest, AFetchCommittingBetweenCountAndSlotsDoesNotMixThem) {
  const std::string a = Put("a.log", "");
  const std::string b = Put("b.log", "");
  SetRules({{1, a, "error"}});
  Run();
  // A fetch has written a longer table but not raised the flag yet: the
  // run keeps to the rules of its last reload.
  LogMonTable t = conf_.GetLogMonTable();
  t.count = 2;
  t.m_LmSeq[1] = 2;
  t.m_LmPath[1] = b;
  t.m_LmKeyword[1] = "error";
  t.m_LmIsDownA[1] = 1;
  conf_.SetLogMonTable(t);
  Append("a.log", "error a\n");
  Append("b.log", "error b\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{1, 1, Desc(a, "error", "error a")}}));
  EXPECT_EQ(poller_->GetRuleCount(), 1);
  conf_.SetLogMonModified(1);
  Run();
  EXPECT_EQ(poller_->GetRuleCount(), 2);
  Append("b.log", "error b2\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{2, 1, Desc(b, "error", "error b2")}}));
}

TEST_F(LogPollerTest, OnlyRegularFilesAreOpened) {
  // A folder, and on POSIX systems a pipe without a writer (whose plain
  // open would wait for one for good): files that cannot be opened.
  std::vector<std::string> names = {platform::JoinPath(dir_.path(), "folder.log")};
  std::filesystem::create_directories(names[0]);
#ifndef _WIN32
  names.push_back(Path("pipe.log"));
  ASSERT_EQ(::mkfifo(names[1].c_str(), 0600), 0);
#endif
  std::vector<Rule> rules;
  for (std::size_t i = 0; i < names.size(); ++i) rules.push_back({static_cast<int>(30 + i), names[i], "e"});
  SetRules(rules);
  conf_.m_CheckupLog = 1;
  Run();
  EXPECT_EQ(poller_->GetFilerrSeq(), 30);
  std::string joined;
  for (const std::string& n : names) {
    joined += (joined.empty() ? "" : ", ") + n;
    EXPECT_EQ(test::CountOf(Log(), "Can't open, CLogPoller::resetOffset(fileName = '" + n + "')"), 1);
    EXPECT_EQ(test::CountOf(Log(), "Can't open, Alarm='" + n + "'"), 1);
  }
  EXPECT_EQ(poller_->GetFilerrNames(), joined);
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
  EXPECT_EQ(poller_->Rule(0).mark.offset, 150u);

  // Growth that ends inside a line reads the whole lines before it only.
  Put("top.log", "new fail\n" + std::string(3, 'q') + "\n" + fresh + old_lines);  // +13 bytes
  poller_->scanLogFile(&conf_);
  EXPECT_EQ(poller_->GetFoundCount(), 1);
  Put("top.log", "x fail\n" + std::string(2, 'q') + "\n" + fresh + old_lines);  // shrank: all read
  poller_->scanLogFile(&conf_);
  ASSERT_EQ(poller_->GetFoundCount(), 1);
  EXPECT_EQ(poller_->GetFoundLineCount(0), 3);
  EXPECT_EQ(poller_->Rule(0).mark.offset, 160u);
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
  EXPECT_EQ(poller_->Rule(0).mark.offset, 0u);
  Put("app.log", "boom 2\nmore\nmore\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(path, "boom", "boom 2")}}));

  // Replaced by another file already larger than the bookmark.
  Replace("app.log", "rotated: boom 3\nand a good deal more text\n");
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
  EXPECT_EQ(poller_->Rule(0).mark.offset, 10u);
  Append("app_20240307.log", "warn late\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{4, 1, Desc(Path("app_20240307.log"), "warn", "warn late")}}));

  clock_.now = test::FakeClock::At(2024, 3, 8, 0, 1);
  const std::string today = Put("app_20240308.log", "first fail of the day\nwarn two\nthird line here\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{5, 1, Desc(today, "fail", "first fail of the day")},
                                       {4, 1, Desc(today, "warn", "warn two")}}));
  // The reload opens each rule's file, each run the group's file once, and
  // the run at the roll-over the file left behind too.
  EXPECT_EQ(files_.opens, 2 + 1 + 1 + 2);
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
  EXPECT_EQ(poller_->Rule(2).mark.offset, 3u);
}

TEST_F(LogPollerTest, AReloadKeepsTheMarksOfUnchangedRulesAndStartsChangedOnesAtTheEnd) {
  // Lines written between a run and a reload: an unchanged rule reports
  // them once, after the reload; a changed or new rule does not.
  const std::string a = Put("a.log", ""), b = Put("b.log", ""), c = Put("c.log", "");
  SetRules({{1, a, "error"}, {2, b, "error"}, {3, c, "warn"}, {4, c, "fail"}});
  EXPECT_TRUE(Run().empty());
  Append("a.log", "error before the reload\n");
  Append("b.log", "error before the reload\n");
  Append("c.log", "warn before\nfail before\n");
  // a unchanged under another seq and place; b's keywords change; c's group
  // keeps both rules; d is new over an existing file.
  const std::string d = Put("d.log", "error old\n");
  SetRules({{5, b, "error;x"}, {6, a, "error"}, {7, c, "fail"}, {8, c, "warn"}, {9, d, "error"}});
  EXPECT_EQ(Run(), (std::vector<Found>{{6, 1, Desc(a, "error", "error before the reload")},
                                       {8, 1, Desc(c, "warn", "warn before")},
                                       {7, 1, Desc(c, "fail", "fail before")}}));
  EXPECT_TRUE(Run().empty()) << "nothing twice";

  // A group that gains a rule starts at the end: the new rule must not
  // report what came before it.
  Append("c.log", "warn again\n");
  SetRules({{7, c, "fail"}, {8, c, "warn"}, {10, c, "again"}});
  EXPECT_TRUE(Run().empty());
  Append("c.log", "warn again\n");
  EXPECT_EQ(Run(), (std::vector<Found>{{8, 1, Desc(c, "warn", "warn again")}, {10, 1, Desc(c, "again", "warn again")}}));
}

TEST_F(LogPollerTest, ARuleChangedOnlyInItsExcludedWordsCaseOrDirectionStartsAtTheEnd) {
  // Same path and keyword, one other setting changed: a line written
  // between the last run and the reload matches both the old and the new
  // rule, and must not be reported, as for any changed rule.
  struct Row {
    const char* name;
    std::string except_text;
    int casecomp;
    int is_down_a;
  } const rows[] = {
      {"excluded words", "retry", 0, 1},
      {"case flag", "", 1, 1},
      {"read direction", "", 0, 0},
  };
  int file = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string name = "row" + std::to_string(file++) + ".log";
    const std::string path = Put(name, "");
    SetRules({{1, path, "error"}});
    EXPECT_TRUE(Run().empty());
    Append(name, "error before the reload\n");
    Rule changed{1, path, "error", r.is_down_a, r.except_text, r.casecomp};
    SetRules({changed});
    EXPECT_TRUE(Run().empty()) << "the changed rule went on from the old rule's mark";
  }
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

TEST_F(LogPollerTest, ReadsAreBoundedPerPass) {
  const std::string tail_path = Put("tail.log", "");
  const std::string top_path = Put("top.log", "");
  const std::string other_path = Put("other.log", "");
  ctx_.timing.log_pass_budget_bytes = 100;
  poller_ = std::make_unique<CLogPoller>(&conf_, ctx_, files_);
  SetRules({{1, tail_path, "hit"}, {2, top_path, "hit", 0}, {3, other_path, "hit"}});
  Run();
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "hit " + std::to_string(100 + i) + "\n";  // 8 bytes each
  Append("tail.log", lines);
  Put("top.log", lines);
  Append("other.log", lines);

  // The first end-growing file takes the pass's 100 bytes (12 whole lines);
  // the top-growing one is read in full whatever the budget; the last file,
  // with the budget spent, still moves on by a line. Nothing is lost: the
  // rest comes in the following passes.
  std::vector<Found> first = Run();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (Found{1, 12, Desc(tail_path, "hit", "hit 100")}));
  EXPECT_EQ(first[1], (Found{2, 30, Desc(top_path, "hit", "hit 100")}));
  EXPECT_EQ(first[2].seq, 3);
  EXPECT_GE(first[2].count, 1);
  EXPECT_EQ(poller_->Rule(0).mark.offset, 96u);
  EXPECT_EQ(poller_->Rule(1).mark.offset, 240u);
  int total[2] = {12, first[2].count};
  for (int run = 0; run < 8; ++run) {
    for (const Found& e : Run()) {
      ASSERT_NE(e.seq, 2);
      total[e.seq == 1 ? 0 : 1] += e.count;
    }
  }
  EXPECT_EQ(total[0], 30);
  EXPECT_EQ(total[1], 30);
  EXPECT_EQ(poller_->Rule(0).mark.offset, 240u);
  EXPECT_EQ(poller_->Rule(2).mark.offset, 240u);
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
