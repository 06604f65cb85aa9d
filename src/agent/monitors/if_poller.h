// CIfPoller: the host's network adapters (fixed at construction, at most
// 30), their byte and packet rates, the four threshold items of each
// (in/out utilisation of the interface speed, in/out packets per second),
// and the interfaces' check-up stamp.
//
// Rates divide counter differences by the monotonic time between two
// readings of the same interface. Differences are modular for 32-bit
// counters (a wrap), and a 64-bit counter that went backwards (a reset)
// skips that rate; an interval of 0 keeps the previous rates. An
// interface whose rule has not arrived from the manager (rule id 0) is
// measured but neither evaluated nor stamped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/monitors/alarm_state.h"
#include "common/agent_log.h"
#include "platform/adapters.h"

namespace orv {

enum class IfItem { kBpsIn = 0, kBpsOut = 1, kPpsIn = 2, kPpsOut = 3 };

// Difference of two readings of a counter: modulo 2^32 for a 32-bit
// counter, none when a 64-bit counter went backwards.
std::optional<std::uint64_t> CounterDelta(std::uint64_t current, std::uint64_t previous, bool wide);

class CIfPoller {
 public:
  static constexpr int kMaxInterfaces = kMaxIf;
  static constexpr double kDefaultSpeed = 100000000.0;
  // A real-time sample this long after the previous reading measures anew.
  static constexpr std::uint32_t kSampleGapMs = 100000;
  static constexpr std::int64_t kSampleWaitMs = 1000;

  CIfPoller(CAgentConf* conf, const AgentContext& ctx, int realtime,
            platform::AdapterSource& adapters = platform::HostAdapters());
  CIfPoller(const CIfPoller&) = delete;
  CIfPoller& operator=(const CIfPoller&) = delete;

  // Resets every interface's items and loads the rules from the record;
  // the counters and their times are kept.
  void LoadConf();
  // Reads the counter table once and keeps it as every listed interface's
  // previous reading, computing no rate.
  void TakeBaseline();
  // One scheduler poll of the main instance: reload, rates, the four rules
  // of each interface with a rule, check-up stamp.
  void UpdateData(CAgentConf* conf);
  // Rates only. When no reading is recent (none yet, or more than
  // kSampleGapMs ago), takes one, waits kSampleWaitMs once and measures
  // over that wait.
  void Sample();
  // "D001 UPDATE orv_if_conf ..." for the ids; 1 sent or nothing to send,
  // 0 manager unreachable.
  int DB_checkup_if(const std::string& ids);
  static double CalcPercent(double total, double part) { return orv::CalcPercent(total, part); }
  static std::string GetConnectionName(const std::string& adapter_name, const std::string& description) {
    return platform::ConnectionName(adapter_name, description);
  }

  int GetCount() const { return static_cast<int>(m_Ifs.size()); }
  // Per interface; an index outside 0..GetCount()-1 reads empty or 0 and writes nothing.
  std::string GetIfName(int i) const;  // connection name
  std::string GetIpAddress(int i) const;
  std::string GetHwAddress(int i) const;
  std::uint32_t GetAdapterIndex(int i) const;
  int GetIfId(int i) const;
  bool HasIfRule(int i) const;
  double GetSpeed(int i) const;  // bits per second
  double GetInBytes(int i) const;
  void SetInBytes(int i, double v);
  double GetOutBytes(int i) const;
  void SetOutBytes(int i, double v);
  double GetInPackets(int i) const;
  void SetInPackets(int i, double v);
  double GetOutPackets(int i) const;
  void SetOutPackets(int i, double v);
  // Utilisation of the speed in percent, from the stored rates.
  double GetInUtil(int i) const;
  double GetOutUtil(int i) const;

  const ThresholdItem* Item(int i, IfItem which) const;
  int GetStatus(int i, IfItem which) const;
  int GetFaultCount(int i, IfItem which) const;
  void SetFaultCount(int i, IfItem which, int v);
  int GetHourFaultCount(int i, IfItem which) const;
  void SetHourFaultCount(int i, IfItem which, int v);

 private:
  struct Iface {
    platform::Adapter adapter;
    int id = 0;
    double speed = kDefaultSpeed;
    double in_bytes = 0, out_bytes = 0, in_packets = 0, out_packets = 0;
    ThresholdItem items[4];
    // The previous reading.
    bool has_prev = false;
    platform::IfRow prev;
    std::uint32_t prev_ms = 0;
  };

  // Reads the table; stores the readings (and with baseline_only computes
  // no rate). Fills matched with the interfaces found, in table order.
  // False when the table could not be read.
  bool ReadCounters(bool baseline_only, std::vector<int>* matched);
  void Measure(Iface& f, const platform::IfRow& row, std::uint32_t now);
  void LoadRules(bool reset_items);
  bool Valid(int i) const { return i >= 0 && i < GetCount(); }

  CAgentConf* conf_;
  AgentContext ctx_;
  CAgentLog log_;
  int m_RealTime;
  platform::AdapterSource& m_Source;
  std::vector<Iface> m_Ifs;
  bool m_HaveReading = false;
  std::uint32_t m_LastReadMs = 0;
};

}  // namespace orv
