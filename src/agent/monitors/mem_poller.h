// CMemPoller: physical memory and page-file ("swap") use and the paging
// rates; the memory and swap threshold items (the scan-rate item is loaded
// but never evaluated). Sizes are in KB (1024 bytes).
#pragma once

#include <memory>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/alarm_state.h"
#include "agent/monitors/pdh.h"
#include "common/agent_log.h"
#include "platform/counters.h"
#include "platform/memory.h"

namespace orv {

class CMemPoller {
 public:
  CMemPoller(CAgentConf* conf, const AgentContext& ctx, int realtime,
             platform::CounterSource& counters = platform::HostCounters(),
             platform::MemorySource& memory = platform::HostMemory());
  CMemPoller(const CMemPoller&) = delete;
  CMemPoller& operator=(const CMemPoller&) = delete;

  // One scheduler poll: reload when the memory rules changed, sample, move
  // the memory and swap items. No check-up stamp.
  void UpdateData(CAgentConf* conf);
  // Samples sizes and paging rates; no rule, state or log. A memory status
  // that cannot be read leaves the previous sizes.
  void Sample();
  // Re-reads total memory and total swap only.
  void RefreshTotals();
  // part / total x 100; 0 when total is 0 or less.
  static double CalcPercent(double total, double part) { return orv::CalcPercent(total, part); }

  double GetTotalMem() const { return m_TotalMem; }
  void SetTotalMem(double v) { m_TotalMem = v; }
  double GetUsedMem() const { return m_UsedMem; }
  void SetUsedMem(double v) { m_UsedMem = v; }
  double GetTotalSwap() const { return m_TotalSwap; }
  void SetTotalSwap(double v) { m_TotalSwap = v; }
  double GetUsedSwap() const { return m_UsedSwap; }
  void SetUsedSwap(double v) { m_UsedSwap = v; }
  double GetPageIn() const { return m_PageIn; }
  void SetPageIn(double v) { m_PageIn = v; }
  double GetPageOut() const { return m_PageOut; }
  void SetPageOut(double v) { m_PageOut = v; }
  double GetSwapIn() const { return m_SwapIn; }
  void SetSwapIn(double v) { m_SwapIn = v; }
  double GetSwapOut() const { return m_SwapOut; }
  void SetSwapOut(double v) { m_SwapOut = v; }
  double GetScanRate() const { return m_ScanRate; }
  void SetScanRate(double v) { m_ScanRate = v; }

  int GetMemStatus() const { return m_MemItem.state; }
  int GetMemFaultCount() const { return m_MemItem.fault_count; }
  void SetMemFaultCount(int v) { m_MemItem.fault_count = v; }
  int GetMemHourFaultCount() const { return m_MemItem.hour_fault_count; }
  void SetMemHourFaultCount(int v) { m_MemItem.hour_fault_count = v; }
  int GetSwapStatus() const { return m_SwapItem.state; }
  int GetSwapFaultCount() const { return m_SwapItem.fault_count; }
  void SetSwapFaultCount(int v) { m_SwapItem.fault_count = v; }
  int GetSwapHourFaultCount() const { return m_SwapItem.hour_fault_count; }
  void SetSwapHourFaultCount(int v) { m_SwapItem.hour_fault_count = v; }
  int GetScanrStatus() const { return m_ScanrItem.state; }
  int GetScanrFaultCount() const { return m_ScanrItem.fault_count; }
  int GetScanrHourFaultCount() const { return m_ScanrItem.hour_fault_count; }
  void SetScanrHourFaultCount(int v) { m_ScanrItem.hour_fault_count = v; }

  // Used memory and used swap in percent of their totals, within 0..100.
  double GetMemPercent() const;
  double GetSwapPercent() const;

  const ThresholdItem& MemItem() const { return m_MemItem; }
  const ThresholdItem& SwapItem() const { return m_SwapItem; }
  const ThresholdItem& ScanrItem() const { return m_ScanrItem; }

 private:
  void LoadRules();
  void LogStatus(const char* format, const ThresholdItem& item, double value);

  CAgentConf* conf_;
  CAgentLog log_;
  int m_RealTime;
  platform::MemorySource& m_Memory;
  std::unique_ptr<CPdh> m_PageInCounter, m_PageOutCounter;
  double m_TotalMem = 0, m_UsedMem = 0, m_TotalSwap = 0, m_UsedSwap = 0;
  double m_PageIn = 0, m_PageOut = 0, m_SwapIn = 0, m_SwapOut = 0, m_ScanRate = 0;
  ThresholdItem m_MemItem, m_SwapItem, m_ScanrItem;
};

}  // namespace orv
