/*
 * Drives the threshold alarm rules through scripted poll sequences. For each case it checks the
 * state after every poll and the counters left at the end. Each case builds a fresh ThresholdItem
 * from its threshold, limit and starting state. It then feeds the values in order to
 * ApplyUsageRule or ApplyAlarmRule and records item.state after every call. A second test pins the
 * state names and CalcPercent's results.
 */
#include "agent/monitors/alarm_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Picks the rule function for a case, and for the alarm rule which RecoverFrom mode is passed.
enum class Rule { kGeneric, kRunq, kUsage };

struct Sequence {
  const char* name;
  Rule rule;
  double threshold;
  int limit;
  // Written straight into item.state, so a case can begin in fault (3), recovery (2) or a state
  // set by the manager such as 1 or 7.
  int start_state;
  std::vector<double> values;
  std::vector<int> states;  // state after each poll
  int consecutive;          // after the last poll
  int fault_count;          // after the last poll
};

TEST(AlarmState, SequencesOfPolls) {
  // Worked case: threshold 80, limit 3, values 81, 85, 90 give states 0, 0, 3. Consecutive ends at
  // 0 and fault_count at 3. A value equal to 80 never counts as above.
  const std::vector<Sequence> cases = {
      {"limit 3 is reached at the third poll above", Rule::kGeneric, 80, 3, 0, {81, 85, 90}, {0, 0, 3}, 0, 3},
      {"a value equal to the threshold is not a fault poll", Rule::kGeneric, 80, 1, 3, {80}, {2}, 0, 0},
      {"limit 1 faults at once", Rule::kGeneric, 80, 1, 0, {81}, {3}, 0, 1},
      {"limit 0 faults at once", Rule::kGeneric, 80, 0, 0, {81}, {3}, 0, 1},
      {"a negative limit faults at once", Rule::kGeneric, 80, -2, 0, {81}, {3}, 0, 1},
      {"a fault stays while the value stays above",
       Rule::kGeneric, 80, 3, 3, std::vector<double>(10, 90), std::vector<int>(10, 3), 1, 10},
      {"fault polls short of the limit hold a recovery", Rule::kGeneric, 80, 3, 2, {90, 70}, {2, 0}, 0, 1},
      {"a recovery turns into a fault at the limit", Rule::kGeneric, 80, 2, 2, {90, 90}, {2, 3}, 0, 2},
      {"the first poll at or under recovers, the next is normal", Rule::kGeneric, 80, 1, 3, {90, 70, 70}, {3, 2, 0}, 0, 1},
      {"state 1 from the manager recovers", Rule::kGeneric, 80, 3, 1, {70, 70}, {2, 0}, 0, 0},
      {"state 1 is kept by fault polls short of the limit", Rule::kGeneric, 80, 3, 1, {90, 90, 90}, {1, 1, 3}, 0, 3},
      {"an unknown manager state reads as normal under the threshold", Rule::kGeneric, 80, 3, 7, {90, 70}, {7, 0}, 0, 1},
      {"a poll under the threshold restarts the count",
       Rule::kGeneric, 80, 3, 0, {90, 90, 70, 90, 90, 90}, {0, 0, 0, 0, 0, 3}, 0, 5},
      {"run queue: state 1 from the manager goes to normal", Rule::kRunq, 2, 3, 1, {1}, {0}, 0, 0},
      {"run queue: a fault recovers", Rule::kRunq, 2, 1, 0, {5, 1, 1}, {3, 2, 0}, 0, 1},
      {"usage: the first poll above is a fault", Rule::kUsage, 80, 5, 0, {81}, {3}, 0, 1},
      {"usage: a fault stays and counts every poll", Rule::kUsage, 80, 5, 3, {90, 90, 90}, {3, 3, 3}, 0, 3},
      {"usage: equal recovers, then normal", Rule::kUsage, 80, 5, 3, {80, 10}, {2, 0}, 0, 0},
      {"usage: state 1 from the manager recovers", Rule::kUsage, 80, 5, 1, {50}, {2}, 0, 0},
  };
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.name);
    // A case whose lists differ in length makes ASSERT_EQ return from the whole test, so later
    // cases do not run.
    ASSERT_EQ(c.values.size(), c.states.size());
    // A new item per case keeps counters from one sequence out of the next.
    ThresholdItem item;
    item.threshold = c.threshold;
    item.limit = c.limit;
    item.state = c.start_state;
    std::vector<int> seen;
    for (double v : c.values) {
      if (c.rule == Rule::kUsage) {
        ApplyUsageRule(item, v);
      } else {
        // Run-queue cases use kFaultOnly. Under that mode, state 1 from the manager goes straight
        // to 0 instead of 2.
        ApplyAlarmRule(item, v, c.rule == Rule::kRunq ? RecoverFrom::kFaultOnly : RecoverFrom::kFaultOrManager);
      }
      seen.push_back(item.state);
    }
    EXPECT_EQ(seen, c.states);
    EXPECT_EQ(item.consecutive, c.consecutive);
    EXPECT_EQ(item.fault_count, c.fault_count);
    // Every sequence expects hour_fault_count to stay 0.
    EXPECT_EQ(item.hour_fault_count, 0);
  }
}

// States without a name give "Unknown". CalcPercent(800, 400) is 50, and a zero or negative first
// argument yields 0.
TEST(AlarmState, NamesAndPercent) {
  EXPECT_STREQ(AlarmStateName(3), "FAULT_ALARM");
  EXPECT_STREQ(AlarmStateName(2), "RECOVERY_ALARM");
  EXPECT_STREQ(AlarmStateName(5), "Unknown");
  EXPECT_DOUBLE_EQ(CalcPercent(800, 400), 50.0);
  EXPECT_DOUBLE_EQ(CalcPercent(0, 400), 0.0);
  EXPECT_DOUBLE_EQ(CalcPercent(-1, 400), 0.0);
}

}  // namespace
}  // namespace orv
