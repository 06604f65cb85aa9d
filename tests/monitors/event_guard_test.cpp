// Guards of the event-log poller's cursor and list: each test shows the
// loss or the early judgement that one check of the poller prevents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/monitors/event_poller.h"
#include "fakes/fake_clock.h"
#include "fakes/scripted_event_log.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

using platform::kEventError;

constexpr std::int64_t kT0 = 1700000000;

// One rule, "Disk" of either type, over the scripted logs and a hand-set
// clock; every record of a test has an event id of its own, so the rule's
// match count is the number of records judged.
struct Fixture {
  test::TempDir dir;
  test::FakeClock clock;
  CAgentConf conf;
  AgentContext ctx;
  test::ScriptedEventLog events;

  Fixture() {
    clock.now = kT0;
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    EventTable t;
    t.count = 1;
    t.m_EvSeq[0] = 1;
    t.m_EvType[0] = 5;
    t.m_EvName[0] = "Disk";
    t.m_EvCaseComp[0] = 0;
    conf.SetEventTable(t);
    conf.SetEventModified(1);
  }
  // A record the log takes at written, stamped at stamp.
  void Take(const std::string& source, std::uint32_t id, std::int64_t stamp, std::int64_t written) {
    events.AddNewest("system", kEventError, source, id, stamp).time_written = written;
  }
  // Runs the poller at time and gives the rule's match count (0: no entry).
  int RunAt(CEventPoller& poller, std::int64_t time) {
    clock.now = time;
    poller.UpdateData(&conf);
    return poller.GetFoundCount() == 0 ? 0 : poller.GetFoundMatches(0);
  }
};

// A log cleared and refilled so that the records at the cursor's number and
// at the number of the last pass's newest record look like the old ones is
// numbered anew: each of its records stamped since the last pass is judged.
// Taken for the old log, the refilled records between the cursor and the
// last pass's newest would be passed over as read.
TEST(EventGuard, ALogRefilledWithCoincidencesIsNumberedAnew) {
  struct Case {
    const char* mend;
    const char* cursor_source;  // the refilled record at the cursor's number (#1)
    std::uint32_t cursor_id;
    std::uint32_t last_id;  // at the number of the last pass's newest (#3)
    std::size_t wrapped;    // oldest refilled records gone again
    int judged;
  };
  const Case cases[] = {
      {"the cursor's record is compared by its source", "DISK", 1, 3, 0, 3},
      {"the last pass's newest record is compared by its event id (the cursor's number wrapped away)", "Disk", 1, 30,
       1, 2},
      {"a record at the cursor's number is compared with the cursor's record", "Disk", 9, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mend);
    Fixture f;
    CEventPoller poller(&f.conf, f.ctx, f.events);
    f.Take("Disk", 1, kT0 + 20, kT0 + 15);  // #1 held by the first pass: the cursor
    f.Take("Disk", 2, kT0 + 12, kT0 + 15);  // #2 judged
    f.Take("Disk", 3, kT0 + 13, kT0 + 15);  // #3 judged: the newest read
    ASSERT_EQ(f.RunAt(poller, kT0 + 20), 2);
    ASSERT_TRUE(poller.GetCursor(0).held());

    f.events.Clear("system");
    f.Take(c.cursor_source, c.cursor_id, kT0 + 20, kT0 + 21);  // #1: the cursor's stamp
    f.Take("Disk", 20, kT0 + 21, kT0 + 21);                   // #2: new, lost when taken for read
    f.Take("Disk", c.last_id, kT0 + 13, kT0 + 21);            // #3: the newest's stamp, before the span
    f.Take("Disk", 40, kT0 + 22, kT0 + 22);                   // #4: past the last pass's newest
    f.events.Wrap("system", c.wrapped);
    EXPECT_EQ(f.RunAt(poller, kT0 + 30), c.judged);
    EXPECT_EQ(f.RunAt(poller, kT0 + 40), 0);
  }
}

// A log that wrapped past the cursor (it holds no record at or below the
// cursor's number) still runs on from it: every record after the cursor is
// new, also one stamped before the last pass's start (its source's clock
// behind). Read as a log numbered anew, the time rules would pass it over.
TEST(EventGuard, ALogWrappedPastTheCursorIsNotNumberedAnew) {
  Fixture f;
  CEventPoller poller(&f.conf, f.ctx, f.events);
  f.Take("Disk", 1, kT0 + 1, kT0 + 1);
  ASSERT_EQ(f.RunAt(poller, kT0 + 10), 1);
  f.Take("Disk", 2, kT0 + 5, kT0 + 12);  // stamped before the last pass, taken after it
  f.Take("Disk", 3, kT0 + 12, kT0 + 12);
  f.events.Wrap("system", 1);  // the cursor's record gone, and nothing below it
  EXPECT_EQ(f.RunAt(poller, kT0 + 20), 2);
  EXPECT_EQ(f.RunAt(poller, kT0 + 30), 0);
}

// A record stamped farther ahead of its taking than the margin waits in the
// list for the first pass that starts after its stamp; the pass that starts
// exactly at the stamp is one early.
TEST(EventGuard, AListedRecordIsDueOnlyAfterItsStamp) {
  Fixture f;
  CEventPoller poller(&f.conf, f.ctx, f.events);
  const std::int64_t stamp = kT0 + 5 + CEventPoller::kAheadMargin + 100;
  f.Take("Disk", 1, stamp, kT0 + 5);
  ASSERT_EQ(f.RunAt(poller, kT0 + 10), 0);
  EXPECT_EQ(f.RunAt(poller, stamp), 0);
  EXPECT_EQ(f.RunAt(poller, stamp + 1), 1);
  EXPECT_EQ(f.RunAt(poller, stamp + 10), 0);
}

}  // namespace
}  // namespace orv
