/*
 * Exercises CFilePoller, which checks each file in the configuration's file-monitor table on every
 * UpdateData. Per row it reports a status, the last write time in seconds and in nanoseconds, and
 * whether an alarm stands; the steps expect 0 for unchanged or a first sighting, 1 for a change
 * and 2 for missing. The Fixture pairs a config with a context that logs into a temp folder and
 * reads a fake clock. Most tests pass a scripted file-status source that records every path it is
 * asked about. Watch replaces the table and raises the modified flag so that the next UpdateData
 * reloads the rows.
 */
#include "agent/monitors/file_poller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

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
    // Until StartManager runs, the manager address is an unused port, so no stamp sent by a poller
    // reaches a listener.
    conf.SetManager("127.0.0.1", Central::UnusedPort());
  }
  // Must run before anything expects the manager to receive lines, since only then does the config
  // point at the started manager's port.
  void StartManager() {
    ASSERT_TRUE(manager.Start());
    conf.SetManager("127.0.0.1", manager.Port());
  }
  // Rows are copied in order, seq first and path second, so row i of the poller is rows[i];
  // raising the modified flag is what makes the next UpdateData reload them.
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
  // Traced: with a stored at 900, deleting and putting it back at 900 gives 0, so the stored time
  // survives a missing spell. Two writes within second 1200 (500 ns, then 501 ns) each give 1, so
  // nanoseconds take part in the comparison.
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
      {"written again within the same second", [&] { f.files.Set(a, 1200, 500); }, 1, 0, 1200},
      {"and once more in it", [&] { f.files.Set(a, 1200, 501); }, 1, 0, 1200},
      {"the same time to the nanosecond", [] {}, 0, 0, 1200},
  };
  // The change is applied before the poll, so each row's expectations describe the state right
  // after that change. HasAlarm stays true in every step, even the ones with no change.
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
  // The nanosecond time is the seconds times 1e9 plus the nanoseconds: 1200 * 1000000000 + 501.
  EXPECT_EQ(poller.GetLastWriteNs(0), 1200000000501);
  EXPECT_EQ(std::count(f.files.asked.begin(), f.files.asked.end(), long_path), 0);
  EXPECT_EQ(poller.GetSeq(1), 2);
  EXPECT_EQ(poller.GetFileName(1), b);

  // A reload keeps the stored time of a file under the same seq and path,
  // wherever its row moved: a change made just before the reload is
  // reported once. A file under another seq is new: first sighting, no
  // alarm.
  f.Watch({{2, b}, {4, a}});
  f.files.Set(b, 60);
  f.files.Set(a, 1300);
  poller.UpdateData(&f.conf);
  // The reload clears the modified flag raised by Watch.
  EXPECT_EQ(f.conf.IsFileMonModified(), 0);
  ASSERT_EQ(poller.GetCount(), 2);
  EXPECT_EQ(poller.GetStatus(0), CFilePoller::kModified);
  EXPECT_EQ(poller.GetStatus(1), 0);
  EXPECT_EQ(poller.GetSeq(0), 2);
  EXPECT_EQ(poller.GetLastWrite(0), 60);
  // A second poll with nothing changed and nothing missing leaves no alarm.
  poller.UpdateData(&f.conf);
  EXPECT_FALSE(poller.HasAlarm()) << "reported once";

  // "Not seen yet" is not the time 0: a file stamped 1970-01-01 00:00:00 is
  // seen, and its next change is reported.
  f.Watch({{7, "/epoch"}});
  f.files.Set("/epoch", 0);
  poller.UpdateData(&f.conf);
  EXPECT_TRUE(poller.IsSeen(0));
  EXPECT_EQ(poller.GetStatus(0), 0);
  f.files.Set("/epoch", 5);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), CFilePoller::kModified);
  // The same path under seq 8 is a new row, so after its removal the file counts as never seen,
  // not as deleted.
  f.Watch({{8, "/epoch"}});
  f.files.Remove("/epoch");
  poller.UpdateData(&f.conf);
  EXPECT_FALSE(poller.IsSeen(0));

  // Rules removed: nothing watched, nothing asked.
  f.Watch({});
  // The record is cleared first, so any path queried by the empty reload would show up.
  f.files.asked.clear();
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetCount(), 0);
  EXPECT_TRUE(f.files.asked.empty());
}

// Sets a file's last-write time to the 100 ns step, as no portable call
// does on Windows.
void SetWriteTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds) {
#ifdef _WIN32
  // Only FILE_WRITE_ATTRIBUTES is asked, and every share mode is allowed, so other open handles do
  // not block setting the time.
  HANDLE h = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // FILETIME counts 100 ns ticks, so nanoseconds below 100 are dropped; 300000200 ns becomes
  // 3000002 ticks.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds) * 10000000ULL + static_cast<std::uint64_t>(nanoseconds / 100) +
      116444736000000000ULL;
  // The 64-bit tick count is split into its low and high DWORDs.
  FILETIME ft{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &ft));
  ::CloseHandle(h);
#else
  // Access and modification times are both set to the same value; flag 0 follows symlinks.
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

TEST(FilePoller, RealFilesThroughTheHost) {
  Fixture f;
  const std::string path = f.dir.Write("watched.txt", "one\n");
  // Whole seconds two days back.
  const std::int64_t base = f.clock.now - 2 * 86400;
  // base is clock.now minus 172800 seconds with no fraction, so the first reading has 0
  // nanoseconds.
  SetWriteTime(path, base, 0);
  // A pattern names the first file that matches it on Windows; elsewhere it
  // is a name like any other.
  const std::string pattern = f.dir.File("watch*.txt");
  f.Watch({{5, path}, {6, f.dir.File("never.txt")}, {7, pattern}});
  // No file source is passed, so the poller queries the real file system.
  CFilePoller poller(&f.conf, f.ctx);
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 0);
  EXPECT_EQ(poller.GetStatus(1), 2);
  EXPECT_EQ(poller.GetLastWrite(0), base);
#ifdef _WIN32
  EXPECT_EQ(poller.GetStatus(2), 0);
  EXPECT_EQ(poller.GetLastWrite(2), base);
#else
  EXPECT_EQ(poller.GetStatus(2), 2);
#endif

  struct Step {
    const char* what;
    std::int64_t seconds, nanoseconds;
    int status;
  };
  // The 200 ns step is two 100 ns ticks on Windows, small but still visible. GetLastWrite keeps
  // only the seconds part throughout.
  const Step steps[] = {
      {"written 0.3 s later, within the same second", base, 300000000, 1},
      {"unchanged", base, 300000000, 0},
      {"written 0.0000002 s later", base, 300000200, 1},
      {"30 s later", base + 30, 0, 1},
      {"unchanged again", base + 30, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    SetWriteTime(path, s.seconds, s.nanoseconds);
    poller.UpdateData(&f.conf);
    EXPECT_EQ(poller.GetStatus(0), s.status);
    EXPECT_EQ(poller.GetLastWrite(0), s.seconds);
    EXPECT_EQ(poller.GetLastWriteNs(0), s.seconds * 1000000000 + s.nanoseconds);
#ifdef _WIN32
    EXPECT_EQ(poller.GetStatus(2), s.status);  // the same file through the pattern
#endif
  }
  // After removal the pattern matches nothing on Windows, so both rows read missing; elsewhere the
  // pattern row was missing all along.
  ASSERT_TRUE(platform::RemoveFile(path));
  poller.UpdateData(&f.conf);
  EXPECT_EQ(poller.GetStatus(0), 2);
  EXPECT_EQ(poller.GetStatus(2), 2);
}

// The first poll runs before any rows are loaded, so it logs cnt = 0 and modify = 1, then a Config
// line for each row. Only rows with status 1 or 2 get a Status line. The second poll logs the
// change one second later. The third poll runs with debug off and adds nothing.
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
  // With the flag set, the reload sends one D001 update naming every seq, joined by commas in
  // table order, whether the file exists or not.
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
  // With the manager out of reach the send fails, and the failure is logged even with debug mode
  // off.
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
  // A direct call returns 1 and sends the stamp. So far the manager has seen two connections, one
  // for each stamp that arrived.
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
  ASSERT_GE(f.manager.LinesWithCode("D001").size(), 3u);
  EXPECT_EQ(f.manager.LinesWithCode("D001")[2],
            "D001 UPDATE orv_filemon_req SET checkuptime = CURRENT_TIMESTAMP WHERE seq in (8)\n");
}

}  // namespace
}  // namespace orv
