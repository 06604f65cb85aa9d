/*
 * Moves one threshold item through one poll. The alarm rule needs a run of over-threshold polls
 * that reaches the limit, and the usage rule faults on the first such poll. Both rules count
 * faults without passing the int32 maximum.
 */
#include "agent/monitors/alarm_state.h"

#include <limits>

namespace orv {

namespace {

void CountFault(std::int32_t& count) {
  // The count stops at the maximum instead of overflowing.
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
}

}  // namespace

void ApplyAlarmRule(ThresholdItem& item, double value, RecoverFrom recover) {
  if (value > item.threshold) {
    CountFault(item.consecutive);
    CountFault(item.fault_count);
    if (item.consecutive >= item.limit) {
      item.state = AlarmState::kFault;
      // The run starts again here. With a limit of 3, an unbroken run sets the state to fault
      // again at polls 3, 6 and 9.
      item.consecutive = 0;
    }
    return;
  }
  bool recovers = item.state == AlarmState::kFault ||
                  (item.state == AlarmState::kPending && recover == RecoverFrom::kFaultOrManager);
  item.state = recovers ? AlarmState::kRecovered : AlarmState::kNormal;
  item.consecutive = 0;
}

void ApplyUsageRule(ThresholdItem& item, double value) {
  if (value > item.threshold) {
    CountFault(item.fault_count);
    item.state = AlarmState::kFault;
    return;
  }
  item.state = (item.state == AlarmState::kFault || item.state == AlarmState::kPending) ? AlarmState::kRecovered
                                                                                 : AlarmState::kNormal;
}

const char* AlarmStateName(std::int32_t state) {
  if (state == AlarmState::kFault) return "FAULT_ALARM";
  if (state == AlarmState::kRecovered) return "RECOVERY_ALARM";
  return "Unknown";
}

}  // namespace orv
