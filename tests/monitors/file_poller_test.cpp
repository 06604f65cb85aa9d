#include "agent/monitors/file_poller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "central/central.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/scripted_event_log.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace orv {
namespace {

using central::Central;

struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  Central manager;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedFileStatus files;

  Fixture() {
    clock.now = test::FakeClock::At(2026, 3, 4, 5, 6, 7);
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    conf.SetManager("127.0.0.1", Central::UnusedPort());
  }
  void StartManager() {
    ASSERT_TRUE(manager.Start());
    conf.SetManager("127.0.0.1", manager.Port());
  }
  void Watch(const std::vector<std::pair<int, std::string>>& rows) {
    FileMonTable t;
    t.count = static_cast<std::int32_t>(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      t.m_FmSeq[i] = rows[i].first;
      t.m_FmPath[i] = rows[i].second;
    }
    conf.SetFileMonTable(t);
    conf.SetFileMonModified(1);
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
};

TEST(FilePoller, ChangedMissingAndBackAcrossRuns) {
  Fixture f;
  const std::string a = "/data/a.conf", b = "/data/b.conf";
  const std::string long_path = "/" + std::string(CFilePoller::kMaxPath - 1, 'x');
  f.files.Set(a, 1000);
  f.files.Set(long_path, 1000);
  f.Watch({{1, a}, {2, b}, {3, long_path}});
  CFilePoller poller(&f.conf, f.ctx, f.files);

  // Each step changes the host, runs once and expects the statuses of a and b.
  struct Step {
    const char* what;
    std::function<void()> change;
    int a, b;
    std::int64_t a_seen;
  };
  const Step steps[] = {
      {"first sighting of a; b missing", [] {}, 0, 2, 1000},
      {"unchanged", [] {}, 0, 2, 1000},
      {"a written, b created", [&] { f.files.Set(a, 1100); f.files.Set(b, 50); }, 1, 0, 1100},
      {"the change is reported once", [] {}, 0, 0, 1100},
      {"an older copy put back", [&] { f.files.Set(a, 900); }, 1, 0, 900},
      {"a deleted", [&] { f.files.Remove(a); }, 2, 0, 900},
      {"still missing", [] {}, 2, 0, 900},
      {"back with the same time", [&] { f.files.Set(a, 900); }, 0, 0, 900},
      {"deleted again", [&] { f.files.Remove(a); }, 2, 0, 900},
      {"back with another time", [&] { f.files.Set(a, 1200); }, 1, 0, 1200},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    poller.UpdateData(&f.conf);
    ASSERT_EQ(poller.GetCount(), 3);
    EXPECT_EQ(poller.GetStatus(0), s.a);
    EXPECT_EQ(poller.GetStatus(1), s.b);
    EXPECT_EQ(poller.GetStatus(2), CFilePoller::kMissing);  // too long, whatever the host says
    EXPECT_EQ(poller.GetLastWrite(0), s.a_seen);
    EXPECT_TRUE(poller.HasAlarm());
  }
  EXPECT_EQ(std::count(f.files.asked.begin(), f.files.asked.end(), long_path), 0);
  EXPECT_EQ(poller.GetSeq(1), 2);
  EXPECT_EQ(poller.GetFileName(1), b);

  // A reload forgets the times: a file changed meanwhile is not reported.
  f.Watch({{2, b}, {1, a}});
  f.files.Set(b, 60);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(f.conf.IsFileMonModified(), 0);
  ASSERT_EQ(poller.GetCount(), 2);
  EXPECT_EQ(poller.GetStatus(0), 0);
  EXPECT_EQ(poller.GetStatus(1), 0);
  EXPECT_EQ(poller.GetSeq(0), 2);
  EXPECT_EQ(poller.GetLastWrite(0), 60);
  EXPECT_FALSE(poller.HasAlarm());

  // Rules removed: nothing watched, nothing asked.
  f.Watch({});
  f.files.asked.clear();
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetCount(), 0);
  EXPECT_TRUE(f.files.asked.empty());
}

TEST(FilePoller, RealFilesThroughTheHost) {
  Fixture f;
  const std::string path = f.dir.Write("watched.txt", "one\n");
  namespace fs = std::filesystem;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(path, base);
  f.Watch({{5, path}, {6, f.dir.File("never.txt")}});
  CFilePoller poller(&f.conf, f.ctx);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 0);
  EXPECT_EQ(poller.GetStatus(1), 2);
  const std::int64_t seen = poller.GetLastWrite(0);
  EXPECT_NE(seen, 0);
  fs::last_write_time(path, base + std::chrono::seconds(30));
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 1);
  EXPECT_EQ(poller.GetLastWrite(0), seen + 30);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 0);
  ASSERT_TRUE(platform::RemoveFile(path));
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 2);
}

TEST(FilePoller, DebugLinesExactly) {
  Fixture f;
  f.conf.SetDebugMode(1);
  f.files.Set("/d/a", test::FakeClock::At(2026, 1, 2, 3, 4, 5));
  f.Watch({{4, "/d/a"}, {9, "/d/gone"}});
  CFilePoller poller(&f.conf, f.ctx, f.files);
  poller.UpdateData(&f.conf);
  f.files.Set("/d/a", test::FakeClock::At(2026, 1, 2, 3, 4, 6));
  poller.UpdateData(&f.conf);
  f.conf.SetDebugMode(0);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "CFilePoller::UpdateData(), cnt = 0, modify = 1",
                         "  - Config[00] seq = '4', fileName = '/d/a'",
                         "  - Config[01] seq = '9', fileName = '/d/gone'",
                         "  - Status[01] 'FIRST_NOT_EXIST', modified = 'null'",
                         "CFilePoller::UpdateData(), cnt = 2, modify = 0",
                         "  - Status[00] 'MODIFY', modified = '2026-01-02 03:04:06'",
                         "  - Status[01] 'FIRST_NOT_EXIST', modified = 'null'",
                     }));
}

TEST(FilePoller, CheckupStampAsTheManagerReceivesIt) {
  Fixture f;
  f.StartManager();
  f.conf.SetDebugMode(1);
  f.conf.m_CheckupFile = 1;
  f.files.Set("/d/b", 10);
  f.Watch({{4, "/d/a"}, {9, "/d/b"}, {12, "/d/c"}});
  CFilePoller poller(&f.conf, f.ctx, f.files);
  poller.UpdateData(&f.conf);
  const std::string line = "D001 UPDATE orv_filemon_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (4,9,12)\n";
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000));
  EXPECT_EQ(f.manager.LinesWithCode("D001"), std::vector<std::string>{line});
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"DB_checkup_filemon() : SEND [" + line.substr(0, line.size() - 1) + "]",
                                              "CFilePoller::UpdateData() - update checkuptime = 4,9,12"}));

  // The manager out of reach: the failure is logged in any mode.
  f.conf.SetDebugMode(0);
  f.conf.SetManager("127.0.0.1", Central::UnusedPort());
  poller.UpdateData(&f.conf);
  EXPECT_EQ(test::CountOf(f.Log(), "CFilePoller::DB_checkup_filemon(ids = 4,9,12) fail!"), 1);

  // No watched file: nothing sent, no failure, the debug line with an empty
  // list. A stamp sent afterwards is the manager's second line.
  f.conf.SetManager("127.0.0.1", f.manager.Port());
  f.conf.SetDebugMode(1);
  f.Watch({});
  poller.UpdateData(&f.conf);
  EXPECT_EQ(test::CountOf(f.Log(), "CFilePoller::UpdateData() - update checkuptime = "), 1);
  EXPECT_EQ(poller.DB_checkup_filemon("7"), 1);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000, 2));
  EXPECT_EQ(f.manager.Connections().size(), 2u);

  // Without the flag no stamp.
  f.conf.m_CheckupFile = 0;
  f.Watch({{4, "/d/a"}});
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.DB_checkup_filemon(""), 1);
  EXPECT_EQ(poller.DB_checkup_filemon("8"), 1);
  ASSERT_TRUE(f.manager.WaitForLine("D001", 5000, 3));
  EXPECT_EQ(f.manager.LinesWithCode("D001")[2],
            "D001 UPDATE orv_filemon_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (8)\n");
}

}  // namespace
}  // namespace orv
