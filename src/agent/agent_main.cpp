// ORVAgent: the monitoring agent. Its command-line arguments are ignored.
#include "agent/core/agent_main.h"
#include "platform/clock.h"

int main() {
  orv::platform::Sleeper sleeper;
  orv::AgentContext ctx = orv::AgentContext::ForProgram();
  ctx.sleeper = &sleeper;
  orv::CAgentMain agent(ctx);
  orv::StartupOutcome outcome = agent.Start();
  if (outcome != orv::StartupOutcome::kReady) return orv::ExitCodeFor(outcome);
  // The host is registered; it stays so until the program is ended.
  while (sleeper.Sleep(3600 * 1000)) {
  }
  return 0;
}
