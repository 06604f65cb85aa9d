/*
 * Measures per-interface traffic rates from the platform's counter table and judges them against
 * four threshold rules each. The adapter list is taken once at construction and never changes, and
 * slot i of the rule table belongs to adapter slot i. ReadCounters matches table rows to adapters
 * by adapter index. It either stores a row as a baseline or, through Measure, turns the counter
 * change since the stored row into per-second rates. UpdateData reloads the rules when flagged,
 * reads the counters, and runs ApplyAlarmRule on each matched interface that has a rule. It then
 * sends the check-up stamp. Sample and TakeBaseline take readings without judging them.
 */
#include "agent/monitors/if_poller.h"

#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/numbers.h"

namespace orv {

// Narrow counters are 32 bits and wrap, so the difference is taken modulo 2^32: current 5 after
// previous 4294967290 gives 11. A wide counter that went down is taken as reset, not wrapped: no
// delta, and the caller keeps its old rate.
std::optional<std::uint64_t> CounterDelta(std::uint64_t current, std::uint64_t previous, bool wide) {
  if (!wide) return static_cast<std::uint32_t>(static_cast<std::uint32_t>(current) - static_cast<std::uint32_t>(previous));
  if (current < previous) return std::nullopt;
  return current - previous;
}

CIfPoller::CIfPoller(CAgentConf* conf, const AgentContext& ctx, int realtime, platform::AdapterSource& adapters)
    : conf_(conf), ctx_(ctx), log_(ctx.MakeLog()), m_RealTime(realtime), m_Source(adapters) {
  std::vector<platform::Adapter> list = adapters.Adapters();
  // Adapters past kMaxInterfaces, and any that appear later, get no slot.
  if (list.size() > static_cast<std::size_t>(kMaxInterfaces)) list.resize(kMaxInterfaces);
  for (platform::Adapter& a : list) {
    Iface f;
    f.adapter = std::move(a);
    m_Ifs.push_back(std::move(f));
  }
}

// reset_items (LoadConf) clears every item of every interface, including fault counts. Without it
// (a flagged reload), fault counts survive and threshold, limit and state are overwritten.
void CIfPoller::LoadRules(bool reset_items) {
  IfTable t = conf_->GetIfTable();
  for (std::size_t i = 0; i < m_Ifs.size(); ++i) {
    Iface& f = m_Ifs[i];
    if (reset_items) {
      for (ThresholdItem& item : f.items) item = ThresholdItem{};
    }
    f.id = t.m_IfId[i];
    // With reset_items the items were cleared just above, so only the id changes.
    if (f.id == 0) continue;  // no rule: keep the speed, leave the items alone
    f.speed = t.m_IfSpeed[i];
    const double thresholds[4] = {t.m_IfThshBpsInUtil[i], t.m_IfThshBpsOutUtil[i], t.m_IfThshPpsIn[i],
                                  t.m_IfThshPpsOut[i]};
    const std::int32_t limits[4] = {t.m_IfCountBpsInUtil[i], t.m_IfCountBpsOutUtil[i], t.m_IfCountPpsIn[i],
                                    t.m_IfCountPpsOut[i]};
    const std::int32_t states[4] = {t.m_IfFstatusBpsInUtil[i], t.m_IfFstatusBpsOutUtil[i], t.m_IfFstatusPpsIn[i],
                                    t.m_IfFstatusPpsOut[i]};
    // The item order is in utilisation, out utilisation, in packets, out packets; UpdateData's
    // values and status lines use the same order.
    for (int k = 0; k < 4; ++k) {
      f.items[k].threshold = thresholds[k];
      f.items[k].limit = limits[k];
      f.items[k].state = states[k];
    }
  }
}

void CIfPoller::LoadConf() { LoadRules(true); }

void CIfPoller::Measure(Iface& f, const platform::IfRow& row, std::uint32_t now) {
  // Rates come only from a previous row of the same width. A switch between 32 and 64 bit counters
  // makes this row a fresh baseline.
  if (f.has_prev && f.prev.wide == row.wide) {
    // Unsigned subtraction survives a wrap of the millisecond clock: previous 4294967000 and now
    // 296 give 592 ms.
    std::uint32_t elapsed = now - f.prev_ms;
    if (elapsed == 0) return;  // no time passed: the previous rates stand
    // Example: 1,500,000 octets over 1500 ms give s = 1.5 and 1,000,000 bytes per second.
    double s = elapsed / 1000.0;
    const bool w = row.wide;
    if (auto d = CounterDelta(row.in_octets, f.prev.in_octets, w)) f.in_bytes = static_cast<double>(*d) / s;
    if (auto d = CounterDelta(row.out_octets, f.prev.out_octets, w)) f.out_bytes = static_cast<double>(*d) / s;
    auto iu = CounterDelta(row.in_ucast, f.prev.in_ucast, w);
    auto inu = CounterDelta(row.in_nucast, f.prev.in_nucast, w);
    // The packet rate adds unicast and non-unicast packets. A reset of either keeps the old rate.
    if (iu && inu) f.in_packets = (static_cast<double>(*iu) + static_cast<double>(*inu)) / s;
    auto ou = CounterDelta(row.out_ucast, f.prev.out_ucast, w);
    auto onu = CounterDelta(row.out_nucast, f.prev.out_nucast, w);
    if (ou && onu) f.out_packets = (static_cast<double>(*ou) + static_cast<double>(*onu)) / s;
  }
  // The row is stored even when a delta was refused, so the next reading measures from it.
  f.has_prev = true;
  f.prev = row;
  f.prev_ms = now;
}

bool CIfPoller::ReadCounters(bool baseline_only, std::vector<int>* matched) {
  std::vector<platform::IfRow> rows;
  // On a failed table read no interface and no timestamp changes.
  if (!m_Source.ReadTable(&rows)) return false;
  std::uint32_t now = ctx_.clock->MonotonicMs();
  for (const platform::IfRow& row : rows) {
    int i = -1;
    for (int k = 0; k < GetCount(); ++k) {
      if (m_Ifs[k].adapter.index == row.index) {
        i = k;
        break;
      }
    }
    // Rows of adapters without a slot are skipped.
    if (i < 0) continue;
    if (matched) matched->push_back(i);
    Iface& f = m_Ifs[i];
    if (baseline_only) {
      f.has_prev = true;
      f.prev = row;
      f.prev_ms = now;
    } else {
      Measure(f, row, now);
    }
  }
  // Set even when no row matched, so Sample then treats the reading as fresh.
  m_HaveReading = true;
  m_LastReadMs = now;
  return true;
}

void CIfPoller::TakeBaseline() { ReadCounters(true, nullptr); }

void CIfPoller::Sample() {
  std::uint32_t now = ctx_.clock->MonotonicMs();
  // Unsigned difference, so a wrap of the millisecond clock still yields the true gap. When the
  // baseline read fails, Sample changes nothing.
  if (!m_HaveReading || now - m_LastReadMs > kSampleGapMs) {
    // Counters this old would average over the whole gap: measure over a
    // short wait instead, one wait for all interfaces.
    if (!ReadCounters(true, nullptr)) return;
    ctx_.Sleep(kSampleWaitMs);
  }
  // The result is ignored: a failed read leaves the rates of the baseline's previous state.
  ReadCounters(false, nullptr);
}

void CIfPoller::UpdateData(CAgentConf* conf) {
  conf_ = conf;
  bool debug = conf->IsDebugMode() != 0;
  if (debug) log_.Write(Format("CIfPoller::UpdateData(), cnt = %d, modify = %d", GetCount(), conf->IsIfModified()));
  if (conf->IsIfModified()) {
    conf->SetIfModified(0);
    LoadRules(false);
    if (debug) {
      for (int i = 0; i < GetCount(); ++i) {
        const Iface& f = m_Ifs[i];
        log_.Write(Format("  - Config[%02d] speed = '%.1f', bpsIn = '%.1f' (%d), bpsOut = '%.1f' (%d), ppsIn = '%.1f' "
                           "(%d), ppsOut = '%.1f' (%d)",
                           i, f.speed, f.items[0].threshold, f.items[0].limit, f.items[1].threshold, f.items[1].limit,
                           f.items[2].threshold, f.items[2].limit, f.items[3].threshold, f.items[3].limit));
      }
    }
  }
  bool checkup = conf->m_CheckupSys.load() != 0;
  std::vector<unsigned> ids;
  std::vector<int> matched;
  // The result is ignored. On failure matched stays empty, so no rule is applied and the stamp
  // carries no ids.
  ReadCounters(false, &matched);
  static const char* const kStatus[4] = {
      "  - Status[%02d] bpsIn, '%s', value = '%.1f / %.1f'", "  - Status[%02d] bpsOut, '%s', value = '%.1f / %.1f'",
      "  - Status[%02d] ppsIn, '%s', value = '%.1f / %.1f'", "  - Status[%02d] ppsOut, '%s', value = '%.1f / %.1f'"};
  for (int i : matched) {
    Iface& f = m_Ifs[i];
    if (f.id == 0) continue;
    // Utilisation compares bytes times 8 with the configured speed through CalcPercent.
    const double values[4] = {GetInUtil(i), GetOutUtil(i), f.in_packets, f.out_packets};
    for (int k = 0; k < 4; ++k) {
      ApplyAlarmRule(f.items[k], values[k]);
      if (debug && f.items[k].state > AlarmState::kPending) {
        log_.Write(Format(kStatus[k], i, AlarmStateName(f.items[k].state), values[k], f.items[k].threshold));
      }
    }
    // Only interfaces read in this run and having a rule are stamped.
    if (checkup) ids.push_back(static_cast<unsigned>(f.id));
  }
  if (checkup) {
    std::string list = JoinIds(ids);
    if (DB_checkup_if(list) < 1) {
      log_.Write(Format("CIfPoller::DB_checkup_if(ids = %s) fail!", list.c_str()));
    } else if (debug) {
      log_.Write(Format("CIfPoller::UpdateData() - update checkuptime = %s", list.c_str()));
    }
  }
}

int CIfPoller::DB_checkup_if(const std::string& ids) {
  return SendCheckupStamp(conf_, ctx_, log_, "DB_checkup_if()", "orv_if_conf", "id", ids);
}

// Out-of-range indexes give an empty string or zero instead of indexing the list.
std::string CIfPoller::GetIfName(int i) const { return Valid(i) ? m_Ifs[i].adapter.connection_name : std::string(); }
std::string CIfPoller::GetIpAddress(int i) const { return Valid(i) ? m_Ifs[i].adapter.ip : std::string(); }
std::string CIfPoller::GetHwAddress(int i) const { return Valid(i) ? m_Ifs[i].adapter.hw_address : std::string(); }
std::uint32_t CIfPoller::GetAdapterIndex(int i) const { return Valid(i) ? m_Ifs[i].adapter.index : 0; }
int CIfPoller::GetIfId(int i) const { return Valid(i) ? m_Ifs[i].id : 0; }
bool CIfPoller::HasIfRule(int i) const { return Valid(i) && m_Ifs[i].id != 0; }
double CIfPoller::GetSpeed(int i) const { return Valid(i) ? m_Ifs[i].speed : 0.0; }
double CIfPoller::GetInBytes(int i) const { return Valid(i) ? m_Ifs[i].in_bytes : 0.0; }
// A value set here stands only until the next Measure of the interface replaces it.
void CIfPoller::SetInBytes(int i, double v) {
  if (Valid(i)) m_Ifs[i].in_bytes = v;
}
double CIfPoller::GetOutBytes(int i) const { return Valid(i) ? m_Ifs[i].out_bytes : 0.0; }
void CIfPoller::SetOutBytes(int i, double v) {
  if (Valid(i)) m_Ifs[i].out_bytes = v;
}
double CIfPoller::GetInPackets(int i) const { return Valid(i) ? m_Ifs[i].in_packets : 0.0; }
void CIfPoller::SetInPackets(int i, double v) {
  if (Valid(i)) m_Ifs[i].in_packets = v;
}
double CIfPoller::GetOutPackets(int i) const { return Valid(i) ? m_Ifs[i].out_packets : 0.0; }
void CIfPoller::SetOutPackets(int i, double v) {
  if (Valid(i)) m_Ifs[i].out_packets = v;
}
double CIfPoller::GetInUtil(int i) const { return Valid(i) ? CalcPercent(m_Ifs[i].speed, m_Ifs[i].in_bytes * 8) : 0.0; }
double CIfPoller::GetOutUtil(int i) const {
  return Valid(i) ? CalcPercent(m_Ifs[i].speed, m_Ifs[i].out_bytes * 8) : 0.0;
}
const ThresholdItem* CIfPoller::Item(int i, IfItem which) const {
  return Valid(i) ? &m_Ifs[i].items[static_cast<int>(which)] : nullptr;
}
int CIfPoller::GetStatus(int i, IfItem which) const {
  return Valid(i) ? m_Ifs[i].items[static_cast<int>(which)].state : 0;
}
int CIfPoller::GetFaultCount(int i, IfItem which) const {
  return Valid(i) ? m_Ifs[i].items[static_cast<int>(which)].fault_count : 0;
}
void CIfPoller::SetFaultCount(int i, IfItem which, int v) {
  if (Valid(i)) m_Ifs[i].items[static_cast<int>(which)].fault_count = v;
}
int CIfPoller::GetHourFaultCount(int i, IfItem which) const {
  return Valid(i) ? m_Ifs[i].items[static_cast<int>(which)].hour_fault_count : 0;
}
void CIfPoller::SetHourFaultCount(int i, IfItem which, int v) {
  if (Valid(i)) m_Ifs[i].items[static_cast<int>(which)].hour_fault_count = v;
}

}  // namespace orv
