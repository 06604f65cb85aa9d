#include "agent/monitors/event_poller.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "agent/monitors/alarm_pusher.h"
#include "central/central.h"
#include "fakes/code_pages.h"
#include "fakes/fake_clock.h"
#include "fakes/keyword_cases.h"
#include "fakes/log_lines.h"
#include "fakes/manager_fixture.h"
#include "fakes/scripted_event_log.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

using central::Central;
using platform::kEventError;
using platform::kEventWarning;

constexpr std::int64_t kT0 = 1700000000;
const std::string kSysKey = "SYSTEM\\CurrentControlSet\\SERVICES\\EventLog\\system\\";

struct Rule {
  int seq;
  int type;
  std::string name, keyword;
  int casecomp = 0;
};

// Counts the sleeps a run asks for and returns at once.
struct CountingSleeper : platform::Sleeper {
  bool Sleep(std::int64_t) override {
    ++sleeps;
    return true;
  }
  int sleeps = 0;
};

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  Central manager;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedEventLog events;
  CountingSleeper sleeper;

  Fixture() {
    clock.now = kT0;
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    ctx.sleeper = &sleeper;
    conf.SetManager("127.0.0.1", Central::UnusedPort());
  }
  void StartManager() {
    ASSERT_TRUE(manager.Start());
    conf.SetManager("127.0.0.1", manager.Port());
  }
  void SetRules(const std::vector<Rule>& rules) {
    EventTable t;
    t.count = static_cast<std::int32_t>(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
      t.m_EvSeq[i] = rules[i].seq;
      t.m_EvType[i] = rules[i].type;
      t.m_EvName[i] = rules[i].name;
      t.m_EvKeyword[i] = rules[i].keyword;
      t.m_EvCaseComp[i] = rules[i].casecomp;
    }
    conf.SetEventTable(t);
    conf.SetEventModified(1);
  }
  // A source of the system log whose message id formats as text.
  void Message(const std::string& log, const std::string& source, std::uint32_t id, const std::string& text) {
    events.Source(log, source, "C:\\m\\" + source + ".dll");
    events.Message("C:\\m\\" + source + ".dll", id, text);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

TEST(EventPoller, RulesMatchBySourceTypeAndKeyword) {
  struct Case {
    Rule rule;
    std::uint16_t type;
    std::string source, message;
    std::string text;  // empty: no entry
  };
  const Case cases[] = {
      {{1, 2, "disk", ""}, kEventWarning, "Disk", "Bad block", "[Disk] Bad block"},
      {{1, 5, "DISK", ""}, kEventWarning, "Disk", "Bad block", "[Disk] Bad block"},
      {{1, 1, "disk", ""}, kEventWarning, "Disk", "Bad block", ""},
      {{1, 1, "disk", ""}, kEventError, "Disk", "Bad block", "[Disk] Bad block"},
      {{1, 2, "disk", ""}, kEventError, "Disk", "Bad block", ""},
      {{1, 3, "disk", ""}, kEventError, "Disk", "Bad block", ""},
      {{1, 5, "disk", ""}, 4, "Disk", "Information only", ""},
      {{1, 5, "disks", ""}, kEventError, "Disk", "Bad block", ""},
      {{1, 5, "Disk", "Fail", 0}, kEventError, "Disk", "Write FAILED at 7", "[Disk : fail] Write FAILED at 7"},
      {{1, 5, "Disk", "Fail", 1}, kEventError, "Disk", "Write FAILED at 7", ""},
      {{1, 5, "Disk", "FAILED", 1}, kEventError, "Disk", "Write FAILED at 7", "[Disk : FAILED] Write FAILED at 7"},
      {{1, 5, "Disk", "retry", 0}, kEventError, "Disk", "Write FAILED at 7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule.name + "/" + std::to_string(c.rule.type) + "/" + c.rule.keyword + " vs " + c.source + "/" +
                 std::to_string(c.type));
    Fixture f;
    f.SetRules({c.rule});
    f.Message("system", c.source, 0x40000007, c.message);
    f.events.Add("system", c.type, c.source, 0x40000007, kT0 + 5);
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    if (c.text.empty()) {
      EXPECT_EQ(poller.GetFoundCount(), 0);
    } else {
      ASSERT_EQ(poller.GetFoundCount(), 1);
      EXPECT_EQ(poller.GetFoundDesc(0), c.text);
      EXPECT_EQ(poller.GetFoundSeq(0), 1);
      EXPECT_EQ(poller.GetFoundMatches(0), 1);
      EXPECT_EQ(poller.GetFound(0).event_id, 7);
    }
  }
}

TEST(EventPoller, EachRunExaminesOnlyTheRecordsSinceThePreviousRun) {
  Fixture f;
  f.SetRules({{4, 5, "Srv", ""}});
  CEventPoller poller(&f.conf, f.ctx, f.events);  // span starts at kT0
  f.events.Add("system", kEventError, "Srv", 3, kT0 + 10);  // the run's own start: next run
  f.events.Add("system", kEventError, "Srv", 2, kT0 + 1);
  f.events.Add("system", kEventError, "Srv", 1, kT0);  // written before the agent's start
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), 1);
  EXPECT_EQ(poller.GetFound(0).event_id, 2);
  EXPECT_EQ(poller.GetPrevTime(), kT0 + 9);

  f.events.AddNewest("system", kEventWarning, "SRV", 0x80000004, kT0 + 15);
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), 2);
  EXPECT_EQ(poller.GetFound(0).event_id, 4);  // the newest match gives the entry
  EXPECT_EQ(poller.GetFound(0).source, "SRV");

  // Nothing new: no entry.
  f.clock.now = kT0 + 30;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);

  // Without rules the span still moves on: what was written meanwhile is
  // not reported when rules come back, only what follows them.
  f.SetRules({});
  f.events.AddNewest("system", kEventError, "Srv", 5, kT0 + 35);
  f.clock.now = kT0 + 40;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(poller.GetPrevTime(), kT0 + 39);
  f.SetRules({{4, 5, "Srv", ""}});
  f.events.AddNewest("system", kEventError, "Srv", 6, kT0 + 45);
  f.clock.now = kT0 + 50;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), 1);
  EXPECT_EQ(poller.GetFound(0).event_id, 6);
  EXPECT_EQ(f.sleeper.sleeps, 0);  // no pause per record
}

TEST(EventPoller, MessageTextFromTheSourcesModuleWithInsertionStrings) {
  Fixture f;
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.events.Source("system", "Srv", "%SystemRoot%\\System32\\srv.dll;C:\\other.dll");
  f.events.Message("C:\\WINDOWS\\System32\\srv.dll", 0xC0000010, "Service %1 stopped:\r\n %2 '%3' 100%%");
  platform::EventRecord r;
  r.source = "Srv";
  r.event_id = 0xC0000010;
  r.strings = {"Spooler", "code\n7", "x|y\tz"};
  EXPECT_EQ(poller.BuildMessage("system", r), "Service Spooler stopped: code7 \\'x y z\\' 100%");
  EXPECT_EQ(f.events.loaded, std::vector<std::string>{"C:\\WINDOWS\\System32\\srv.dll"});

  // Typed inserts take the string as it stands; strings the record does not
  // carry are empty; 99 strings reach %99.
  std::vector<std::string> ninety_nine;
  for (int i = 1; i <= 99; ++i) ninety_nine.push_back(std::string("s").append(std::to_string(i)));
  struct Insert {
    std::string message;
    std::vector<std::string> strings;
    std::string text;
  };
  const Insert inserts[] = {
      {"%1!d! files of %2!S! at %3!08x!", {"12", "bob", "ff"}, "12 files of bob at ff"},
      {"none: [%1] [%2!d!]", {}, "none: [] []"},
      {"one: %1, two: %2.", {"only"}, "one: only, two: ."},
      {"%99 %10 %1 %100", ninety_nine, "s99 s10 s1 s100"},
  };
  f.events.Source("system", "Typed", "C:\\m\\typed.dll");
  std::uint32_t id = 1;
  for (const Insert& c : inserts) {
    SCOPED_TRACE(c.message);
    f.events.Message("C:\\m\\typed.dll", id, c.message);
    platform::EventRecord t;
    t.source = "Typed";
    t.event_id = id++;
    t.strings = c.strings;
    EXPECT_EQ(poller.BuildMessage("system", t), c.text);
  }

  // A long module list: the first module fails to load, the second is found
  // through the environment and holds the message.
  const std::string second = "%ProgramFiles%\\Vendor Tools\\" + std::string(200, 'p') + "\\msg.dll";
  const std::string list = "%SystemRoot%\\System32\\" + std::string(60, 'g') + ".dll; " + second;
  ASSERT_GE(list.size(), 300u);
  f.events.environment["ProgramFiles"] = "C:\\Program Files";
  f.events.Source("system", "Long", list);
  f.events.Message("C:\\Program Files\\Vendor Tools\\" + std::string(200, 'p') + "\\msg.dll", 77, "found %1");
  platform::EventRecord l;
  l.source = "Long";
  l.event_id = 77;
  l.strings = {"it"};
  f.events.loaded.clear();
  EXPECT_EQ(poller.BuildMessage("system", l), "found it");
  ASSERT_EQ(f.events.loaded.size(), 2u);
  EXPECT_EQ(f.events.loaded[0], "C:\\WINDOWS\\System32\\" + std::string(60, 'g') + ".dll");

  // Failures at each step give their texts.
  struct Case {
    std::string source, text;
  };
  f.events.Source("system", "NoDll", std::string(127, 'd'));
  f.events.Source("system", "NoDlls", "C:\\a.dll;C:\\b.dll");
  f.events.keys_without_value.insert(kSysKey + "NoValue");
  f.events.Source("system", "NoMsg", "C:\\WINDOWS\\System32\\srv.dll");
  f.events.Source("system", "NoMsgs", "C:\\m\\empty.dll;C:\\WINDOWS\\System32\\srv.dll");
  f.events.Source("system", "Empty", "C:\\m\\empty.dll");
  f.events.Message("C:\\m\\empty.dll", 0xC0000011, "\r\n");
  const std::string long_source(255 - kSysKey.size() + 1, 's');
  f.events.Source("system", long_source, "C:\\WINDOWS\\System32\\srv.dll");
  const Case cases[] = {
      {"Nobody", "[Nobody] UNKNOWN EVENT - Key error"},
      {long_source, "[" + long_source + "] UNKNOWN EVENT - Key error"},
      {"NoValue", "[NoValue] UNKNOWN EVENT - DllName error"},
      {"NoDll", "[NoDll] UNKNOWN EVENT - Library error"},
      {"NoDlls", "[NoDlls] UNKNOWN EVENT - Library error"},
      {"NoMsg", "[NoMsg] UNKNOWN EVENT - Message error"},
      {"NoMsgs", "[NoMsgs] UNKNOWN EVENT - Message error"},
      {"Empty", "[Empty] UNKNOWN EVENT - Message error"},
  };
  r.event_id = 0xC0000011;
  r.strings = {};
  for (const Case& c : cases) {
    r.source = c.source;
    EXPECT_EQ(poller.BuildMessage("system", r), c.text) << c.source;
  }

  // The application log's key; the failure text goes through the prefix too.
  f.SetRules({{6, 5, "Srv", ""}});
  f.events.Add("application", kEventError, "Srv", 0xC0000010, kT0 + 1, {"A", "B", "C"});
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundDesc(0), "[Srv] [Srv] UNKNOWN EVENT - Key error");
  f.events.Source("application", "Srv", "%SystemRoot%\\System32\\srv.dll");
  f.events.AddNewest("application", kEventError, "Srv", 0xC0000010, kT0 + 11, {"A", "B", "C"});
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundDesc(0), "[Srv] Service A stopped: B \\'C\\' 100%");
}

// The insert substitution alone, over the texts a module holds.
TEST(EventMessages, InsertsAndEscapesAsTheSystemFormatterDefinesThem) {
  struct Case {
    std::string text;
    std::vector<std::string> strings;
    std::string out;
    std::size_t max_out = 64 * 1024;
  };
  const Case cases[] = {
      {"%1 and %2", {"a", "b"}, "a and b"},
      {"%2%1", {"a", "b"}, "ba"},
      {"%1!d! of %2!S! at %3!*.*s!", {"12", "bob", "x"}, "12 of bob at x"},
      {"[%1][%3][%99]", {"a"}, "[a][][]"},
      {"%12", {"a", "b"}, ""},       // two digits name string 12
      {"%1!d", {"x"}, "x!d"},        // an unclosed format is text
      {"a%%b%.c%!d% e%xf", {}, "a%b.c!d exf"},
      {"%n%r%t", {}, "\r\n\r\t"},
      {"kept%0dropped %1", {"x"}, "kept"},
      {"end%", {}, "end%"},
      {"%1%1", {"abc"}, "abca", 4},
      {std::string("a\0b", 3), {}, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::SubstituteInserts(c.text, c.strings, c.max_out), c.out);
  }
}

TEST(EventPoller, FoundEntriesMergeByRuleAndSkipKnownEventIds) {
  Fixture f;
  f.Message("system", "Disk", 0x00070001, "disk one failed");
  f.Message("system", "Disk", 0x00080002, "disk two failed");
  f.Message("system", "Disk", 0x00090003, "disk three ok");
  f.Message("application", "Disk", 0x000A0004, "app disk failed");
  f.SetRules({{1, 5, "Disk", "ok"}, {2, 5, "Disk", "failed"}, {3, 5, "Disk", ""}});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  // Newest first. 0x00080002 twice: the second sighting is passed over.
  f.events.Add("system", kEventError, "Disk", 0x00080002, kT0 + 6);
  f.events.Add("system", kEventError, "Disk", 0x00080002, kT0 + 5);
  f.events.Add("system", kEventError, "Disk", 0x00090003, kT0 + 4);
  f.events.Add("system", kEventError, "Disk", 0x00070001, kT0 + 3);
  f.events.Add("application", kEventWarning, "Disk", 0x000A0004, kT0 + 2);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  // Newest record: rule 1 drops it (no "ok"), rule 2 takes it, rule 3
  // passes it over (its id is known), as every rule does for its twin. The
  // "ok" record goes to rule 1. The oldest system record: rule 2 merges it,
  // and rule 3 takes it too since its id is not that of any entry. The
  // application record merges into rules 2 and 3.
  ASSERT_EQ(poller.GetFoundCount(), 3);
  EXPECT_EQ(poller.GetFoundSeq(0), 2);
  EXPECT_EQ(poller.GetFoundMatches(0), 3);
  EXPECT_EQ(poller.GetFoundDesc(0), "[Disk : failed] disk two failed");
  EXPECT_EQ(poller.GetFoundSeq(1), 1);
  EXPECT_EQ(poller.GetFoundMatches(1), 1);
  EXPECT_EQ(poller.GetFoundDesc(1), "[Disk : ok] disk three ok");
  EXPECT_EQ(poller.GetFoundSeq(2), 3);
  EXPECT_EQ(poller.GetFoundMatches(2), 2);
  EXPECT_EQ(poller.GetFoundDesc(2), "[Disk] disk one failed");

  // Fifty rules on fifty sources, three records each: one entry per rule,
  // texts cut to the entry's bound.
  Fixture g;
  std::vector<Rule> rules;
  for (int i = 0; i < CEventPoller::kSlots; ++i) {
    const std::string source = std::string("S").append(std::to_string(i));
    rules.push_back({100 + i, 5, source, ""});
    for (std::uint32_t id = 10u * static_cast<std::uint32_t>(i) + 1; id % 10 <= 3; ++id) {
      g.Message("system", source, id, std::string(3000, 'm'));
      g.events.Add("system", kEventError, source, id, kT0 + 1);
    }
  }
  g.SetRules(rules);
  CEventPoller many(&g.conf, g.ctx, g.events);
  g.clock.now = kT0 + 10;
  many.UpdateData(&g.conf);
  ASSERT_EQ(many.GetFoundCount(), CEventPoller::kSlots);
  for (int i = 0; i < many.GetFoundCount(); ++i) {
    EXPECT_EQ(many.GetFoundSeq(i), 100 + i);
    EXPECT_EQ(many.GetFoundMatches(i), 3);
    EXPECT_EQ(many.GetFoundDesc(i).size(), CEventPoller::kMaxFoundText);
  }
}

TEST(EventPoller, OneEventIdOfTwoSourcesGivesTwoEntries) {
  // An "Ntfs" error 7 and a "Disk" error 7 in one run are two events; a
  // second "Disk" error 7 is the same event again.
  Fixture f;
  f.Message("system", "Disk", 0xC0040007, "disk error");
  f.Message("system", "Ntfs", 0xC0040007, "ntfs error");
  f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Ntfs", ""}, {3, 1, "disk", "error"}});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.events.Add("system", kEventError, "Disk", 0xC0040007, kT0 + 3);
  f.events.Add("application", kEventError, "Ntfs", 0xC0040007, kT0 + 2);
  f.Message("application", "Ntfs", 0xC0040007, "ntfs error");
  f.events.Add("application", kEventError, "DISK", 0x80040007, kT0 + 1);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 2);
  EXPECT_EQ(poller.GetFoundSeq(0), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), 1);
  EXPECT_EQ(poller.GetFoundDesc(0), "[Disk] disk error");
  EXPECT_EQ(poller.GetFoundSeq(1), 2);
  EXPECT_EQ(poller.GetFoundDesc(1), "[Ntfs] ntfs error");
}

// After a run with a single rule: no found entry when matches is 0, else
// one with that many matches and that text.
void ExpectOneFoundOrNone(const CEventPoller& poller, int matches, const std::string& text) {
  if (matches == 0) {
    EXPECT_EQ(poller.GetFoundCount(), 0);
    return;
  }
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), matches);
  EXPECT_EQ(poller.GetFoundDesc(0), text);
}

// One step of a run-by-run table: the records it writes, the run's time,
// what the run finds (0 matches: no entry; else the one entry's count and
// text) and, where given, the records it reads.
struct RunStep {
  const char* what;
  std::function<void()> write;
  std::int64_t at;
  int matches;
  std::string text;
  std::optional<std::size_t> read = std::nullopt;
};

// Runs the poller once per step at the step's time and checks what it
// found and read; with span_moves, also that the span now starts a second
// before the run.
template <std::size_t N>
void RunSteps(Fixture& f, CEventPoller& poller, const RunStep (&steps)[N], bool span_moves) {
  for (const RunStep& s : steps) {
    SCOPED_TRACE(s.what);
    s.write();
    f.events.records_read = 0;
    f.clock.now = s.at;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, s.matches, s.text);
    if (s.read) {
      EXPECT_EQ(f.events.records_read, *s.read);
    }
    if (span_moves) {
      EXPECT_EQ(poller.GetPrevTime(), s.at - 1);
    }
  }
}

TEST(EventPoller, ACursorPerLogReadsOnlyWhatIsNew) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 30; ++id) f.Message("system", "Disk", id, "disk %1");
  f.events.Source("application", "Disk", "C:\\m\\Disk.dll");
  f.SetRules({{1, 5, "Disk", ""}});
  for (int i = 0; i < 500; ++i) f.events.Add("system", kEventError, "Disk", 5, kT0 - 1 - i, {"old"});
  for (int i = 0; i < 300; ++i) f.events.Add("application", kEventWarning, "Disk", 5, kT0 - 1 - i, {"old"});
  CEventPoller poller(&f.conf, f.ctx, f.events);

  // Each step writes records, runs once at its time and expects the match
  // count (0: no entry), the newest match's text and the records read.
  // Every new record has an event id of its own: none is passed over.
  std::uint32_t next_id = 10;
  auto newest = [&](const char* log, std::int64_t time, const char* word) {
    f.events.AddNewest(log, kEventError, "Disk", next_id++, time, {word});
  };
  const RunStep steps[] = {
      {"first run: both logs down to a minute before the span, nothing in it", [] {}, kT0 + 10, 0, "",
       2 * (CEventPoller::kWrittenMargin + 1)},
      {"two new records: the cursor's record and what follows",
       [&] {
         newest("system", kT0 + 11, "a");
         newest("application", kT0 + 12, "b");
       },
       kT0 + 20, 2, "[Disk] disk a", 4},
      {"one stamped at the run's own start, one after it",
       [&] {
         newest("system", kT0 + 30, "held");
         newest("system", kT0 + 31, "later");
       },
       kT0 + 30, 0, "", 4},
      {"the held records come in the next run: read again from the cursor, the first of them", [] {}, kT0 + 40, 2,
       "[Disk] disk later", 3},
      {"the system log cleared: numbers start again at 1",
       [&] {
         f.events.Clear("system");
         newest("system", kT0 + 41, "after clear");
       },
       kT0 + 50, 1, "[Disk] disk after clear", 1 + 1},
      {"cleared again and refilled past the cursor's number",
       [&] {
         f.events.Clear("system");
         for (int i = 0; i < 5; ++i) newest("system", kT0 + 51, "refilled");
       },
       kT0 + 60, 5, "[Disk] disk refilled", 1 + 5 + 1},
      {"the application log wrapped past its cursor",
       [&] {
         for (int i = 0; i < 3; ++i) newest("application", kT0 + 61, "wrapped");
         f.events.Wrap("application", 301);
       },
       kT0 + 70, 3, "[Disk] disk wrapped", 1 + 3},
      {"nothing new", [] {}, kT0 + 80, 0, "", 2},
      {"one stamped hours ahead of its taking (its source's clock ahead): the cursor goes past it",
       [&] {
         f.events.AddNewest("system", kEventError, "Disk", next_id++, kT0 + 5000, {"ahead"}).time_written =
             f.clock.now;
       },
       kT0 + 90, 0, "", 3},
      {"still ahead, and not read again", [] {}, kT0 + 100, 0, "", 2},
      {"the span reaches its stamp: read again by its number", [] {}, kT0 + 5001, 1, "[Disk] disk ahead", 3},
      {"and it is not seen twice", [] {}, kT0 + 5010, 0, "", 2},
  };
  RunSteps(f, poller, steps, true);
}

// A run examines every record after its cursor stamped before the run's
// start, also when the clock was set back and the stamp lies before the
// previous run; a record the log took before the clock was set back has
// happened: the first run after the step examines it, not the run that
// reaches its stamp a long while later.
TEST(EventPoller, RecordsWrittenAfterTheClockWasSetBackAreExamined) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 9; ++id) {
    f.Message("system", "Disk", id, "disk %1");
    f.Message("application", "Disk", id, "disk %1");
  }
  f.SetRules({{1, 5, "Disk", ""}});
  f.events.Add("system", kEventError, "Disk", 1, kT0 - 100, {"old"});
  f.events.Add("application", kEventError, "Disk", 1, kT0 - 100, {"old"});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  constexpr std::int64_t kBack = kT0 - 3600;  // the clock an hour behind
  const RunStep steps[] = {
      {"first run: the old records lie before the span", [] {}, kT0 + 60, 0, ""},
      {"written before the step back (ahead now) and after it",
       [&] {
         f.events.AddNewest("system", kEventError, "Disk", 2, kT0 + 90, {"before the step"});
         f.events.AddNewest("system", kEventError, "Disk", 3, kBack + 110, {"after the step"});
         f.events.AddNewest("application", kEventError, "Disk", 4, kBack + 115, {"after the step too"});
       },
       kBack + 120, 3, "[Disk] disk after the step"},
      {"the next period on the clock set back",
       [&] { f.events.AddNewest("application", kEventWarning, "Disk", 5, kBack + 130, {"later"}); }, kBack + 180, 1,
       "[Disk] disk later"},
      {"nothing new", [] {}, kBack + 240, 0, ""},
      {"the clock reaches the stamp written before the step", [] {}, kT0 + 91, 0, ""},
      {"examined once", [] {}, kT0 + 150, 0, ""},
  };
  RunSteps(f, poller, steps, true);
}

// A record that the log took stamped a year ahead (its source's clock)
// costs no run a read of what follows it; it is examined once, by the first
// run that starts after its stamp. The list of such records is bounded: a
// full one gives up the farthest stamp.
TEST(EventPoller, RecordsStampedFarAheadHoldNothingUp) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 200; ++id) f.Message("system", "Disk", id, "disk %1");
  f.SetRules({{1, 5, "Disk", ""}});
  f.events.Add("system", kEventError, "Disk", 1, kT0 - 100, {"old"});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 0);

  constexpr std::int64_t kYear = 365 * 24 * 3600;
  f.events.AddNewest("system", kEventError, "Disk", 2, kT0 + kYear, {"a year ahead"}).time_written = f.clock.now;
  std::int64_t now = kT0 + 20;
  for (int pass = 0; pass <= 10; ++pass) {
    SCOPED_TRACE(pass);
    std::size_t written = pass == 0 ? 1 : 0;
    if (pass > 0) {
      // A thousand records of another source and one match each pass.
      for (int i = 0; i < 1000; ++i) f.events.AddNewest("system", kEventError, "Other", 7, now - 5);
      f.events.AddNewest("system", kEventError, "Disk", 3, now - 5, {"new"});
      written = 1001;
    }
    f.events.records_read = 0;
    f.clock.now = now;
    poller.UpdateData(&f.conf);
    // The cursor's record and what was written since: nothing else.
    EXPECT_EQ(f.events.records_read, 1 + written);
    if (pass == 0) {
      EXPECT_EQ(poller.GetFoundCount(), 0);
    } else {
      ASSERT_EQ(poller.GetFoundCount(), 1);
      EXPECT_EQ(poller.GetFoundMatches(0), 1);
      EXPECT_EQ(poller.GetFoundDesc(0), "[Disk] disk new");
    }
    now += 60;
  }
  // Its time comes: one match, read again by its number; then never again.
  for (std::int64_t at : {kT0 + kYear + 1, kT0 + kYear + 60}) {
    f.events.records_read = 0;
    f.clock.now = at;
    poller.UpdateData(&f.conf);
    if (at == kT0 + kYear + 1) {
      ASSERT_EQ(poller.GetFoundCount(), 1);
      EXPECT_EQ(poller.GetFoundMatches(0), 1);
      EXPECT_EQ(poller.GetFoundDesc(0), "[Disk] disk a year ahead");
      EXPECT_EQ(f.events.records_read, 2u);
    } else {
      EXPECT_EQ(poller.GetFoundCount(), 0);
      EXPECT_EQ(f.events.records_read, 1u);
    }
  }

  // Two more records stamped ahead than the list holds, one far ahead
  // written first and one farther written last: both are dropped, the
  // others are examined when their time comes, and the run logs the drops.
  const std::int64_t base = f.clock.now + 1000;
  const int kept = static_cast<int>(CEventPoller::kMaxAhead);
  f.events.AddNewest("system", kEventError, "Disk", 100, base + 500, {"far"}).time_written = f.clock.now;
  for (int i = 0; i < kept; ++i) {
    f.events.AddNewest("system", kEventError, "Disk", 101 + static_cast<std::uint32_t>(i), base + i, {"ahead"})
        .time_written = f.clock.now;
  }
  f.events.AddNewest("system", kEventError, "Disk", 199, base + 900, {"farther"}).time_written = f.clock.now;
  f.clock.now += 60;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  f.clock.now = base + 1000;
  poller.UpdateData(&f.conf);
  ExpectOneFoundOrNone(poller, kept, "[Disk] disk ahead");
  f.clock.now += 60;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(f.Log(),
            std::vector<std::string>{"CEventPoller::UpdateData() - 2 record(s) stamped ahead dropped, list full"});
}

// One record more stamped ahead of its taking than the list holds (a
// source's clock ahead): whether the farthest comes first or last, it is
// the one dropped, and every nearer one is examined when its time comes,
// before the farthest's.
TEST(EventPoller, AFullListOfRecordsStampedAheadDropsTheFarthest) {
  const int kept = static_cast<int>(CEventPoller::kMaxAhead);
  for (bool far_first : {true, false}) {
    SCOPED_TRACE(far_first ? "farthest written first" : "farthest written last");
    Fixture f;
    // A source's event id counts once per run: each record has its own.
    for (std::uint32_t id = 1; id <= 100; ++id) f.Message("system", "Disk", id, "disk %1");
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    const std::int64_t base = kT0 + 1000;
    auto far = [&] {
      f.events.AddNewest("system", kEventError, "Disk", 2, base + 5000, {"far"}).time_written = f.clock.now;
    };
    if (far_first) far();
    for (int i = 0; i < kept; ++i) {
      f.events.AddNewest("system", kEventError, "Disk", 10 + static_cast<std::uint32_t>(i), base + i, {"near"})
          .time_written = f.clock.now;
    }
    if (!far_first) far();
    f.clock.now = kT0 + 20;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 0);
    f.clock.now = base + kept;
    poller.UpdateData(&f.conf);
    ASSERT_EQ(poller.GetFoundCount(), 1);
    EXPECT_EQ(poller.GetFoundMatches(0), kept);
    EXPECT_EQ(poller.GetFoundDesc(0), "[Disk] disk near");
    f.clock.now = base + 6000;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 0);
    EXPECT_EQ(f.Log(),
              std::vector<std::string>{"CEventPoller::UpdateData() - 1 record(s) stamped ahead dropped, list full"});
  }
}

// An error storm stamped in a run's own second, or a few seconds after its
// start, does not go to the list of records stamped ahead: however many
// records it holds, the next run examines each of them once, and a record
// of another source written after them is reported too; so through a
// cursor and through a first run without one.
TEST(EventPoller, ABurstInTheRunsOwnSecondLosesNothing) {
  struct Case {
    int burst;           // records of Disk
    std::int64_t ahead;  // their stamp past the run's start
  };
  const int list = static_cast<int>(CEventPoller::kMaxAhead);
  const Case cases[] = {{list - 1, 0}, {list, 0}, {list + 1, 0}, {200, 0}, {2000, 0}, {2000, 5}};
  for (bool cursor : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(cursor ? "through a cursor, " : "without cursor, ") + std::to_string(c.burst) +
                   " records " + std::to_string(c.ahead) + " s ahead");
      Fixture f;
      f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}});
      f.events.Add("system", kEventError, "Disk", 1, kT0 - 100);  // before the span
      CEventPoller poller(&f.conf, f.ctx, f.events);
      std::int64_t at = kT0 + 10;
      if (cursor) {
        f.clock.now = at;
        poller.UpdateData(&f.conf);
        ASSERT_EQ(poller.GetFoundCount(), 0);
        ASSERT_TRUE(poller.GetCursor(0).valid);
        at += 10;
      }
      // Each record has an event id of its own: none is passed over.
      for (int i = 0; i < c.burst; ++i) {
        f.events.AddNewest("system", kEventError, "Disk", 1000 + static_cast<std::uint32_t>(i), at + c.ahead);
      }
      f.events.AddNewest("system", kEventError, "Srv", 7, at + c.ahead);
      std::map<int, int> matches;  // seq -> matches over the runs
      for (int run = 0; run < 3; ++run) {
        f.clock.now = at + 10 * run;
        poller.UpdateData(&f.conf);
        if (run == 0) {
          EXPECT_EQ(poller.GetFoundCount(), 0) << "examined by the run it is stamped in";
        }
        for (int i = 0; i < poller.GetFoundCount(); ++i) matches[poller.GetFoundSeq(i)] += poller.GetFoundMatches(i);
      }
      EXPECT_EQ(matches, (std::map<int, int>{{1, c.burst}, {2, 1}}));
      EXPECT_EQ(f.Log(), std::vector<std::string>{});
    }
  }
}

// An error storm held in a pass's own second is judged record by record,
// once, whatever the clock does before the next pass: set back by less than
// a period, by more, or by more than the margin, the storm waits for the
// clock to reach its stamp, however large it is, and the list of records
// stamped ahead takes none of it. A record of another source written with
// it is reported too; one among them that the pass judged is not judged
// again, and one written in the own second of the first pass on the clock
// set back is judged once.
TEST(EventPoller, AStormHeldWhileTheClockStepsBackLosesNothing) {
  const int list = static_cast<int>(CEventPoller::kMaxAhead);
  for (int storm : {list - 1, list + 1, 500}) {
    for (std::int64_t back : {std::int64_t{5}, std::int64_t{15}, CEventPoller::kAheadMargin + 15}) {
      SCOPED_TRACE(std::to_string(storm) + " records, the clock set back " + std::to_string(back) + " s");
      Fixture f;
      f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}, {3, 5, "Ntfs", ""}, {4, 5, "Late", ""}});
      f.events.Add("system", kEventError, "Disk", 1, kT0 - 100);  // before the span
      CEventPoller poller(&f.conf, f.ctx, f.events);
      f.clock.now = kT0 + 10;
      poller.UpdateData(&f.conf);
      ASSERT_EQ(poller.GetFoundCount(), 0);
      const std::int64_t stamp = kT0 + 20;  // the next pass's own second
      // Each record has an event id of its own: none is passed over.
      for (int i = 0; i < storm; ++i) {
        f.events.AddNewest("system", kEventError, "Disk", 1000 + static_cast<std::uint32_t>(i), stamp);
        if (i == storm / 2) f.events.AddNewest("system", kEventError, "Ntfs", 8, stamp - 5);
      }
      f.events.AddNewest("system", kEventError, "Srv", 7, stamp);
      std::map<int, int> matches;  // seq -> matches over the passes
      auto pass = [&](std::int64_t at) {
        f.clock.now = at;
        poller.UpdateData(&f.conf);
        for (int i = 0; i < poller.GetFoundCount(); ++i) matches[poller.GetFoundSeq(i)] += poller.GetFoundMatches(i);
      };
      pass(stamp);
      EXPECT_EQ(matches, (std::map<int, int>{{3, 1}})) << "the storm judged by the pass it is stamped in";
      // Passes a period apart on the clock set back, up to one period after
      // the first that starts past the stamp.
      std::int64_t at = stamp + 10 - back;
      f.events.AddNewest("system", kEventError, "Late", 9, at);  // in that pass's own second
      for (; at < stamp + 20; at += 10) pass(at);
      const std::map<int, int> all{{1, storm}, {2, 1}, {3, 1}, {4, 1}};
      EXPECT_EQ(matches, all);
      const std::map<int, int> judged = matches;
      pass(at);
      EXPECT_EQ(matches, judged) << "judged twice";
      EXPECT_EQ(f.Log(), std::vector<std::string>{});
    }
  }
}

// A record waiting for its time survives a pass whose cursor's read fails,
// whichever pass of the wait it is: the read without cursor reaches back to
// the first record held. Each record is judged exactly once in every row.
//  - The log took two records at once, stamped 66 s ahead (a source's clock
//    ahead: listed) and 59 s ahead (held by the cursor); passes a period
//    apart, then a late one two seconds before the next.
//  - A record held in a pass's own second, then the clock set back by more
//    than three minutes; a record written on the clock set back lies, in the
//    log, after the held one and more than a minute before the span.
TEST(EventPoller, ARecordWaitingForItsTimeSurvivesAReadWithoutCursor) {
  struct Pass {
    std::int64_t at;
    std::function<void(test::ScriptedEventLog&)> write;  // before the pass
  };
  constexpr std::int64_t kW = kT0 + 15;
  const auto nothing = [](test::ScriptedEventLog&) {};
  std::vector<Pass> ahead_of_writing = {
      {kT0 + 10, nothing},
      {kW + 7,
       [](test::ScriptedEventLog& log) {
         log.AddNewest("system", kEventError, "Near", 1, kW + 59).time_written = kW;
         log.AddNewest("system", kEventError, "Ahead", 2, kW + 66).time_written = kW;
       }},
  };
  for (std::int64_t at : {kW + 17, kW + 27, kW + 37, kW + 47, kW + 57, kW + 63, kW + 65, kW + 67, kW + 77}) {
    ahead_of_writing.push_back({at, nothing});
  }
  constexpr std::int64_t kS = kT0 + 20;
  std::vector<Pass> clock_set_back = {
      {kT0 + 10, nothing},
      {kS, [](test::ScriptedEventLog& log) { log.AddNewest("system", kEventError, "Held", 3, kS); }},
      {kS - 190, nothing},
  };
  clock_set_back.push_back({kS - 180, [](test::ScriptedEventLog& log) {
                              log.AddNewest("system", kEventError, "Late", 4, kS - 185);
                            }});
  for (std::int64_t at = kS - 170; at <= kS + 20; at += 10) clock_set_back.push_back({at, nothing});
  struct Schedule {
    const char* what;
    const std::vector<Pass>* passes;
    std::map<int, int> all;  // seq -> matches over the passes
  };
  const Schedule schedules[] = {
      {"stamped ahead of its writing", &ahead_of_writing, {{1, 1}, {2, 1}}},
      {"held, then the clock set back", &clock_set_back, {{3, 1}, {4, 1}}},
  };
  for (const Schedule& s : schedules) {
    // Row 0: no read fails (the first pass has no cursor to read).
    for (std::size_t failing = 0; failing < s.passes->size(); ++failing) {
      SCOPED_TRACE(std::string(s.what) + ", the cursor's read fails in pass " + std::to_string(failing));
      Fixture f;
      f.SetRules({{1, 5, "Ahead", ""}, {2, 5, "Near", ""}, {3, 5, "Held", ""}, {4, 5, "Late", ""}});
      f.events.Add("system", kEventError, "Other", 5, kT0 - 100);  // no rule takes it: the first cursor
      CEventPoller poller(&f.conf, f.ctx, f.events);
      std::map<int, int> matches;
      for (std::size_t i = 0; i < s.passes->size(); ++i) {
        const Pass& p = (*s.passes)[i];
        p.write(f.events);
        if (i == failing && i > 0) f.events.failing_seeks = 1;
        f.clock.now = p.at;
        poller.UpdateData(&f.conf);
        EXPECT_EQ(f.events.failing_seeks, 0u);
        for (int k = 0; k < poller.GetFoundCount(); ++k) matches[poller.GetFoundSeq(k)] += poller.GetFoundMatches(k);
      }
      EXPECT_EQ(matches, s.all);
    }
  }
}

// A pass of a schedule: when it starts and what the logs take before it.
struct SchedulePass {
  std::int64_t at;
  std::function<void(test::ScriptedEventLog&)> write;
};

// What a schedule promises for one rule (one source): how many records it
// judges over all passes, and the pass by which they are all judged.
struct Judged {
  int count;
  std::size_t by;
};

// Runs the passes, the cursor's read failing in pass `failing` (none when
// 0: the first pass has no cursor to read), and checks every rule against
// its promise.
void RunSchedule(Fixture& f, CEventPoller& poller, const std::vector<SchedulePass>& passes, std::size_t failing,
                 const std::map<int, Judged>& promised) {
  std::map<int, int> matches;       // seq -> matches over the passes
  std::map<int, std::size_t> last;  // seq -> the last pass that judged one
  for (std::size_t i = 0; i < passes.size(); ++i) {
    passes[i].write(f.events);
    if (i == failing && i > 0) f.events.failing_seeks = 1;
    f.clock.now = passes[i].at;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(f.events.failing_seeks, 0u);
    for (int k = 0; k < poller.GetFoundCount(); ++k) {
      matches[poller.GetFoundSeq(k)] += poller.GetFoundMatches(k);
      last[poller.GetFoundSeq(k)] = i;
    }
  }
  std::map<int, int> counts;
  for (const auto& [seq, p] : promised) {
    counts[seq] = p.count;
    if (last.count(seq) != 0) {
      EXPECT_LE(last[seq], p.by) << "seq " << seq << " judged late";
    }
  }
  EXPECT_EQ(matches, counts);
  EXPECT_EQ(f.Log(), std::vector<std::string>{});
}

// The log's numbering tells a read without cursor what the last pass read:
// whatever the clock did, a record is judged once, and a record the log
// took before the clock was set back is judged by the first pass after
// the step, not a day later when the clock has caught up. One row per pass
// whose cursor's read fails.
//  - A clock a day fast: a pass judges R1, the next judges R2 and holds R3
//    (its own second; without it in the second schedule); the clock is set
//    back a day; R4 is taken on the clock set back, stamped before the pass
//    before it, R5 a few passes later; then the clock catches up.
//  - No step: R6 is taken after a pass but stamped before it (a source that
//    stamps late).
//  - R7 is held, stamped 55 s after its taking; the clock is set back 70 s.
TEST(EventPoller, EachRecordIsJudgedOnceWhenTheClockIsSetBackADay) {
  constexpr std::int64_t kDay = 24 * 3600;
  constexpr std::int64_t kFast = kT0 + kDay;
  auto taken = [](const char* source, std::int64_t at) {
    return [=](test::ScriptedEventLog& log) { log.AddNewest("system", kEventError, source, 1, at); };
  };
  const auto nothing = [](test::ScriptedEventLog&) {};
  auto set_back = [&](bool hold_r3) {
    std::vector<SchedulePass> passes = {
        {kFast + 10, nothing},
        {kFast + 20, taken("R1", kFast + 15)},
        {kFast + 30,
         [=](test::ScriptedEventLog& log) {
           log.AddNewest("system", kEventError, "R2", 2, kFast + 25);
           if (hold_r3) log.AddNewest("system", kEventError, "R3", 3, kFast + 30);
         }},
        {kT0 + 40, taken("R4", kT0 + 35)},  // the first pass after the step
    };
    for (std::int64_t at = kT0 + 50; at <= kT0 + 150; at += 10) {
      SchedulePass p{at, nothing};
      if (at == kT0 + 100) p.write = taken("R5", kT0 + 95);
      passes.push_back(p);
    }
    passes.push_back({kFast + 40, nothing});  // caught up
    passes.push_back({kFast + 50, nothing});
    return passes;
  };
  const std::vector<SchedulePass> held = set_back(true), none_held = set_back(false);
  const std::vector<SchedulePass> stamped_late = {
      {kT0 + 10, nothing},
      {kT0 + 20, nothing},
      {kT0 + 30, [](test::ScriptedEventLog& log) {
         log.AddNewest("system", kEventError, "R6", 6, kT0 + 15).time_written = kT0 + 25;
       }},
      {kT0 + 40, nothing},
  };
  std::vector<SchedulePass> ahead_of_taking = {
      {kT0 + 10, nothing},
      {kT0 + 40, [](test::ScriptedEventLog& log) {
         log.AddNewest("system", kEventError, "R7", 7, kT0 + 85).time_written = kT0 + 30;
       }},
  };
  for (std::int64_t at = kT0 - 30; at <= kT0 + 100; at += 10) ahead_of_taking.push_back({at, nothing});
  struct Schedule {
    const char* what;
    const std::vector<SchedulePass>* passes;
    std::map<int, Judged> promised;  // seq -> judgements and by which pass
  };
  const Schedule schedules[] = {
      {"a day set back, a record held", &held, {{1, {1, 1}}, {2, {1, 2}}, {3, {1, 3}}, {4, {1, 3}}, {5, {1, 9}}}},
      {"a day set back, nothing held", &none_held, {{1, {1, 1}}, {2, {1, 2}}, {4, {1, 3}}, {5, {1, 9}}}},
      {"taken after a pass, stamped before it", &stamped_late, {{6, {1, 2}}}},
      {"held 55 s ahead of its taking, then set back 70 s", &ahead_of_taking, {{7, {1, 2}}}},
  };
  for (const Schedule& s : schedules) {
    for (std::size_t failing = 0; failing < s.passes->size(); ++failing) {
      SCOPED_TRACE(std::string(s.what) + ", the cursor's read fails in pass " + std::to_string(failing));
      Fixture f;
      f.clock.now = (*s.passes)[0].at - 10;
      f.SetRules({{1, 5, "R1", ""}, {2, 5, "R2", ""}, {3, 5, "R3", ""}, {4, 5, "R4", ""}, {5, 5, "R5", ""},
                  {6, 5, "R6", ""}, {7, 5, "R7", ""}});
      f.events.Add("system", kEventError, "Other", 9, f.clock.now - 100);  // no rule takes it
      CEventPoller poller(&f.conf, f.ctx, f.events);
      RunSchedule(f, poller, *s.passes, failing, s.promised);
    }
  }
}

// An error storm held in a pass's own second, then the clock set back a
// day: the first pass after the step judges every record of it, and a
// record of another source taken with it, once, also when that pass's
// cursor's read fails; none waits a day for the clock.
TEST(EventPoller, AStormHeldWhenTheClockIsSetBackADayIsJudgedAtOnce) {
  const int list = static_cast<int>(CEventPoller::kMaxAhead);
  constexpr std::int64_t kDay = 24 * 3600;
  for (int storm : {list + 1, 500}) {
    for (bool fails : {false, true}) {
      SCOPED_TRACE(std::to_string(storm) + (fails ? " records, the cursor's read fails" : " records"));
      Fixture f;
      f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}});
      CEventPoller poller(&f.conf, f.ctx, f.events);
      const std::int64_t stamp = kT0 + kDay + 20;
      auto storm_in_own_second = [=](test::ScriptedEventLog& log) {
        for (int i = 0; i < storm; ++i) {
          log.AddNewest("system", kEventError, "Disk", 1000 + static_cast<std::uint32_t>(i), stamp);
        }
        log.AddNewest("system", kEventError, "Srv", 7, stamp);
      };
      const auto nothing = [](test::ScriptedEventLog&) {};
      const std::vector<SchedulePass> passes = {
          {kT0 + kDay + 10, nothing}, {stamp, storm_in_own_second}, {kT0 + 30, nothing},
          {kT0 + 40, nothing},        {stamp + 10, nothing},       {stamp + 20, nothing},
      };
      f.clock.now = kT0 + kDay;
      RunSchedule(f, poller, passes, fails ? 2 : 0, {{1, {storm, 2}}, {2, {1, 2}}});
    }
  }
}

// Guards of the held records. A pass that held nothing sets no threshold
// for the next: after a step back, a burst in a pass's own second is held
// whole and judged whole by the next pass. A record dropped from a full
// list does not come back while an earlier record is held: the "list full"
// line comes once, not at every pass that reads the log again.
TEST(EventPoller, HeldRecordsKeepTheirBurstsAndTheirDrops) {
  {
    SCOPED_TRACE("a burst after a step back");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    f.events.Add("system", kEventError, "Other", 9, kT0 - 100);  // the cursor; no rule takes it
    CEventPoller poller(&f.conf, f.ctx, f.events);
    std::vector<std::pair<std::int64_t, int>> found;  // pass, matches
    for (std::int64_t at : {kT0 + 10, kT0 + 20, kT0 - 70, kT0 - 60, kT0 - 50, kT0 - 40}) {
      if (at == kT0 - 60) {
        for (std::uint32_t i = 0; i < 5; ++i) f.events.AddNewest("system", kEventError, "Disk", 10 + i, at);
      }
      f.clock.now = at;
      poller.UpdateData(&f.conf);
      if (poller.GetFoundCount() > 0) found.emplace_back(at - kT0, poller.GetFoundMatches(0));
    }
    EXPECT_EQ(found, (std::vector<std::pair<std::int64_t, int>>{{-50, 5}}));
  }
  {
    SCOPED_TRACE("a record dropped from a full list");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 65).time_written = kT0 + 10;
    const int listed = static_cast<int>(CEventPoller::kMaxAhead) + 1;
    for (int i = 0; i < listed; ++i) {
      f.events.AddNewest("system", kEventError, "Disk", 100 + static_cast<std::uint32_t>(i), kT0 + 5000 + i)
          .time_written = kT0 + 10;
    }
    for (std::int64_t at = kT0 + 20; at <= kT0 + 60; at += 10) {
      f.clock.now = at;
      poller.UpdateData(&f.conf);
      EXPECT_EQ(poller.GetFoundCount(), 0);
    }
    EXPECT_EQ(f.Log(),
              std::vector<std::string>{"CEventPoller::UpdateData() - 1 record(s) stamped ahead dropped, list full"});
    f.clock.now = kT0 + 66;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, 1, "[Disk] [Disk] UNKNOWN EVENT - Key error");
  }
}

// What the last pass knew stays known. Records it held are those its own
// rules wanted: a reload's new rule takes none of the records the log took
// before, and a record held or listed is given up once a pass does not
// want it. Records of the list that come due leave it before either log is
// read, so a full list of them drops no new record stamped ahead. A log it
// found empty holds only new records: each is judged, whatever its stamp.
TEST(EventPoller, ARunKnowsWhatTheLastPassHeldListedAndFoundEmpty) {
  {
    SCOPED_TRACE("a rule loaded while a record is held");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    f.events.Add("system", kEventError, "Other", 9, kT0 - 100);  // the cursor; no rule takes it
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 20);
    f.events.AddNewest("system", kEventError, "Srv", 2, kT0 + 20);  // taken before its rule
    f.clock.now = kT0 + 20;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 0);
    f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}});
    f.clock.now = kT0 + 30;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 1);
    if (poller.GetFoundCount() > 0) {
      EXPECT_EQ(poller.GetFoundSeq(0), 1);
    }
  }
  {
    SCOPED_TRACE("a held record's source not wanted by one pass, then wanted again");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}});
    f.events.Add("system", kEventError, "Other", 9, kT0 - 100);  // the cursor; no rule takes it
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Srv", 1, kT0 + 40).time_written = kT0 + 15;  // held longest
    f.events.AddNewest("system", kEventError, "Disk", 2, kT0 + 45).time_written = kT0 + 20;
    std::map<int, int> matches;
    for (std::int64_t at : {kT0 + 20, kT0 + 30, kT0 + 35, kT0 + 41, kT0 + 46}) {
      if (at == kT0 + 30) f.SetRules({{2, 5, "Srv", ""}});
      if (at == kT0 + 35) f.SetRules({{1, 5, "Disk", ""}, {2, 5, "Srv", ""}});
      f.clock.now = at;
      poller.UpdateData(&f.conf);
      for (int k = 0; k < poller.GetFoundCount(); ++k) matches[poller.GetFoundSeq(k)] += poller.GetFoundMatches(k);
    }
    EXPECT_EQ(matches, (std::map<int, int>{{2, 1}}));
  }
  {
    SCOPED_TRACE("a listed record's source not wanted by one pass, then wanted again");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 500).time_written = kT0 + 15;
    for (std::int64_t at : {kT0 + 20, kT0 + 30, kT0 + 40, kT0 + 501}) {
      if (at == kT0 + 30) f.SetRules({{2, 5, "Srv", ""}});
      if (at == kT0 + 40) f.SetRules({{1, 5, "Disk", ""}});
      f.clock.now = at;
      poller.UpdateData(&f.conf);
      EXPECT_EQ(poller.GetFoundCount(), 0) << at - kT0;
    }
  }
  {
    SCOPED_TRACE("a full list of the other log's records comes due as a new record is stamped ahead");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    const int kept = static_cast<int>(CEventPoller::kMaxAhead);
    for (int i = 0; i < kept; ++i) {
      f.events.AddNewest("application", kEventError, "Disk", 100 + static_cast<std::uint32_t>(i), kT0 + 1000)
          .time_written = kT0 + 15;
    }
    f.clock.now = kT0 + 20;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 0);
    f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 5000).time_written = kT0 + 1000;
    f.clock.now = kT0 + 1001;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, kept, "[Disk] [Disk] UNKNOWN EVENT - Key error");
    f.clock.now = kT0 + 5001;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, 1, "[Disk] [Disk] UNKNOWN EVENT - Key error");
    EXPECT_EQ(f.Log(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a log found empty, then a record stamped before that pass");
    Fixture f;
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 5).time_written = kT0 + 15;
    f.clock.now = kT0 + 20;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, 1, "[Disk] [Disk] UNKNOWN EVENT - Key error");
    f.clock.now = kT0 + 30;
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetFoundCount(), 0);
  }
}

// A log cleared and refilled past the cursor's number, then wrapped past
// it, is told from a log that only wrapped: another record holds the number
// of the newest one the last pass read. Its records are judged by the time
// rules of a log numbered anew, each once.
TEST(EventPoller, ALogNumberedAnewIsToldFromOneThatWrapped) {
  Fixture f;
  f.SetRules({{1, 5, "Disk", ""}});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  f.events.AddNewest("system", kEventError, "Disk", 1, kT0 + 20);  // held: the cursor
  f.events.AddNewest("system", kEventError, "Other", 2, kT0 + 15);
  f.events.AddNewest("system", kEventError, "Other", 3, kT0 + 15);
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ASSERT_TRUE(poller.GetCursor(0).held());
  f.events.Clear("system");
  for (std::uint32_t i = 0; i < 10; ++i) f.events.AddNewest("system", kEventError, "Disk", 10 + i, kT0 + 25);
  f.events.Wrap("system", 2);
  f.clock.now = kT0 + 30;
  poller.UpdateData(&f.conf);
  ExpectOneFoundOrNone(poller, 8, "[Disk] [Disk] UNKNOWN EVENT - Key error");
  f.clock.now = kT0 + 40;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
}

// A record held for a later run is examined once, by the first run that
// starts after its stamp, however many runs come before; the log is read
// again from the first record held, not from one the list keeps (stamped
// farther ahead of its taking), and a record the list keeps is examined
// once, through the list. A clock set back while records are held keeps
// them held, the log read again from the first of them until the clock
// reaches it, and what the runs before had examined is not examined again.
TEST(EventPoller, RecordsWaitingForALaterRunAreExaminedOnce) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 9; ++id) f.Message("system", "Disk", id, "disk %1");
  f.SetRules({{1, 5, "Disk", ""}});
  f.events.Add("system", kEventError, "Disk", 1, kT0 - 100, {"old"});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 0);
  // The log takes each record on the clock of the run before.
  auto write = [&](std::uint32_t id, std::int64_t at, const char* word) {
    f.events.AddNewest("system", kEventError, "Disk", id, at, {word}).time_written = f.clock.now;
  };
  const RunStep steps[] = {
      {"one stamped half a minute ahead (held), one farther (listed)",
       [&] {
         write(2, kT0 + 50, "held");
         write(3, kT0 + 85, "listed");
       },
       kT0 + 20, 0, "", 3},
      {"a new one is examined, the held one still waits", [&] { write(4, kT0 + 25, "new"); }, kT0 + 30, 1,
       "[Disk] disk new", 3},
      {"the listed one's stamp now lies within a margin of the run", [] {}, kT0 + 40, 0, "", 3},
      {"the held one's time", [] {}, kT0 + 51, 1, "[Disk] disk held", 3},
      {"the listed one's time: the cursor is the newest record", [] {}, kT0 + 86, 1, "[Disk] disk listed", 1 + 1},
      {"one held, one examined",
       [&] {
         write(5, kT0 + 110, "held before the step back");
         write(6, kT0 + 95, "examined before the step back");
       },
       kT0 + 100, 1, "[Disk] disk examined before the step back", 3},
      {"the clock set back half a minute", [] {}, kT0 + 70, 0, "", 2},
      {"the next run on that clock: read again from the held one", [] {}, kT0 + 80, 0, "", 2},
      {"the clock reaches the held one", [] {}, kT0 + 111, 1, "[Disk] disk held before the step back", 2},
      {"nothing is examined twice", [] {}, kT0 + 200, 0, "", 1},
  };
  RunSteps(f, poller, steps, false);
  EXPECT_EQ(f.Log(), std::vector<std::string>{});
}

// A run whose cursor's record cannot be read, for once, reads its log
// anew. The records stamped ahead that earlier runs kept stay kept: each is
// examined once when its time comes, whether the log took it long before
// (the new read does not reach it) or shortly before (the new read meets
// it again).
TEST(EventPoller, RecordsStampedAheadSurviveAReadWithoutCursor) {
  struct Case {
    const char* what;
    std::int64_t failing;  // the run whose cursor's read fails
  };
  const Case cases[] = {{"taken long before the read", kT0 + 400}, {"taken shortly before the read", kT0 + 300}};
  constexpr std::int64_t kAhead = kT0 + 3600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.Message("system", "Disk", 2, "disk %1");
    f.SetRules({{1, 5, "Disk", ""}});
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    f.events.AddNewest("system", kEventError, "Disk", 2, kAhead, {"ahead"}).time_written = kT0 + 15;
    for (std::int64_t at : {kT0 + 20, kT0 + 300, kT0 + 400, kAhead + 1, kAhead + 60}) {
      SCOPED_TRACE(at - kT0);
      if (at == c.failing) f.events.failing_seeks = 1;
      f.events.records_read = 0;
      f.clock.now = at;
      poller.UpdateData(&f.conf);
      EXPECT_EQ(f.events.failing_seeks, 0u);
      ExpectOneFoundOrNone(poller, at == kAhead + 1 ? 1 : 0, "[Disk] disk ahead");
      if (at == kAhead + 1) {
        // The cursor's record, and the kept one read again: the list holds it once.
        EXPECT_EQ(f.events.records_read, 1u + 1u);
      }
    }
  }
}

// A run without cursor meets a record stamped ahead of its taking (its
// source's clock) between two matches: its cursor is still the newest
// record, so the next run examines neither match again, and the record
// stamped ahead is examined once when its time comes.
TEST(EventPoller, AFirstRunMovesItsCursorPastRecordsStampedAhead) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 3; ++id) f.Message("system", "Disk", id, "disk %1");
  f.SetRules({{1, 5, "Disk", ""}});
  constexpr std::int64_t kAhead = kT0 + 3600;
  f.events.Add("system", kEventError, "Disk", 3, kT0 + 6, {"newer"});  // newest
  f.events.Add("system", kEventError, "Disk", 2, kAhead, {"ahead"}).time_written = kT0 + 5;
  f.events.Add("system", kEventError, "Disk", 1, kT0 + 5, {"older"});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ExpectOneFoundOrNone(poller, 2, "[Disk] disk newer");

  f.events.records_read = 0;
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0) << "a match of the first run was examined again";
  EXPECT_EQ(f.events.records_read, 1u) << "the cursor stood below the newest record";

  for (std::int64_t at : {kAhead + 1, kAhead + 60}) {
    f.clock.now = at;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, at == kAhead + 1 ? 1 : 0, "[Disk] disk ahead");
  }
}

// Without a cursor a run reads newest first down to the records the log
// took a minute before the span's start, however many older ones it holds.
TEST(EventPoller, AFirstRunReadsWhatItsSpanNeedsNotTheWholeLog) {
  Fixture f;
  for (std::uint32_t id = 1; id <= 9; ++id) f.Message("system", "Disk", id, "disk %1");
  f.SetRules({{1, 5, "Disk", ""}});
  constexpr int kOld = 100000;
  // Newest first: a new record; one the log took half a minute before the
  // span; one generated in the span but taken before that one (stamps out
  // of order); then old records of the rule's source, the newest of them a
  // minute and a second before the span.
  f.events.Add("system", kEventError, "Disk", 1, kT0 + 5, {"new"});
  f.events.Add("system", kEventError, "Disk", 2, kT0 - 30, {"late stamp"});
  f.events.Add("system", kEventError, "Disk", 3, kT0 + 2, {"out of order"}).time_written = kT0 - 31;
  for (int i = 0; i < kOld; ++i) {
    f.events.Add("system", kEventError, "Disk", 4, kT0 - CEventPoller::kWrittenMargin - 1 - i, {"old"});
    f.events.Add("application", kEventError, "Disk", 4, kT0 - CEventPoller::kWrittenMargin - 1 - i, {"old"});
  }
  // A record generated in the span but taken with the old ones is not seen.
  f.events.Add("system", kEventError, "Disk", 5, kT0 + 3, {"lost"}).time_written = kT0 - 7200;
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ExpectOneFoundOrNone(poller, 2, "[Disk] disk new");
  // Three records and the first old one of the system log, the first old
  // one of the application log.
  EXPECT_EQ(f.events.records_read, 4u + 1u);

  // The cursor is the newest record: the next run reads what follows it.
  f.events.AddNewest("system", kEventError, "Disk", 6, kT0 + 15, {"next"});
  f.events.records_read = 0;
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ExpectOneFoundOrNone(poller, 1, "[Disk] disk next");
  EXPECT_EQ(f.events.records_read, 2u + 1u);
}

// A read that fails is no end of the log: 40 old "Disk" errors an hour
// before the start and one rule; a pass whose read of the system log fails
// judges none of it, and the next pass judges each record due once. The
// application log is read as usual.
TEST(EventPoller, AReadThatFailsJudgesNothingTwiceAndSkipsNothing) {
  using Failing = test::ScriptedEventLog::FailingRead;
  struct Case {
    const char* name;
    bool pass_before;              // a pass that reads well before the failing one
    std::vector<Failing> failing;  // the failing pass's reads
    bool seek_fails;               // its read from the cursor finds no record
    int before, after;             // records taken before the failing pass and after it
  };
  const Case cases[] = {
      // The first pass's read fails at once: the log is not found empty,
      // and the record taken during that pass is not lost.
      {"first pass fails at once", false, {{"system", false, 0, true}}, false, 1, 1},
      // The read from the cursor fails, and so does the read newest first
      // (over the whole pass).
      {"cursor and newest first fail", true, {{"system", false, 0, false}}, true, 1, 1},
      // The read newest first fails after 3 records, above the cursor's
      // number: no wrap.
      {"newest first fails after 3", true, {{"system", false, 3, true}}, true, 10, 1},
      // The read forward from the cursor fails partway.
      {"forward fails after 3", true, {{"system", true, 3, true}}, false, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.SetRules({{1, 1, "Disk", ""}});
    std::uint32_t id = 1;
    for (int i = 0; i < 40; ++i) f.events.Add("system", kEventError, "Disk", id++, kT0 - 3600 - i);
    CEventPoller poller(&f.conf, f.ctx, f.events);
    std::int64_t now = kT0;
    auto pass = [&] {
      now += 10;
      f.clock.now = now;
      poller.UpdateData(&f.conf);
      return poller.GetFoundCount() == 1 ? poller.GetFoundMatches(0) : poller.GetFoundCount();
    };
    auto take = [&](const char* log, int n) {
      for (int i = 0; i < n; ++i) f.events.AddNewest(log, kEventError, "Disk", id++, now + 1);
    };
    if (c.pass_before) {
      take("system", 1);
      EXPECT_EQ(pass(), 1);
    }
    take("system", c.before);
    take("application", 1);
    f.events.failing_reads = c.failing;
    f.events.failing_seeks = c.seek_fails ? 1 : 0;
    EXPECT_EQ(pass(), 1);  // the application log's record only
    EXPECT_FALSE(f.events.reads_failed.empty());
    f.events.failing_reads.clear();
    EXPECT_EQ(f.events.failing_seeks, 0u);
    EXPECT_EQ(test::CountOf(f.Log(), "Error on ReadEventLog(system)"), 1);
    take("system", c.after);
    EXPECT_EQ(pass(), c.before + c.after);
    EXPECT_EQ(pass(), 0);
    EXPECT_EQ(test::CountOf(f.Log(), "Error on ReadEventLog(system)"), 1);
  }
}

TEST(EventPoller, LongMessagesAreFittedToTheAlarmLine) {
  struct Case {
    std::size_t message;  // bytes of the formatted message
    std::size_t kept;     // of them in the line
  };
  const std::string head = "F000 -AORV_EVENT|-Hweb01|-N17|-OORV|-Sorv_event_req|-R1|-D1|-M[Big] ";
  const Case cases[] = {
      {1900, 1900},
      {kMaxLine - head.size() - 1, kMaxLine - head.size() - 1},
      {3000, kMaxLine - head.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    test::ManagerFixture m;
    m.conf.SetHostName("web01");
    Fixture f;
    m.clock.now = kT0;
    m.ctx.sleeper = &f.sleeper;
    std::string message;
    for (std::size_t i = 0; message.size() < c.message; ++i) message += static_cast<char>('a' + i % 26);
    message[10] = '\x07';  // a control character becomes a blank
    f.Message("system", "Big", 3, message);
    m.conf.SetEventTable(EventTable{});
    EventTable t;
    t.count = 1;
    t.m_EvSeq[0] = 1;
    t.m_EvType[0] = 5;
    t.m_EvName[0] = "Big";
    m.conf.SetEventTable(t);
    m.conf.SetEventModified(1);
    CEventPoller poller(&m.conf, m.ctx, f.events);
    f.events.Add("system", kEventError, "Big", 3, kT0 + 1);
    m.clock.now = kT0 + 10;
    poller.UpdateData(&m.conf);
    ASSERT_EQ(poller.GetFoundCount(), 1);
    CAlarmPusher pusher(&m.conf, m.ctx);
    ASSERT_EQ(pusher.Push_EventAlarm(&poller), CAlarmPusher::kReached);
    ASSERT_TRUE(m.manager.WaitForLine("F000", 5000));
    const std::vector<std::string> lines = m.manager.LinesWithCode("F000");
    ASSERT_EQ(lines.size(), 1u);
    std::string want = message.substr(0, c.kept);
    want[10] = ' ';
    EXPECT_EQ(lines[0], head + want + "\n");
    EXPECT_LE(lines[0].size(), kMaxLine);
  }
}

TEST(EventPoller, ALongMessageIsCutBetweenCharacters) {
  // Code page 949 syllables after one ASCII byte or none: one of the two
  // byte limits falls after a lead byte.
  for (const std::string head : {"", "a"}) {
    SCOPED_TRACE("head '" + head + "'");
    Fixture f;
    f.ctx.lead_bytes = test::Cp949LeadBytes();
    std::string message = head;
    while (message.size() < 3000) message += "\xb0\xa1";
    f.SetRules({{1, 5, "Big", ""}});
    f.Message("system", "Big", 3, message);
    f.events.Add("system", kEventError, "Big", 3, kT0 + 5);
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    ASSERT_EQ(poller.GetFoundCount(), 1);
    const std::string& text = poller.GetFoundDesc(0);
    EXPECT_GE(text.size(), CEventPoller::kMaxFoundText - 1);
    EXPECT_LE(text.size(), CEventPoller::kMaxFoundText);
    EXPECT_EQ(text, ("[Big] " + message).substr(0, text.size()));
    EXPECT_TRUE(test::WholeCharacters(text, f.ctx.lead_bytes));
  }
}

// In a double-byte code page the second byte of a character is part of
// it, not a letter: folding case leaves it alone. A keyword or a rule's
// source name then matches only the characters it holds, the entry shows
// the keyword as written, and single-byte letters fold as they always did.
TEST(EventPoller, CaseFoldsOnlySingleByteLettersOfKeywordsAndSources) {
  // Code page 949: two characters whose second bytes are 'A' and 'a', and
  // one whose second byte is above the ASCII range.
  const std::string up = "\x81\x41", low = "\x81\x61", ga = "\xb0\xa1";
  struct Case {
    Rule rule;
    std::string source, message;
    std::string text;  // empty: no entry
  };
  const Case cases[] = {
      {{1, 5, "Disk", up}, "Disk", "read " + low + " failed", ""},
      {{1, 5, "Disk", low}, "Disk", "read " + up + " failed", ""},
      {{1, 5, "Disk", up}, "Disk", "read " + up + " failed", "[Disk : " + up + "] read " + up + " failed"},
      {{1, 5, "Disk", up + "FAIL"}, "Disk", "read " + up + "Failed", "[Disk : " + up + "fail] read " + up + "Failed"},
      {{1, 5, "Disk", ga + "A"}, "Disk", "x" + ga + "a", "[Disk : " + ga + "a] x" + ga + "a"},
      {{1, 5, "Disk", "Fail"}, "Disk", "Write FAILED at 7", "[Disk : fail] Write FAILED at 7"},
      {{1, 5, "Disk", "Fail", 1}, "Disk", "Write FAILED at 7", ""},
      {{1, 5, up + "Svc", ""}, low + "Svc", "stopped", ""},
      {{1, 5, low + "svc", ""}, up + "SVC", "stopped", ""},
      {{1, 5, up + "svc", ""}, up + "SVC", "stopped", "[" + up + "SVC] stopped"},
      {{1, 5, "disk", ""}, "DISK", "stopped", "[DISK] stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("rule " + c.rule.name + " / " + c.rule.keyword + " vs " + c.source + " / " + c.message);
    Fixture f;
    f.ctx.lead_bytes = test::Cp949LeadBytes();
    f.SetRules({c.rule});
    f.Message("system", c.source, 7, c.message);
    f.events.Add("system", kEventError, c.source, 7, kT0 + 5);
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, c.text.empty() ? 0 : 1, c.text);
  }

  // Two sources told apart by the case of a second byte are two sources:
  // one event id of each gives an entry each.
  Fixture f;
  f.ctx.lead_bytes = test::Cp949LeadBytes();
  f.SetRules({{1, 5, up + "Svc", ""}, {2, 5, low + "Svc", ""}});
  f.events.Add("system", kEventError, up + "Svc", 7, kT0 + 6);
  f.events.Add("system", kEventError, low + "Svc", 7, kT0 + 5);
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 2);
  EXPECT_EQ(poller.GetFound(0).source, up + "Svc");
  EXPECT_EQ(poller.GetFound(1).source, low + "Svc");
}

// In a double-byte code page a keyword is found only where it starts on a
// character boundary of the message: never across two characters. Event
// texts come in the host's code page, so the log-file poller's UTF-8 rows
// (test::Utf8KeywordCases) are not the event poller's.
TEST(EventPoller, KeywordsMatchOnlyWholeCharacters) {
  for (const test::CharKeywordCase& c : test::CharKeywordCases()) {
    if (!c.exclude.empty()) continue;  // event rules have no excluded words
    SCOPED_TRACE(c.keyword + " in " + c.text + ", casecomp " + std::to_string(c.casecomp));
    Fixture f;
    f.ctx.lead_bytes = test::Cp949LeadBytes();
    f.SetRules({{1, 5, "Src", c.keyword, c.casecomp}});
    f.Message("system", "Src", 7, c.text);
    f.events.Add("system", kEventError, "Src", 7, kT0 + 5);
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.clock.now = kT0 + 10;
    poller.UpdateData(&f.conf);
    ExpectOneFoundOrNone(poller, c.match ? 1 : 0, "[Src : " + c.keyword + "] " + c.text);
  }
}

TEST(EventPoller, ALogThatCannotBeOpenedEndsTheRunAndKeepsTheSpan) {
  Fixture f;
  f.StartManager();
  f.conf.m_CheckupEvt = 1;
  f.SetRules({{7, 5, "Srv", ""}});
  f.events.Add("system", kEventError, "Srv", 1, kT0 + 1);
  f.events.Add("application", kEventError, "Srv", 2, kT0 + 2);
  CEventPoller poller(&f.conf, f.ctx, f.events);

  f.events.refused = {"system"};
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(poller.GetPrevTime(), kT0);
  EXPECT_EQ(f.events.opened, std::vector<std::string>{"system"});

  // The application log fails: the system log's entry stays found.
  f.events.refused = {"application"};
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFound(0).event_id, 1);
  EXPECT_EQ(poller.GetPrevTime(), kT0);

  // Both open: everything since the last complete run, and the stamp.
  f.events.refused.clear();
  f.clock.now = kT0 + 30;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundMatches(0), 2);
  EXPECT_EQ(poller.GetPrevTime(), kT0 + 29);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  EXPECT_EQ(f.manager.Connections().size(), 1u);  // none from the failed runs
  std::vector<std::string> log = f.Log();
  EXPECT_EQ(test::CountOf(log, "Error on OpenEventLog(system)"), 1);
  EXPECT_EQ(test::CountOf(log, "Error on OpenEventLog(application)"), 1);

  // The host's own event log: on Linux it cannot be opened; under Wine it
  // reads nothing. Either way nothing is found.
  Fixture h;
  h.SetRules({{7, 5, "Srv", ""}});
  CEventPoller host(&h.conf, h.ctx);
  h.clock.now = kT0 + 10;
  host.UpdateData(&h.conf);
  EXPECT_EQ(host.GetFoundCount(), 0);
#ifndef _WIN32
  EXPECT_EQ(h.Log(), std::vector<std::string>{"Error on OpenEventLog(system)"});
#endif
}

TEST(EventPoller, CheckupStampAsTheManagerReceivesIt) {
  Fixture f;
  f.StartManager();
  f.conf.SetDebugMode(1);
  f.conf.m_CheckupEvt = 1;
  f.SetRules({{3, 1, "Disk", ""}, {8, 2, "Srv", "x"}});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  const std::string line = "D001 UPDATE orv_event_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (3,8)\n";
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  EXPECT_EQ(f.manager.LinesWithCode("D001"), std::vector<std::string>{line});
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"DB_checkup_event() : SEND [" + line.substr(0, line.size() - 1) + "]",
                                              "CEventPoller::UpdateData() - update checkuptime = 3,8"}));

  // No flag, no stamp; an unreachable manager logs the failure in any mode.
  f.conf.m_CheckupEvt = 0;
  poller.UpdateData(&f.conf);
  f.conf.m_CheckupEvt = 1;
  f.conf.SetDebugMode(0);
  f.conf.SetManager("127.0.0.1", Central::UnusedPort());
  poller.UpdateData(&f.conf);
  EXPECT_EQ(test::CountOf(f.Log(), "CEventPoller::DB_checkup_event(ids = 3,8) fail!"), 1);

  // Rules removed: no stamp, no entries; an empty list is not sent.
  f.conf.SetManager("127.0.0.1", f.manager.Port());
  f.SetRules({});
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.DB_checkup_event(""), 1);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(poller.DB_checkup_event("5"), 1);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000, 2));
  EXPECT_EQ(f.manager.LinesWithCode("D001")[1],
            "D001 UPDATE orv_event_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (5)\n");
  EXPECT_EQ(f.manager.Connections().size(), 2u);
}

TEST(EventPoller, DebugLinesExactly) {
  Fixture f;
  f.conf.SetDebugMode(1);
  f.Message("system", "Disk", 9, "Write FAILED");
  f.Message("application", "Srv", 10, "stopped");
  f.events.Message("C:\\m\\Disk.dll", 11, "read failed");
  f.SetRules({{3, 1, "Disk", "Fail"}, {8, 5, "srv", ""}});
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.events.Add("system", kEventError, "Disk", 9, kT0 + 2);
  f.events.Add("system", kEventError, "Disk", 11, kT0 + 1);
  f.events.Add("application", kEventError, "Srv", 10, kT0 + 1);
  f.clock.now = kT0 + 10;
  poller.UpdateData(&f.conf);
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  f.conf.SetDebugMode(0);
  f.SetRules({{3, 1, "Disk", "Fail"}});
  poller.UpdateData(&f.conf);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CEventPoller::UpdateData(), cnt = 2, modify = 1",
                         "  - Config[00] seq = '3', type = '1', name = 'Disk', keyword - 'Fail', casecomp = '0'",
                         "  - Config[01] seq = '8', type = '5', name = 'srv', keyword - '', casecomp = '0'",
                         "  - Found[01] Sys, event = 'Disk', keyword = 'Fail', count = 1",
                         "  - Found[01] Sys, event = 'Disk', keyword = 'Fail', count = 2",
                         "  - Found[02] App, event = 'srv', no keyword, count = 1",
                         "CEventPoller::UpdateData(), cnt = 2, modify = 0",
                     }));
  EXPECT_EQ(f.conf.IsEventModified(), 0);
  ASSERT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(poller.GetRuleCount(), 1);
}

#ifdef _WIN32
// The host's formatter leaves a system message's inserts in place for the
// substitution; registry, environment and module failures come back as such.
TEST(EventPoller, HostFormatterWithInsertionStrings) {
  auto lowered = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  platform::EventLogSource& host = platform::HostEventLog();
  const std::string windows = host.WindowsDirectory();
  EXPECT_FALSE(windows.empty());
  std::string value;
  EXPECT_EQ(host.MessageFile(kSysKey + "NoSuchSourceHere", &value), platform::MessageFileResult::kNoKey);
  EXPECT_EQ(lowered(host.ExpandEnvironment("%SystemRoot%\\x.dll")), lowered(windows + "\\x.dll"));
  EXPECT_EQ(host.ExpandEnvironment("%NoSuchVariableHere%\\x.dll"), "%NoSuchVariableHere%\\x.dll");
  EXPECT_EQ(host.LoadModule("C:\\no\\such\\module.dll"), nullptr);
  std::unique_ptr<platform::MessageModule> module = host.LoadModule("kernelbase.dll");
  ASSERT_NE(module, nullptr);
  std::string text;
  // ERROR_MR_MID_NOT_FOUND names %1 and %2.
  ASSERT_TRUE(module->Text(317, &text));
  EXPECT_NE(text.find("%1"), std::string::npos) << text;
  const std::string done = platform::SubstituteInserts(text, {"ABC"});
  EXPECT_NE(done.find("0xABC"), std::string::npos) << done;
  EXPECT_EQ(done.find('%'), std::string::npos) << done;
  EXPECT_FALSE(module->Text(0x7fff1234, &text));
}
#endif

// Raw records as one read delivers them.
std::string RawRecord(std::uint32_t id, std::uint16_t type, std::uint32_t time, const std::string& source,
                      const std::vector<std::string>& strings) {
  platform::EventRecord r;
  r.record_number = 77;
  r.event_id = id;
  r.event_type = type;
  r.time_generated = time;
  r.time_written = time + 1;
  r.source = source;
  r.strings = strings;
  return test::RawEventRecord(r);
}

TEST(EventRecords, WalkedWithinTheBufferOnly) {
  const std::string a = RawRecord(0xC0000001, 1, 1000, "Disk", {"one", "two"});
  const std::string b = RawRecord(7, 2, 999, "Srv", {});
  std::string buf = a + b;
  std::vector<platform::EventRecord> out;
  auto parse = [&](const std::string& bytes) {
    out.clear();
    return platform::ParseEventRecords(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &out);
  };
  EXPECT_EQ(parse(buf), buf.size());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].event_id, 0xC0000001u);
  EXPECT_EQ(out[0].event_type, 1);
  EXPECT_EQ(out[0].time_generated, 1000);
  EXPECT_EQ(out[0].time_written, 1001);
  EXPECT_EQ(out[0].source, "Disk");
  EXPECT_EQ(out[0].strings, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(out[1].source, "Srv");
  EXPECT_TRUE(out[1].strings.empty());

  // A cut second record, a length of 0, a length beyond the buffer.
  EXPECT_EQ(parse(buf.substr(0, buf.size() - 1)), a.size());
  EXPECT_EQ(out.size(), 1u);
  std::string zero = buf;
  std::memset(&zero[a.size()], 0, 4);
  EXPECT_EQ(parse(zero), a.size());
  std::string huge = a;
  std::memset(&huge[0], 0xff, 4);
  EXPECT_EQ(parse(huge), 0u);
  EXPECT_TRUE(out.empty());
  // Strings claimed beyond the record, a string offset past its end.
  std::string many = a;
  many[26] = 50;
  EXPECT_EQ(parse(many), a.size());
  ASSERT_EQ(out.size(), 1u);
  ASSERT_GE(out[0].strings.size(), 2u);  // the padding reads as empty strings
  EXPECT_EQ(out[0].strings[1], "two");
  for (std::size_t i = 2; i < out[0].strings.size(); ++i) EXPECT_EQ(out[0].strings[i], "");
  std::string far = a;
  far[36] = static_cast<char>(0xf0);
  far[37] = 0x7f;
  EXPECT_EQ(parse(far), a.size());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].strings.empty());
}

// What one read call of the host's log comes to: the end, records, a
// larger buffer, or a failure, never a failure taken for the end.
TEST(EventRecords, AReadTellsTheEndFromAFailure) {
  using platform::EventReadEnd;
  const std::string a = RawRecord(1, 1, 1000, "Disk", {"one"});
  const std::string b = RawRecord(2, 1, 1001, "Disk", {});
  const std::string two = a + b;
  const std::string cut = two.substr(0, two.size() - 1);
  const std::string junk(60, 'x');
  constexpr std::size_t kBuf = 4096, kMax = 65536;
  constexpr std::uint32_t kRpcFailed = 1726, kFileChanged = 1503, kInvalidParameter = 87;
  struct Case {
    bool ok;
    std::uint32_t error;
    const std::string* bytes;
    std::size_t read, needed;
    EventReadEnd end;
    std::size_t records;
  };
  const Case cases[] = {
      {true, 0, &two, two.size(), 0, EventReadEnd::kRecords, 2},
      {true, 0, &two, 0, 0, EventReadEnd::kEnd, 0},  // no byte: the end
      {false, platform::kErrorHandleEof, &two, 0, 0, EventReadEnd::kEnd, 0},
      {false, kRpcFailed, &two, 0, 0, EventReadEnd::kFailed, 0},  // the service restarted
      {false, kFileChanged, &two, 0, 0, EventReadEnd::kFailed, 0},  // cleared under the handle
      {false, kInvalidParameter, &two, 0, 0, EventReadEnd::kFailed, 0},  // a seek that fails
      {false, platform::kErrorInsufficientBuffer, &two, 0, kBuf + 1, EventReadEnd::kGrow, 0},
      {false, platform::kErrorInsufficientBuffer, &two, 0, kMax, EventReadEnd::kGrow, 0},
      {false, platform::kErrorInsufficientBuffer, &two, 0, kMax + 1, EventReadEnd::kFailed, 0},  // too long
      {false, platform::kErrorInsufficientBuffer, &two, 0, kBuf, EventReadEnd::kFailed, 0},  // no larger
      {true, 0, &cut, cut.size(), 0, EventReadEnd::kFailed, 1},  // the whole record before, then a failure
      {true, 0, &junk, junk.size(), 0, EventReadEnd::kFailed, 0},  // no whole record
      {true, 0, &two, kBuf + 1, 0, EventReadEnd::kFailed, 0},    // more than the buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ok << " " << c.error << " " << c.read << " " << c.needed);
    std::vector<unsigned char> buffer(kBuf, 0);
    std::memcpy(buffer.data(), c.bytes->data(), std::min(c.bytes->size(), buffer.size()));
    std::vector<platform::EventRecord> out;
    EXPECT_EQ(platform::TakeEventRead(c.ok, c.error, buffer.data(), c.read, kBuf, c.needed, kMax, &out), c.end);
    EXPECT_EQ(out.size(), c.records);
  }
}

// A read forward ends at the log's newest record by its count; a number
// below the oldest (the log wrapped past it) is left to the read, which fails.
TEST(EventRecords, AReadForwardEndsPastTheNewestRecord) {
  struct Case {
    std::uint32_t number, oldest, count;
    bool past;
  };
  const Case cases[] = {
      {10, 1, 10, false},                 // the newest
      {11, 1, 10, true},                  // after it
      {5, 7, 10, false},                  // below the oldest
      {7, 7, 0, true},                    // an empty log
      {0, 0xFFFFFFF0u, 0x20, false},      // numbers that wrapped around 2^32
      {0x10, 0xFFFFFFF0u, 0x20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number << " " << c.oldest << " " << c.count);
    EXPECT_EQ(platform::EventNumberPastNewest(c.number, c.oldest, c.count), c.past);
  }
}

}  // namespace
}  // namespace orv
