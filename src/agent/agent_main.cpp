// ORVAgent: the monitoring agent. Its command-line arguments are ignored.
#include "agent/run/agent_app.h"

int main() {
  orv::CORVAgentApp app(orv::AgentContext::ForProgram());
  return app.InitInstance();
}
