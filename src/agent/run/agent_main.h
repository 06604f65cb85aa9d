// CAgentMain: the agent's main object. Start() is the whole start-up; it
// returns when the host is registered or with the reason the agent must end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/core/host_inventory.h"
#include "agent/core/uptime_source.h"
#include "common/agent_log.h"

namespace orv {

enum class StartupOutcome {
  kReady,          // registered; the scheduler loop may run
  kConfMissing,    // no configuration file
  kDisconnected,   // the first registration attempt could not reach the manager
  kStopped,        // the context's sleeper was interrupted
};

class CAgentRegistrar;
class CSysInfo;
class CCpuPoller;
class CMemPoller;
class CDiskPoller;
class CIfPoller;
class CProcessPoller;
class CEventPoller;
class CLogPoller;
class CFilePoller;
class CPerfPusher;
class CAlarmPusher;
class CRTDataProvider;
class PerfSums;
struct PerfAverages;

namespace platform {
class CounterSource;
class MemorySource;
class VolumeSource;
class AdapterSource;
class ProcessSource;
}  // namespace platform

// Gives the inventory that registration reports, in place of the one the
// pollers take of the running host (tests).
using InventorySource = std::function<HostInventory()>;

// Where the main pollers take their values from, in place of the running
// host's (tests); a null source is the host's. Every given source must
// outlive the agent object.
struct MainSources {
  platform::CounterSource* counters = nullptr;
  platform::MemorySource* memory = nullptr;
  platform::VolumeSource* volumes = nullptr;
  platform::AdapterSource* adapters = nullptr;
  platform::ProcessSource* processes = nullptr;
  // Makes the uptime source of the minute rows; null: the uptime counter of
  // counters (the host's when that is null too).
  std::function<std::unique_ptr<UptimeSource>()> uptime;
};

class CAgentMain {
 public:
  explicit CAgentMain(AgentContext ctx);
  // With a given inventory source instead of the host's own (tests).
  CAgentMain(AgentContext ctx, InventorySource inventory);
  // With given sources for the main pollers too (tests).
  CAgentMain(AgentContext ctx, InventorySource inventory, MainSources sources);
  ~CAgentMain();

  StartupOutcome Start();
  // The scheduler loop: returns when the manager asked for a restart or a
  // download, or when the context's sleeper is interrupted. Returns 0.
  int Run();
  // One monitoring pass.
  void Process();
  // Stops the request thread and waits for every thread of the agent that
  // uses the record, so the object can be deleted.
  void StopThreads();

  CAgentConf& Conf() { return *conf_; }
  CAgentLog& Log() { return log_; }
  const std::shared_ptr<CAgentConf>& SharedConf() const { return conf_; }
  // The current request channel; the loop's thread may replace it (tests
  // read it on that thread).
  CRTDataProvider* RequestChannel() { return rt_.get(); }

 private:
  // Calls InitAgent until it succeeds, retry_ms apart. False when stopped.
  bool BalanceUntilAnswered(CAgentRegistrar& registrar);
  // Registers until the manager accepts, as the start-up rules say.
  StartupOutcome RegisterUntilAccepted(CAgentRegistrar& registrar, const HostInventory& inventory);

  AgentContext ctx_;
  std::shared_ptr<CAgentConf> conf_;
  // The configuration file's node id field, for the registration log lines.
  std::string node_id_text_;
  CAgentLog log_;
  InventorySource inventory_;
  MainSources sources_;
  std::unique_ptr<CSysInfo> sys_info_;
  std::unique_ptr<CCpuPoller> cpu_poller_;
  std::unique_ptr<CMemPoller> mem_poller_;
  std::unique_ptr<CDiskPoller> disk_poller_;
  std::unique_ptr<CIfPoller> if_poller_;
  std::unique_ptr<CProcessPoller> process_poller_;
  std::unique_ptr<CEventPoller> event_poller_;
  std::unique_ptr<CLogPoller> log_poller_;
  std::unique_ptr<CFilePoller> file_poller_;
  std::unique_ptr<CPerfPusher> perf_pusher_;
  std::unique_ptr<CAlarmPusher> alarm_pusher_;
  std::unique_ptr<CRTDataProvider> rt_;
  // Replaced request channels whose threads may still run.
  std::vector<std::unique_ptr<CRTDataProvider>> retired_rt_;

  void SystemPoll();
  // The values of one system poll, as the minute sums take them.
  PerfAverages PollSample() const;
  void SendMinuteRow();
  void SendHourRow();
  void ResetSystemMonitoring();
  void ClearMinute();
  void ClearHour();
  void ReapRetiredChannels();

  // The scheduler's counters and sums; used by the main thread only.
  bool rows_sent_ = false;  // a minute row went out since the system monitors started
  // The local calendar hour (CalendarHourOf) whose start sends the hour
  // row: the first pass at or after it sends it, whatever hours the clock
  // skipped. Empty after the system monitors were switched off: the next
  // pass with them on only sets it.
  std::optional<std::int64_t> hour_mark_;
  bool cpu_above_ = false;  // the latest system poll found the processor above its threshold
  int poll_period_ = 0, sys_on_ = 0, proc_period_ = 0, proc_on_ = 0, evt_period_ = 0, evt_on_ = 0;
  int log_period_ = 0, log_on_ = 0, file_period_ = 0, file_on_ = 0, send_period_ = 0;
  int polls_since_row_ = 0;
  int proc_counter_ = 0, evt_counter_ = 0, log_counter_ = 0, file_counter_ = 0, sys_counter_ = 0;
  int send_counter_ = 0;
  int minute_rows_ = 0;
  int step_count_ = 1;
  int fs_count_ = 0;
  int if_count_ = 0;
  // The values of each system poll summed for the minute row, and the
  // minute rows' averages and fault counts summed for the hour row (see
  // PerfSums). The scan-rate fault count has no field of the rows: its hour
  // sum is kept beside them.
  std::unique_ptr<PerfSums> minute_sums_, hour_sums_;
  int scanrate_hour_faults_ = 0;
};

// What registration reports, read from the system information and the
// pollers' first inventories.
HostInventory InventoryOf(const CSysInfo& sys, const CMemPoller& mem, const CDiskPoller& disk, const CIfPoller& ifs,
                          const CProcessPoller& procs);

// Exit code of the program for a start-up outcome.
int ExitCodeFor(StartupOutcome outcome);

}  // namespace orv
