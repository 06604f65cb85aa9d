#include "agent/monitors/cpu_poller.h"

#include "agent/core/manager_link.h"
#include "common/line.h"

namespace orv {

CCpuPoller::CCpuPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::CounterSource& counters)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), m_RealTime(realtime) {
  const CounterRetry retry = CounterRetry::Of(ctx);
  // The "Processor" object counts one processor group (64 processors); on a
  // host with more groups the whole machine is read from the object that
  // counts them all, and from "Processor" where the host refuses that one.
  const bool all_groups = counters.ProcessorGroupCount() > 1;
  auto processor = [&](int type) {
    return std::make_unique<CPdh>(type, "_TOTAL", counters, &log_, retry,
                                  all_groups ? CPdh::AllGroupsPath(type) : std::string());
  };
  m_PrivTime = processor(CounterKind::kPrivilegedTime);
  m_UserTime = processor(CounterKind::kUserTime);
  m_ProcTime = processor(CounterKind::kProcessorTime);
  m_DpcTime = processor(CounterKind::kDpcTime);
  m_IntrTime = processor(CounterKind::kInterruptTime);
  m_Queue = std::make_unique<CPdh>(CounterKind::kQueueLength, "0", counters, &log_, retry);
  LoadRules();
}

void CCpuPoller::LoadRules() {
  GenThresholds g = conf_->GetGenThresholds();
  m_CpuItem.threshold = g.m_ThshCpu;
  m_CpuItem.limit = g.m_ThshCpuCount;
  m_CpuItem.state = g.m_FstatusCpu;
  m_RunqItem.threshold = g.m_ThshRunq;
  m_RunqItem.limit = g.m_ThshRunqCount;
  m_RunqItem.state = g.m_FstatusRunq;
}

void CCpuPoller::LogStatus(const char* format, const ThresholdItem& item, double value) {
  if (conf_->IsDebugMode() && item.state > AlarmState::kPending) {
    log_.Write(Format(format, AlarmStateName(item.state), value, item.threshold));
  }
}

void CCpuPoller::UpdateData(CAgentConf* conf) {
  conf_ = conf;
  bool debug = conf->IsDebugMode() != 0;
  if (debug) log_.Write(Format("CCpuPoller::UpdateData(), modify = %d", conf->IsCpuModified()));
  if (m_RealTime == 0 && conf->IsCpuModified()) {
    // Cleared before the copy, so a change that lands meanwhile raises it again.
    conf->SetCpuModified(0);
    LoadRules();
    if (debug) {
      log_.Write(Format("  - Config cpu = '%.1f' (%d), runq = '%.1f' (%d)", m_CpuItem.threshold, m_CpuItem.limit,
                         m_RunqItem.threshold, m_RunqItem.limit));
    }
  }
  Sample();
  if (m_RealTime != 0) return;
  ApplyAlarmRule(m_CpuItem, m_Total);
  LogStatus("  - Status cpu, '%s', value = '%.1f / %.1f'", m_CpuItem, m_Total);
  ApplyAlarmRule(m_RunqItem, m_Runq, RecoverFrom::kFaultOnly);
  LogStatus("  - Status runq, '%s', value = '%.1f / %.1f'", m_RunqItem, m_Runq);
  if (conf->m_CheckupSys.load() != 0) DB_checkup_sys(conf->GetNodeId());
}

void CCpuPoller::Sample() {
  m_Usr = m_UserTime->GetValue();
  double dpc = m_DpcTime->GetValue();
  double intr = m_IntrTime->GetValue();
  double priv = m_PrivTime->GetValue();
  m_Sys = priv - (dpc + intr);
  m_Wio = dpc + intr;
  m_Total = m_Sys + m_Usr + m_Wio;
  m_Idle = 100.0 - m_Total;
  m_Runq = m_Queue->GetValue();
}

int CCpuPoller::DB_checkup_sys(int node_id) {
  std::string line = Format("D001 UPDATE orv_gen_req SET checkuptime = CURRENT_TIMESTAMP WHERE node_id = %d\n", node_id);
  return SendToManager(*conf_, ctx_, log_, "DB_checkup_sys()", {line}) == 0 ? 1 : 0;
}

}  // namespace orv
