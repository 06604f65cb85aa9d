#include "agent/core/agent_main.h"

namespace orv {

// Until the system information and the pollers exist, the host reports an
// empty inventory.
HostInventory TakeHostInventory(const AgentContext& ctx, CAgentConf* conf) {
  (void)ctx;
  (void)conf;
  return HostInventory{};
}

}  // namespace orv
