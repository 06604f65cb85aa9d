// CCpuPoller: the processor's user, privileged, DPC and interrupt shares and
// the run queue; the processor and run-queue threshold items; the general
// check-up stamp.
//
// The main instance (real-time flag 0) keeps rules and states; the request
// channel's instance (flag 1) only samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/alarm_state.h"
#include "agent/monitors/pdh.h"
#include "common/agent_log.h"
#include "platform/counters.h"

namespace orv {

class CCpuPoller {
 public:
  CCpuPoller(CAgentConf* conf, const AgentContext& ctx, int realtime,
             platform::CounterSource& counters = platform::HostCounters());
  CCpuPoller(const CCpuPoller&) = delete;
  CCpuPoller& operator=(const CCpuPoller&) = delete;

  // One scheduler poll: reload when the processor rules changed, sample,
  // and on the main instance move both items and send the general
  // check-up stamp when the record's system check-up flag is set.
  void UpdateData(CAgentConf* conf);
  // Samples the six values; no rule, state or log.
  void Sample();
  // "D001 UPDATE orv_gen_req ..." for the node; 1 sent, 0 manager unreachable.
  int DB_checkup_sys(int node_id);

  double GetSysCpuUtil() const { return m_Sys; }
  void SetSysCpuUtil(double v) { m_Sys = v; }
  double GetUsrCpuUtil() const { return m_Usr; }
  void SetUsrCpuUtil(double v) { m_Usr = v; }
  double GetTotalCpuUtil() const { return m_Total; }
  void SetTotalCpuUtil(double v) { m_Total = v; }
  double GetWioCpuUtil() const { return m_Wio; }
  void SetWioCpuUtil(double v) { m_Wio = v; }
  double GetIdleCpuUtil() const { return m_Idle; }
  void SetIdleCpuUtil(double v) { m_Idle = v; }
  double GetRunq() const { return m_Runq; }
  void SetRunq(double v) { m_Runq = v; }
  int GetPollCount() const { return m_PollCount; }
  void SetPollCount(int v) { m_PollCount = v; }

  int GetCpuStatus() const { return m_CpuItem.state; }
  int GetCpuFaultCount() const { return m_CpuItem.fault_count; }
  void SetCpuFaultCount(int v) { m_CpuItem.fault_count = v; }
  int GetCpuHourFaultCount() const { return m_CpuItem.hour_fault_count; }
  void SetCpuHourFaultCount(int v) { m_CpuItem.hour_fault_count = v; }
  int GetRunqStatus() const { return m_RunqItem.state; }
  int GetRunqFaultCount() const { return m_RunqItem.fault_count; }
  void SetRunqFaultCount(int v) { m_RunqItem.fault_count = v; }
  int GetRunqHourFaultCount() const { return m_RunqItem.hour_fault_count; }
  void SetRunqHourFaultCount(int v) { m_RunqItem.hour_fault_count = v; }

  const ThresholdItem& CpuItem() const { return m_CpuItem; }
  const ThresholdItem& RunqItem() const { return m_RunqItem; }

 private:
  // The five processor counters (types 3, 2, 1, 4, 5, in the order they are
  // added), all from one counter object.
  using ProcessorSet = std::array<std::unique_ptr<CPdh>, 5>;

  // Adds the five counters of the object that counts every processor
  // group into set, all of them or none: false (and set empty) when the
  // host refuses any. Nothing is logged: "Processor" stands in.
  bool AddAllGroups(ProcessorSet& set);
  // Adds the five counters of the "Processor" object, each logged when
  // refused and tried again on its own, as every counter is.
  void AddOneGroup();
  void LoadRules();
  void LogStatus(const char* format, const ThresholdItem& item, double value);

  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  int m_RealTime;
  int m_PollCount = 0;
  ThresholdItem m_CpuItem, m_RunqItem;
  platform::CounterSource& counters_;
  CounterRetry retry_;
  // A host of several processor groups reads "Processor" only while the
  // object that counts them all cannot be added whole; that object is
  // tried again once per retry period meanwhile.
  bool all_groups_host_ = false;
  bool on_all_groups_ = false;
  std::uint32_t all_groups_try_ms_ = 0;  // the retry clock at the last try
  ProcessorSet processor_;  // privileged, user, processor time, DPC, interrupt
  std::unique_ptr<CPdh> m_Queue;
  double m_Sys = 0, m_Usr = 0, m_Total = 0, m_Wio = 0, m_Idle = 0, m_Runq = 0;
};

}  // namespace orv
