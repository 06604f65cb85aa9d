// The threshold item and the alarm-state rule that every system poller's
// items follow.
//
// States: 0 normal, 1 fault as the manager reported it (no alarm is sent for
// it), 2 recovery, 3 fault. A poll above the threshold counts; when the
// consecutive count reaches the limit (a limit of 1, 0 or less: at once) the
// item becomes 3 and the count starts again; a fault poll short of the limit
// leaves the state as it is. A poll at or under the threshold clears the
// count and turns 3 (and 1, except for the run queue) into 2, anything else
// into 0.
#pragma once

#include <cstdint>

#include "common/numbers.h"

namespace orv {

// The states of an alarm item, with the values the manager stores in its
// FSTATUS columns and sends back with the rules. Every monitor's items use
// them: a fault or a recovery goes out as an alarm; kPending is out of
// range without an alarm (between alarms, or a fault the manager reported);
// kIdsChanged is a watched process whose set of ids changed.
struct AlarmState {
  static constexpr std::int32_t kNormal = 0;
  static constexpr std::int32_t kPending = 1;
  static constexpr std::int32_t kRecovered = 2;
  static constexpr std::int32_t kFault = 3;
  static constexpr std::int32_t kIdsChanged = 9;
};

struct ThresholdItem {
  double threshold = 0.0;
  std::int32_t limit = 0;
  std::int32_t state = 0;
  std::int32_t consecutive = 0;
  std::int32_t fault_count = 0;
  std::int32_t hour_fault_count = 0;
};

enum class RecoverFrom {
  kFaultOrManager,  // 3 and 1 recover to 2 (the generic rule)
  kFaultOnly,       // only 3 recovers to 2; 1 becomes 0 (the run queue)
};

// One poll of an item with its value.
void ApplyAlarmRule(ThresholdItem& item, double value, RecoverFrom recover = RecoverFrom::kFaultOrManager);

// One poll of a file system's usage item: no consecutive count, the first
// poll above the threshold is a fault.
void ApplyUsageRule(ThresholdItem& item, double value);

// "FAULT_ALARM" for 3, "RECOVERY_ALARM" for 2, "Unknown" otherwise.
const char* AlarmStateName(std::int32_t state);


}  // namespace orv
