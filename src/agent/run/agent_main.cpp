/*
 * Builds and starts the agent's main object. The constructors keep the context, a new shared
 * configuration record, the log and any test sources. Start reads the program version and the
 * configuration file, then creates the system information and every poller from the given sources
 * or the host's, and takes their first inventories. It then calls InitAgent until it answers and
 * registers with the manager. Only after that does it create the request channel and the pushers
 * and seed the scheduler's counters and sums. Start must return kReady before Run or Process,
 * which use what it creates.
 */
#include "agent/run/agent_main.h"

#include <cstring>

#include "agent/core/agent_registrar.h"
#include "agent/core/sys_info.h"
#include "agent/run/perf_sums.h"
#include "agent/run/rt_data_provider.h"
#include "agent/run/scheduler_steps.h"
#include "agent/monitors/alarm_pusher.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/event_poller.h"
#include "agent/monitors/file_poller.h"
#include "agent/monitors/log_poller.h"
#include "agent/monitors/perf_pusher.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/process_poller.h"
#include "agent/monitors/uptime_counter.h"
#include "common/conf_file.h"
#include "common/line.h"
#include "common/texts.h"
#include "common/version_text.h"
#include "platform/files.h"
#include "platform/notifier.h"

namespace orv {

// A null inventory source means registration reports InventoryOf's reading of the pollers.
CAgentMain::CAgentMain(AgentContext ctx) : CAgentMain(std::move(ctx), nullptr) {}

CAgentMain::CAgentMain(AgentContext ctx, InventorySource inventory)
    : CAgentMain(std::move(ctx), std::move(inventory), MainSources{}) {}

CAgentMain::CAgentMain(AgentContext ctx, InventorySource inventory, MainSources sources)
    : ctx_(std::move(ctx)),
      conf_(std::make_shared<CAgentConf>()),
      log_(ctx_.MakeLog()),
      inventory_(std::move(inventory)),
      sources_(std::move(sources)) {}

// Drives and interfaces are copied by index up to each poller's count; a process id is narrowed to
// 32 bits.
HostInventory InventoryOf(const CSysInfo& sys, const CMemPoller& mem, const CDiskPoller& disk, const CIfPoller& ifs,
                          const CProcessPoller& procs) {
  HostInventory inv;
  inv.host_name = sys.GetHostName();
  inv.os_name = sys.GetOsName();
  inv.os_version = sys.GetOsVersion();
  inv.cpu_count = sys.GetCpuCount();
  inv.cpu_vendor = sys.GetCpuVendor();
  inv.cpu_type = sys.GetProcessorType();
  inv.cpu_mhz = sys.GetCpuMhz();
  inv.uptime_s = sys.GetUptime();
  inv.total_mem_kb = mem.GetTotalMem();
  inv.total_swap_kb = mem.GetTotalSwap();
  for (int i = 0; i < disk.GetCount(); ++i) {
    inv.drives.push_back({disk.GetDriveName(i), disk.GetLabel(i), disk.GetTotalSize(i), disk.GetUsedSize(i)});
  }
  for (int i = 0; i < ifs.GetCount(); ++i) {
    inv.interfaces.push_back({ifs.GetIfName(i), ifs.GetIpAddress(i), ifs.GetHwAddress(i), ifs.GetSpeed(i)});
  }
  inv.processes.reserve(procs.Processes().size());
  for (const ProcessRecord& p : procs.Processes()) {
    inv.processes.push_back({static_cast<std::int32_t>(p.pid), p.name});
  }
  return inv;
}

CAgentMain::~CAgentMain() { StopThreads(); }

// Only a missing configuration exits with 1: a disconnect or a stop ends the program with 0, as a
// ready start does. The return after the switch covers a value outside the enumerators.
int ExitCodeFor(StartupOutcome outcome) {
  switch (outcome) {
    case StartupOutcome::kReady:
    case StartupOutcome::kDisconnected:
    case StartupOutcome::kStopped:
      return 0;
    case StartupOutcome::kConfMissing:
      return 1;
  }
  return 0;
}

bool CAgentMain::BalanceUntilAnswered(CAgentRegistrar& registrar) {
  // InitAgent returns 0 on success; any other result is retried retry_ms later, and an interrupted
  // sleep gives false.
  while (registrar.InitAgent() != 0) {
    if (!ctx_.Sleep(ctx_.timing.retry_ms)) return false;
  }
  return true;
}

StartupOutcome CAgentMain::RegisterUntilAccepted(CAgentRegistrar& registrar, const HostInventory& inventory) {
  // The node id as the configuration file writes it, not as it was read.
  const std::string who = node_id_text_ + " @ " + conf_->GetCustomerId();
  // The first attempt's result chooses the path; later attempts only loop until kRegistered.
  int rc = registrar.RegisterAgent(inventory);
  if (rc == CAgentRegistrar::kNoConnection) {
    log_.Write("Disconnected during register - " + who);
    return StartupOutcome::kDisconnected;
  }
  // An unexpected answer logs a "Trying" line before every retry.
  if (rc == CAgentRegistrar::kUnexpectedAnswer) {
    // Every later failure, whatever its result, only repeats this.
    do {
      log_.Write("Trying to register - " + who);
      if (!ctx_.Sleep(ctx_.timing.retry_ms)) return StartupOutcome::kStopped;
    } while (registrar.RegisterAgent(inventory) != CAgentRegistrar::kRegistered);
  } else if (rc == CAgentRegistrar::kRefusedId) {
    // A refused id is logged once; its retries are silent.
    log_.Write("Fail to register, ID is incorrect - " + who);
    do {
      if (!ctx_.Sleep(ctx_.timing.retry_ms)) return StartupOutcome::kStopped;
    } while (registrar.RegisterAgent(inventory) != CAgentRegistrar::kRegistered);
  } else if (rc != CAgentRegistrar::kRegistered) {
    // A first result other than the named codes returns kReady without the success line.
    return StartupOutcome::kReady;
  }
  log_.Write("Success to register - " + who);
  return StartupOutcome::kReady;
}

StartupOutcome CAgentMain::Start() {
  unsigned major = 0, minor = 0;
  // The result is not checked: a failed read leaves both numbers 0.
  platform::GetFileVersionNumbers(platform::ProgramPath(), &major, &minor);
  std::string version = VersionText(major, minor);
  // "%s" copies the text, cut to fit the field and always terminated.
  std::snprintf(conf_->m_Version, sizeof conf_->m_Version, "%s", version.c_str());

  ConfData data;
  // Nothing else is created when the file cannot be read, so the destructor finds no request
  // channel.
  if (!ReadConfData(ctx_.program_folder, &data, ctx_.resolve_host, ctx_.timing.lookup_timeout_ms)) {
    platform::ShowMessage(texts::kConfMissing, "Error");
    return StartupOutcome::kConfMissing;
  }
  conf_->SetNodeId(data.node_id);
  node_id_text_ = data.node_id_text;
  conf_->SetCustomerId(data.customer_id);
  conf_->SetLoadBalancerAddress(data.lb_address);
  conf_->SetLoadBalancerName(data.lb_name);
  conf_->SetLoadBalancerPort(data.lb_port);

  // The registrar works on the shared record and lives only for this start-up.
  CAgentRegistrar registrar(conf_.get(), ctx_);

  // The system information and the pollers, with their first inventories.
  platform::CounterSource& counters = sources_.counters ? *sources_.counters : platform::HostCounters();
  // The minute rows' uptime comes from the test factory, or else the uptime counter on the same
  // counter source as the pollers.
  sys_info_ = std::make_unique<CSysInfo>(sources_.uptime ? sources_.uptime()
                                                         : std::make_unique<CUptimeCounter>(ctx_, counters));
  cpu_poller_ = std::make_unique<CCpuPoller>(conf_.get(), ctx_, 0, counters);
  mem_poller_ = std::make_unique<CMemPoller>(conf_.get(), ctx_, 0, counters,
                                             sources_.memory ? *sources_.memory : platform::HostMemory());
  disk_poller_ = std::make_unique<CDiskPoller>(conf_.get(), ctx_, 0, counters,
                                               sources_.volumes ? *sources_.volumes : platform::HostVolumes());
  if_poller_ = std::make_unique<CIfPoller>(conf_.get(), ctx_, 0,
                                           sources_.adapters ? *sources_.adapters : platform::HostAdapters());
  event_poller_ = std::make_unique<CEventPoller>(conf_.get(), ctx_);
  log_poller_ = std::make_unique<CLogPoller>(conf_.get(), ctx_);
  process_poller_ = sources_.processes ? std::make_unique<CProcessPoller>(ctx_, 0, *sources_.processes)
                                       : std::make_unique<CProcessPoller>(ctx_, 0);
  file_poller_ = std::make_unique<CFilePoller>(conf_.get(), ctx_);
  // These calls fill the values that InventoryOf reads; they run even when an inventory source
  // replaces it.
  sys_info_->Collect();
  sys_info_->UpdateUptime();
  mem_poller_->RefreshTotals();
  disk_poller_->RefreshSizes();
  if_poller_->TakeBaseline();
  process_poller_->ScanProcesses(0);
  HostInventory inventory =
      inventory_ ? inventory_() : InventoryOf(*sys_info_, *mem_poller_, *disk_poller_, *if_poller_, *process_poller_);

  // An interrupted sleep while balancing ends start-up as kStopped.
  if (!BalanceUntilAnswered(registrar)) return StartupOutcome::kStopped;
  log_.Write("Success to get loadbalancing server");

  StartupOutcome outcome = RegisterUntilAccepted(registrar, inventory);
  if (outcome != StartupOutcome::kReady) return outcome;

  // Debug mode is switched on only when the start setting is exactly 1.
  if (conf_->GetDebugModeStart() == 1) {
    conf_->SetDebugMode(1);
    log_.Write("Start Agent with Debug Mode = 'ON'");
  } else {
    log_.Write("Start Agent with Debug Mode = 'OFF'");
  }
  registrar.RegisterAgentVersion();
  if_poller_->LoadConf();

  // The channel receives the shared pointer, so its thread shares ownership of the record. It
  // starts here and is stopped in StopThreads.
  rt_ = std::make_unique<CRTDataProvider>(conf_, ctx_);
  rt_->Start();
  perf_pusher_ = std::make_unique<CPerfPusher>(conf_.get(), ctx_);
  alarm_pusher_ = std::make_unique<CAlarmPusher>(conf_.get(), ctx_);

  // The first hour row waits for the next calendar hour: for a start at 10:20, the mark is the
  // 11:00 hour.
  hour_mark_ = CalendarHourOf(ctx_.clock->LocalTime(ctx_.clock->Now())) + 1;
  step_count_ = 1;
  // The counts are fixed here; both sums are sized by them, and Process and the row senders index
  // with them.
  fs_count_ = disk_poller_->GetCount();
  if_count_ = if_poller_->GetCount();
  minute_sums_ = std::make_unique<PerfSums>();
  hour_sums_ = std::make_unique<PerfSums>();
  minute_sums_->Clear(fs_count_, if_count_);
  hour_sums_->Clear(fs_count_, if_count_);
  return StartupOutcome::kReady;
}

}  // namespace orv
