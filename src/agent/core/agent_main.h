// CAgentMain: the agent's main object. Start() is the whole start-up; it
// returns when the host is registered or with the reason the agent must end.
#pragma once

#include <functional>
#include <memory>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/core/host_inventory.h"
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

// Gives the inventory that registration reports, in place of the one the
// pollers take of the running host (tests).
using InventorySource = std::function<HostInventory()>;

class CAgentMain {
 public:
  explicit CAgentMain(AgentContext ctx);
  // With a given inventory source instead of the host's own (tests).
  CAgentMain(AgentContext ctx, InventorySource inventory);
  ~CAgentMain();

  StartupOutcome Start();

  CAgentConf& Conf() { return *conf_; }
  const std::shared_ptr<CAgentConf>& SharedConf() const { return conf_; }

 private:
  // Calls InitAgent until it succeeds, retry_ms apart. False when stopped.
  bool BalanceUntilAnswered(CAgentRegistrar& registrar);
  // Registers until the manager accepts, as the start-up rules say.
  StartupOutcome RegisterUntilAccepted(CAgentRegistrar& registrar, const HostInventory& inventory);

  AgentContext ctx_;
  std::shared_ptr<CAgentConf> conf_;
  CAgentLog log_;
  InventorySource inventory_;
  std::unique_ptr<CSysInfo> sys_info_;
  std::unique_ptr<CCpuPoller> cpu_poller_;
  std::unique_ptr<CMemPoller> mem_poller_;
  std::unique_ptr<CDiskPoller> disk_poller_;
  std::unique_ptr<CIfPoller> if_poller_;
  std::unique_ptr<CProcessPoller> process_poller_;
};

// What registration reports, read from the system information and the
// pollers' first inventories.
HostInventory InventoryOf(const CSysInfo& sys, const CMemPoller& mem, const CDiskPoller& disk, const CIfPoller& ifs,
                          const CProcessPoller& procs);

// Exit code of the program for a start-up outcome.
int ExitCodeFor(StartupOutcome outcome);

}  // namespace orv
