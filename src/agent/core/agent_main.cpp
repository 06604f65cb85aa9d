#include "agent/core/agent_main.h"

#include <cstring>

#include "agent/core/agent_registrar.h"
#include "common/conf_file.h"
#include "common/texts.h"
#include "common/version_text.h"
#include "platform/files.h"
#include "platform/notifier.h"

namespace orv {

CAgentMain::CAgentMain(AgentContext ctx)
    : ctx_(std::move(ctx)), conf_(std::make_shared<CAgentConf>()), log_(ctx_.MakeLog()) {}

CAgentMain::~CAgentMain() = default;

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

bool CAgentMain::BalanceUntilAnswered() {
  for (;;) {
    CAgentRegistrar registrar(conf_.get(), ctx_);
    if (registrar.InitAgent() == 0) return true;
    if (!ctx_.Sleep(ctx_.timing.retry_ms)) return false;
  }
}

StartupOutcome CAgentMain::Start() {
  unsigned major = 0, minor = 0;
  platform::GetFileVersionNumbers(platform::ProgramPath(), &major, &minor);
  std::string version = VersionText(major, minor);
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

  if (!BalanceUntilAnswered()) return StartupOutcome::kStopped;
  log_.Write("Success to get loadbalancing server");
  return StartupOutcome::kReady;
}

}  // namespace orv
