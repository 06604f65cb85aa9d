#include "agent/monitors/cpu_poller.h"

#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/timing.h"
#include "platform/clock.h"

namespace orv {

namespace {

// In the order the five processor counters are added.
constexpr int kProcessorTypes[5] = {CounterKind::kPrivilegedTime, CounterKind::kUserTime,
                                    CounterKind::kProcessorTime, CounterKind::kDpcTime, CounterKind::kInterruptTime};
// Their places in the set.
enum { kPriv, kUser, kProcessor, kDpc, kIntr };

}  // namespace

CCpuPoller::CCpuPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::CounterSource& counters)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), m_RealTime(realtime), counters_(counters),
      retry_(CounterRetry::Of(ctx)) {
  // The "Processor" object counts one processor group (64 processors); on a
  // host with more groups the whole machine is read from the object that
  // counts them all. A row mixes no objects: the five counters come from
  // that object when the host gives all of them, else from "Processor".
  all_groups_host_ = counters.ProcessorGroupCount() > 1;
  if (all_groups_host_) {
    if (retry_.clock) all_groups_try_ms_ = retry_.clock->MonotonicMs();
    on_all_groups_ = AddAllGroups(processor_);
  }
  if (!on_all_groups_) AddOneGroup();
  m_Queue = std::make_unique<CPdh>(CounterKind::kQueueLength, "0", counters, &log_, retry_);
  LoadRules();
}

bool CCpuPoller::AddAllGroups(ProcessorSet& set) {
  for (int k = 0; k < 5; ++k) {
    const int type = kProcessorTypes[k];
    std::unique_ptr<platform::Counter> counter = counters_.Open(type, "_TOTAL", CPdh::AllGroupsPath(type));
    if (!counter) {
      set = ProcessorSet();
      return false;
    }
    set[k] = std::make_unique<CPdh>(type, "_TOTAL", std::move(counter));
  }
  return true;
}

void CCpuPoller::AddOneGroup() {
  for (int k = 0; k < 5; ++k) {
    processor_[k] = std::make_unique<CPdh>(kProcessorTypes[k], "_TOTAL", counters_, &log_, retry_);
  }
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
  // While "Processor" stands in on a host of several groups, a due retry
  // tries the object that counts every group first. A set it adds whole
  // replaces all five counters after this pass's row, which is read from
  // "Processor" without retries of its own (those counters are dropped):
  // an added rate counter has only its first sample, so, as after any add,
  // it is read from the next pass on, over a whole period.
  ProcessorSet next;
  bool switching = false;
  if (all_groups_host_ && !on_all_groups_ && retry_.clock) {
    const std::uint32_t now = retry_.clock->MonotonicMs();
    if (OwnStampElapsedMs(now, all_groups_try_ms_) >= retry_.period_ms) {  // only this poller stamps it
      all_groups_try_ms_ = now;
      switching = AddAllGroups(next);
    }
  }
  auto read = [switching](CPdh& counter) { return switching ? counter.ReadAdded() : counter.GetValue(); };
  m_Usr = read(*processor_[kUser]);
  double dpc = read(*processor_[kDpc]);
  double intr = read(*processor_[kIntr]);
  double priv = read(*processor_[kPriv]);
  if (switching) {
    processor_ = std::move(next);
    on_all_groups_ = true;
  }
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
