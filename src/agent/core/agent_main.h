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

// Takes the host's first inventory (system information and the pollers).
using InventorySource = std::function<HostInventory()>;

class CAgentMain {
 public:
  explicit CAgentMain(AgentContext ctx);
  // With a given inventory source instead of the host's own (tests).
  CAgentMain(AgentContext ctx, InventorySource inventory);
  ~CAgentMain();

  StartupOutcome Start();

  CAgentConf& Conf() { return *conf_; }

 private:
  // Calls InitAgent until it succeeds, retry_ms apart. False when stopped.
  bool BalanceUntilAnswered(CAgentRegistrar& registrar);
  // Registers until the manager accepts, as the start-up rules say.
  StartupOutcome RegisterUntilAccepted(CAgentRegistrar& registrar, const HostInventory& inventory);

  AgentContext ctx_;
  std::shared_ptr<CAgentConf> conf_;
  CAgentLog log_;
  InventorySource inventory_;
};

// The inventory of the running host.
HostInventory TakeHostInventory(const AgentContext& ctx, CAgentConf* conf);

// Exit code of the program for a start-up outcome.
int ExitCodeFor(StartupOutcome outcome);

}  // namespace orv
