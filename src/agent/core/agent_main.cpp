/*
 * Start turns the program's configuration into a registered agent. It writes the program's version
 * into the shared CAgentConf, loads the node, customer and load-balancer settings, and takes the
 * host inventory once, so every registration attempt reports that same snapshot. It then asks the
 * load balancer for a manager until one is named, registers until accepted, applies the debug mode
 * the manager sent and records the version. Each retry waits retry_ms on the context's sleeper,
 * and an interrupted wait ends start-up as kStopped.
 */
#include "agent/core/agent_main.h"

#include <cstring>

#include "agent/core/agent_registrar.h"
#include "common/conf_file.h"
#include "common/line.h"
#include "common/texts.h"
#include "common/version_text.h"
#include "platform/files.h"
#include "platform/notifier.h"

namespace orv {

CAgentMain::CAgentMain(AgentContext ctx) : CAgentMain(std::move(ctx), nullptr) {}

CAgentMain::CAgentMain(AgentContext ctx, InventorySource inventory)
    : ctx_(std::move(ctx)), conf_(std::make_shared<CAgentConf>()), log_(ctx_.MakeLog()), inventory_(std::move(inventory)) {
  if (!inventory_) {
    // The default source captures this and reads ctx_ and conf_ only when called, so it must not
    // be called once the object is gone.
    inventory_ = [this] { return TakeHostInventory(ctx_, conf_.get()); };
  }
}

CAgentMain::~CAgentMain() = default;

// Only a missing configuration gives a nonzero exit code.
int ExitCodeFor(StartupOutcome outcome) {
  switch (outcome) {
    case StartupOutcome::kReady:
    case StartupOutcome::kDisconnected:
    case StartupOutcome::kStopped:
      return 0;
    case StartupOutcome::kConfMissing:
      return 1;
  }
  // Reached only for a value outside the enumeration.
  return 0;
}

bool CAgentMain::BalanceUntilAnswered(CAgentRegistrar& registrar) {
  // Any nonzero result (connection, answer or port failure) means another attempt.
  while (registrar.InitAgent() != 0) {
    if (!ctx_.Sleep(ctx_.timing.retry_ms)) return false;
  }
  return true;
}

StartupOutcome CAgentMain::RegisterUntilAccepted(CAgentRegistrar& registrar, const HostInventory& inventory) {
  const std::string who = Format("%d @ %s", conf_->GetNodeId(), conf_->GetCustomerId().c_str());
  // Results: 2 ends at once, 1 retries with a log line on each attempt, and 3 logs once and
  // retries quietly. Any other nonzero result returns kReady without the success line.
  int rc = registrar.RegisterAgent(inventory);
  if (rc == 2) {
    log_.Write("Disconnected during register - " + who);
    return StartupOutcome::kDisconnected;
  }
  if (rc == 1) {
    // Every later failure, whatever its result, only repeats this.
    do {
      log_.Write("Trying to register - " + who);
      if (!ctx_.Sleep(ctx_.timing.retry_ms)) return StartupOutcome::kStopped;
    } while (registrar.RegisterAgent(inventory) != 0);
  } else if (rc == 3) {
    log_.Write("Fail to register, ID is incorrect - " + who);
    do {
      if (!ctx_.Sleep(ctx_.timing.retry_ms)) return StartupOutcome::kStopped;
    } while (registrar.RegisterAgent(inventory) != 0);
  } else if (rc != 0) {
    return StartupOutcome::kReady;
  }
  log_.Write("Success to register - " + who);
  return StartupOutcome::kReady;
}

StartupOutcome CAgentMain::Start() {
  unsigned major = 0, minor = 0;
  platform::GetFileVersionNumbers(platform::ProgramPath(), &major, &minor);
  std::string version = VersionText(major, minor);
  // snprintf cuts the version to the buffer size and always ends it with a terminator.
  std::snprintf(conf_->m_Version, sizeof conf_->m_Version, "%s", version.c_str());

  ConfData data;
  if (!ReadConfData(ctx_.program_folder, &data)) {
    platform::ShowMessage(texts::kConfMissing, "Error");
    return StartupOutcome::kConfMissing;
  }
  conf_->SetNodeId(data.node_id);
  conf_->SetCustomerId(data.customer_id);
  conf_->SetLoadBalancerAddress(data.lb_address);
  conf_->SetLoadBalancerPort(data.lb_port);

  CAgentRegistrar registrar(conf_.get(), ctx_);
  HostInventory inventory = inventory_();

  if (!BalanceUntilAnswered(registrar)) return StartupOutcome::kStopped;
  log_.Write("Success to get loadbalancing server");

  StartupOutcome outcome = RegisterUntilAccepted(registrar, inventory);
  if (outcome != StartupOutcome::kReady) return outcome;

  // The debug-mode start value was set by RegisterBasic from the manager's answer, defaulting to
  // 0.
  if (conf_->GetDebugModeStart() == 1) {
    conf_->SetDebugMode(1);
    log_.Write("Start Agent with Debug Mode = 'ON'");
  } else {
    log_.Write("Start Agent with Debug Mode = 'OFF'");
  }
  // Its result is not checked, so a failed version record does not stop start-up.
  registrar.RegisterAgentVersion();
  return StartupOutcome::kReady;
}

}  // namespace orv
