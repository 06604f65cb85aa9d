#include "agent/monitors/event_poller.h"

#include <gtest/gtest.h>

#include <cstring>

#include "central/central.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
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

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  Central manager;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedEventLog events;
  platform::Sleeper no_pause;  // the poller's 1 ms pauses return at once

  Fixture() {
    no_pause.Interrupt();
    clock.now = kT0;
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    ctx.sleeper = &no_pause;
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

  platform::EventRecord newest;
  newest.event_type = kEventWarning;
  newest.source = "SRV";
  newest.event_id = 0x80000004;
  newest.time_generated = kT0 + 15;
  f.events.logs["system"].insert(f.events.logs["system"].begin(), newest);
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

  // Without rules the span stays where it is; the records written meanwhile
  // are seen once rules come back.
  f.SetRules({});
  f.events.Add("system", kEventError, "Srv", 5, kT0 + 35);
  f.clock.now = kT0 + 40;
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetFoundCount(), 0);
  EXPECT_EQ(poller.GetPrevTime(), kT0 + 29);
  f.SetRules({{4, 5, "Srv", ""}});
  f.clock.now = kT0 + 50;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFound(0).event_id, 5);
}

TEST(EventPoller, MessageTextFromTheSourcesModuleWithInsertionStrings) {
  Fixture f;
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.events.Source("system", "Srv", "%SystemRoot%\\System32\\srv.dll;C:\\other.dll");
  f.events.Message("C:\\WINDOWS\\System32\\srv.dll", 0xC0000010, "Service %1 stopped:\r\n %2 '%3' 100%%");
  platform::EventRecord r;
  r.source = "Srv";
  r.event_id = 0xC0000010;
  r.strings = {"Spooler", "code\n7", "x|y"};
  EXPECT_EQ(poller.BuildMessage("system", r), "Service Spooler stopped: code7 \\'x y\\' 100%");
  EXPECT_EQ(f.events.loaded, std::vector<std::string>{"C:\\WINDOWS\\System32\\srv.dll"});
  EXPECT_EQ(f.events.value_limit_seen, 128u);

  // A message naming more strings than the record carries gets empty ones.
  f.events.Message("C:\\WINDOWS\\System32\\srv.dll", 0xC0000011, "%1 and %7.");
  r.event_id = 0xC0000011;
  r.strings = {"only"};
  EXPECT_EQ(poller.BuildMessage("system", r), "only and .");
  EXPECT_EQ(f.events.max_args_seen, 99u);

  // Failures at each step give their texts.
  struct Case {
    std::string source, text;
  };
  f.events.Source("system", "NoDll", std::string(127, 'd'));
  f.events.Source("system", "LongDll", std::string(128, 'd'));
  f.events.keys_without_value.insert(kSysKey + "NoValue");
  f.events.Source("system", "NoMsg", "C:\\WINDOWS\\System32\\srv.dll");
  f.events.Source("system", "Empty", "C:\\m\\empty.dll");
  f.events.Message("C:\\m\\empty.dll", 0xC0000011, "\r\n");
  const std::string long_source(255 - kSysKey.size() + 1, 's');
  f.events.Source("system", long_source, "C:\\WINDOWS\\System32\\srv.dll");
  const Case cases[] = {
      {"Nobody", "[Nobody] UNKNOWN EVENT - Key error"},
      {long_source, "[" + long_source + "] UNKNOWN EVENT - Key error"},
      {"NoValue", "[NoValue] UNKNOWN EVENT - DllName error"},
      {"LongDll", "[LongDll] UNKNOWN EVENT - DllName error"},
      {"NoDll", "[NoDll] UNKNOWN EVENT - Library error"},
      {"NoMsg", "[NoMsg] UNKNOWN EVENT - Message error"},
      {"Empty", "[Empty] UNKNOWN EVENT - Message error"},
  };
  r.event_id = 0xC0000012;
  for (const Case& c : cases) {
    r.source = c.source;
    if (c.source == "Empty") r.event_id = 0xC0000011;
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
  f.events.Add("application", kEventError, "Srv", 0xC0000010, kT0 + 11, {"A", "B", "C"});
  f.clock.now = kT0 + 20;
  poller.UpdateData(&f.conf);
  ASSERT_EQ(poller.GetFoundCount(), 1);
  EXPECT_EQ(poller.GetFoundDesc(0), "[Srv] Service A stopped: B \\'C\\' 100%");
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
// The host's formatter fills a system message's inserts from the padded
// argument array; registry and module failures come back as such.
TEST(EventPoller, HostFormatterWithInsertionStrings) {
  platform::EventLogSource& host = platform::HostEventLog();
  EXPECT_FALSE(host.WindowsDirectory().empty());
  std::string value;
  EXPECT_EQ(host.MessageFile(kSysKey + "NoSuchSourceHere", 128, &value), platform::MessageFileResult::kNoKey);
  EXPECT_EQ(host.LoadModule("C:\\no\\such\\module.dll"), nullptr);
  std::unique_ptr<platform::MessageModule> module = host.LoadModule("kernelbase.dll");
  ASSERT_NE(module, nullptr);
  std::string text;
  // ERROR_MR_MID_NOT_FOUND names %1 and %2.
  ASSERT_TRUE(module->Format(317, CEventPoller::InsertionArgs({"ABC"}), &text));
  EXPECT_NE(text.find("0xABC"), std::string::npos) << text;
  EXPECT_FALSE(module->Format(0x7fff1234, CEventPoller::InsertionArgs({}), &text));
}
#endif

// Raw records as one backwards read delivers them.
std::string RawRecord(std::uint32_t id, std::uint16_t type, std::uint32_t time, const std::string& source,
                      const std::vector<std::string>& strings) {
  std::string body = source + '\0' + "HOST" + '\0';
  const std::size_t string_offset = 56 + body.size();
  for (const std::string& s : strings) body += s + '\0';
  while (body.size() % 4) body += '\0';
  std::string rec(56, '\0');
  const std::uint32_t len = static_cast<std::uint32_t>(56 + body.size() + 4);
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&rec[at], &v, 4); };
  put32(0, len);
  put32(4, 0x654c664c);
  put32(8, 77);
  put32(12, time);
  put32(16, time);
  put32(20, id);
  std::memcpy(&rec[24], &type, 2);
  const std::uint16_t n = static_cast<std::uint16_t>(strings.size());
  std::memcpy(&rec[26], &n, 2);
  put32(36, static_cast<std::uint32_t>(string_offset));
  rec += body;
  rec.append(reinterpret_cast<const char*>(&len), 4);
  return rec;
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

}  // namespace
}  // namespace orv
