/*
 * Samples physical memory and page-file sizes from a memory source, and paging rates from two
 * performance counters, then moves the memory and swap threshold items by the configured rules.
 * UpdateData is the per-poll path. It reloads the three items only when the configuration's
 * memory-modified flag is set, samples, and feeds the clamped percentages to ApplyAlarmRule,
 * logging each item in debug mode. Sizes are kept in KB as doubles.
 */
#include "agent/monitors/mem_poller.h"

#include <algorithm>

#include "common/line.h"
#include "common/numbers.h"

namespace orv {

namespace {

// Example: 8589934592 bytes gives 8388608.0 KB.
double Kb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1024.0; }
// total - available, never below 0 (a status can report more available
// than total while the two are read at different moments).
double UsedKb(std::uint64_t total, std::uint64_t avail) { return total > avail ? Kb(total - avail) : 0.0; }

}  // namespace

CMemPoller::CMemPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::CounterSource& counters,
                       platform::MemorySource& memory)
    : conf_(conf), log_(ctx.MakeLog()), m_RealTime(realtime), m_Memory(memory) {
  // Both counters share the agent's retry timing, so a paging counter missing at start can be
  // added later by GetValue.
  const CounterRetry retry = CounterRetry::Of(ctx);
  m_PageInCounter = std::make_unique<CPdh>(CounterKind::kPagesInput, "", counters, &log_, retry);
  m_PageOutCounter = std::make_unique<CPdh>(CounterKind::kPagesOutput, "", counters, &log_, retry);
  LoadRules();
}

// Copies threshold, fault limit and current state into all three items; UpdateData evaluates only
// the memory and swap items.
void CMemPoller::LoadRules() {
  GenThresholds g = conf_->GetGenThresholds();
  m_MemItem.threshold = g.m_ThshMem;
  m_MemItem.limit = g.m_ThshMemCount;
  m_MemItem.state = g.m_FstatusMem;
  m_SwapItem.threshold = g.m_ThshSwap;
  m_SwapItem.limit = g.m_ThshSwapCount;
  m_SwapItem.state = g.m_FstatusSwap;
  m_ScanrItem.threshold = g.m_ThshScanr;
  m_ScanrItem.limit = g.m_ThshScanrCount;
  m_ScanrItem.state = g.m_FstatusScanr;
}

// The format receives the state name, the value and the threshold, in that order; states at or
// below kPending are never logged.
void CMemPoller::LogStatus(const char* format, const ThresholdItem& item, double value) {
  if (conf_->IsDebugMode() && item.state > AlarmState::kPending) {
    log_.Write(Format(format, AlarmStateName(item.state), value, item.threshold));
  }
}

// CalcPercent gives 0 for a total of 0 or less. The clamp also bounds values stored through the
// setters: used 150 of total 100 gives 100.
double CMemPoller::GetMemPercent() const { return std::clamp(CalcPercent(m_TotalMem, m_UsedMem), 0.0, 100.0); }
double CMemPoller::GetSwapPercent() const { return std::clamp(CalcPercent(m_TotalSwap, m_UsedSwap), 0.0, 100.0); }

void CMemPoller::UpdateData(CAgentConf* conf) {
  conf_ = conf;
  bool debug = conf->IsDebugMode() != 0;
  if (debug) log_.Write(Format("CMemPoller::UpdateData(), modify = %d", conf->IsMemModified()));
  if (conf->IsMemModified()) {
    // The flag is cleared so the next poll reloads only if the configuration marks it modified
    // again.
    conf->SetMemModified(0);
    LoadRules();
    if (debug) {
      log_.Write(Format("  - Config mem = '%.1f' (%d), swap = '%.1f' (%d), scanr = '%.1f' (%d)", m_MemItem.threshold,
                         m_MemItem.limit, m_SwapItem.threshold, m_SwapItem.limit, m_ScanrItem.threshold,
                         m_ScanrItem.limit));
    }
  }
  // With an unreadable status, the previous sizes are judged again by the rules.
  Sample();
  double mem = GetMemPercent();
  double swap = GetSwapPercent();
  ApplyAlarmRule(m_MemItem, mem);
  LogStatus("  - Status mem, '%s', value = '%.1f / %.1f'", m_MemItem, mem);
  ApplyAlarmRule(m_SwapItem, swap);
  LogStatus("  - Status swap, '%s', value = '%.1f / %.1f'", m_SwapItem, swap);
}

void CMemPoller::Sample() {
  platform::MemoryStatus st;
  if (m_Memory.Read(&st)) {
    m_TotalMem = Kb(st.total_phys);
    m_UsedMem = UsedKb(st.total_phys, st.avail_phys);
    m_TotalSwap = Kb(st.total_swap);
    m_UsedSwap = UsedKb(st.total_swap, st.avail_swap);
  }
  // The page counters are read even when the memory status failed.
  m_PageIn = m_PageInCounter->GetValue();
  m_PageOut = m_PageOutCounter->GetValue();
}

// Leaves the used sizes and paging rates untouched; a failed read changes nothing.
void CMemPoller::RefreshTotals() {
  platform::MemoryStatus st;
  if (!m_Memory.Read(&st)) return;
  m_TotalMem = Kb(st.total_phys);
  m_TotalSwap = Kb(st.total_swap);
}

}  // namespace orv
