// ORVAgent: the monitoring agent. Its command-line arguments are ignored.
#include "agent/core/agent_main.h"

int main() {
  orv::CAgentMain agent(orv::AgentContext::ForProgram());
  orv::StartupOutcome outcome = agent.Start();
  return orv::ExitCodeFor(outcome);
}
