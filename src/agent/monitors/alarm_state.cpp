#include "agent/monitors/alarm_state.h"

#include <limits>

namespace orv {

namespace {

void CountFault(std::int32_t& count) {
  if (count < std::numeric_limits<std::int32_t>::max()) ++count;
}

}  // namespace

void ApplyAlarmRule(ThresholdItem& item, double value, RecoverFrom recover) {
  if (value > item.threshold) {
    CountFault(item.consecutive);
    CountFault(item.fault_count);
    if (item.consecutive >= item.limit) {
      item.state = 3;
      item.consecutive = 0;
    }
    return;
  }
  bool recovers = item.state == 3 || (item.state == 1 && recover == RecoverFrom::kFaultOrManager);
  item.state = recovers ? 2 : 0;
  item.consecutive = 0;
}

void ApplyUsageRule(ThresholdItem& item, double value) {
  if (value > item.threshold) {
    CountFault(item.fault_count);
    item.state = 3;
    return;
  }
  item.state = (item.state == 3 || item.state == 1) ? 2 : 0;
}

const char* AlarmStateName(std::int32_t state) {
  if (state == 3) return "FAULT_ALARM";
  if (state == 2) return "RECOVERY_ALARM";
  return "Unknown";
}

}  // namespace orv
