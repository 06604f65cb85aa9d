/*
 * Tests CAgentLog, which appends time-stamped lines to a daily file in a given folder and takes
 * the time from an injected clock. Each test creates a TempDir and a FakeClock and sets clock.now
 * before it builds the log or writes, so the stamp and the file's day follow the fake time. The
 * tests cover the stamp and line-end format, pruning of older files when the day changes, and
 * reuse of a file name for the same day of the month. They also check that separate writers on one
 * folder keep every line whole.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/agent_log.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace orv {
namespace {

#ifdef _WIN32
// The log ends each line with the platform's own line end, so the expected contents are built with
// it.
constexpr const char kEol[] = "\r\n";
#else
constexpr const char kEol[] = "\n";
#endif

TEST(AgentLog, WritesOneStampedLinePerMessage) {
  test::TempDir dir;
  test::FakeClock clock;
  clock.now = test::FakeClock::At(2026, 3, 9, 7, 5, 3);
  CAgentLog log(dir.path(), clock);
  log.Write("first");
  // Line feeds inside a message are dropped and a lone carriage return is kept, so this message
  // becomes "multiline\r message".
  log.Write("multi\nline\r message\n");
  // The name is "Kestrova_" followed by the month and day from the clock: 9 March gives 0309.
  EXPECT_EQ(log.FileName(), dir.File("Kestrova_0309.log"));
  EXPECT_EQ(dir.Read("Kestrova_0309.log"), std::string("[2026-03-09 07:05:03] first") + kEol +
                                               "[2026-03-09 07:05:03] multiline\r message" + kEol);
}

TEST(AgentLog, NewDayPrunesSevenToThirteenCalendarDaysBack) {
  test::TempDir dir;
  // Files for 1 to 20 days before 2 March 2024 (a leap year: 29 February).
  std::vector<std::string> names;
  for (int back = 1; back <= 20; ++back) {
    int y, m, d;
    // DaysBefore walks back over the leap day, so 2 days back from 2 March 2024 is 29 February.
    DaysBefore(2024, 3, 2, back, &y, &m, &d);
    names.push_back(CAgentLog::DailyFileName(dir.path(), m, d));
    platform::AppendToFile(names.back(), "old\n");
  }
  test::FakeClock clock;
  clock.now = test::FakeClock::At(2024, 3, 1, 23, 59, 59);
  CAgentLog log(dir.path(), clock);
  // The first write fixes the day as 1 March and removes the files 7 to 13 days before it.
  log.Write("before midnight");  // prunes for 1 March: 7..13 days before it
  clock.now = test::FakeClock::At(2024, 3, 2, 0, 0, 0);
  log.Write("after midnight");
  EXPECT_EQ(dir.Read("Kestrova_0302.log"), std::string("[2024-03-02 00:00:00] after midnight") + kEol);
  for (int back = 1; back <= 20; ++back) {
    // The two prunes together remove 7..13 days before 2 March and 8..14 days before 1 March,
    // which is 7..14 back from 2 March.
    bool pruned = (back >= 7 && back <= 14);  // 14 back from 2 March is 13 back from 1 March
    EXPECT_EQ(platform::FileExists(names[back - 1]), !pruned) << back << " days back";
  }
  EXPECT_NE(dir.Read("Kestrova_0301.log").find("before midnight"), std::string::npos);
}

TEST(AgentLog, SameDayOfMonthLaterKeepsItsFileName) {
  test::TempDir dir;
  test::FakeClock clock;
  clock.now = test::FakeClock::At(2026, 1, 15);
  CAgentLog log(dir.path(), clock);
  log.Write("january");
  clock.now = test::FakeClock::At(2026, 2, 15);
  log.Write("february, same day of month");
  // A month later on the same day of the month the writer stays on its open file, so no 0215 file
  // is made.
  EXPECT_NE(dir.Read("Kestrova_0115.log").find("february"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(dir.File("Kestrova_0215.log")));
}

TEST(AgentLog, ConcurrentWritersKeepLinesWhole) {
  test::TempDir dir;
  test::FakeClock clock;
  clock.now = test::FakeClock::At(2026, 5, 5);
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // All eight writers share the folder and the clock but no object, so whole lines cannot rest
      // on one writer's own locking.
      CAgentLog log(dir.path(), clock);  // each component owns its own writer
      for (int i = 0; i < kLines; ++i) log.Write("writer " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(300, 'a' + t));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(dir.Read("Kestrova_0505.log"));
  std::string line;
  std::set<std::string> seen;
  int count = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // FakeClock::At with only a date gives 12:00:00.
    ASSERT_EQ(line.rfind("[2026-05-05 12:00:00] writer ", 0), 0u) << line;
    // "[2026-05-05 12:00:00] " has 22 characters and "writer " has 7, so offset 29 holds the
    // single digit of t.
    int t = line[29] - '0';
    ASSERT_EQ(line.substr(line.size() - 300), std::string(300, 'a' + t));
    seen.insert(line);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // No duplicate lines and a full count together mean no line was lost or split.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace orv
