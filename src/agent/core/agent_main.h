// CAgentMain: the agent's main object. Start() is the whole start-up; it
// returns when the host is registered or with the reason the agent must end.
#pragma once

#include <memory>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"

namespace orv {

enum class StartupOutcome {
  kReady,          // registered; the scheduler loop may run
  kConfMissing,    // no configuration file
  kDisconnected,   // the first registration attempt could not reach the manager
  kStopped,        // the context's sleeper was interrupted
};

class CAgentMain {
 public:
  explicit CAgentMain(AgentContext ctx);
  ~CAgentMain();

  StartupOutcome Start();

  CAgentConf& Conf() { return *conf_; }

 private:
  // Calls InitAgent until it succeeds, retry_ms apart. False when stopped.
  bool BalanceUntilAnswered();

  AgentContext ctx_;
  std::shared_ptr<CAgentConf> conf_;
  CAgentLog log_;
};

// Exit code of the program for a start-up outcome.
int ExitCodeFor(StartupOutcome outcome);

}  // namespace orv
