// CORVAgentApp: the agent program's life on the main thread: one instance
// per program path, a pending service upgrade installed, the start-up, the
// scheduler loop, and the hand-over to the service on a restart or
// download request.
#pragma once

#include <string>

#include "agent/core/agent_context.h"

namespace orv {

class CORVAgentApp {
 public:
  explicit CORVAgentApp(AgentContext ctx);

  // The whole run; returns the program's exit code.
  int InitInstance();

  // True when another process runs from this program's path.
  bool IsAlreadyRunning() const;
  // Installs "ORVService.exe.tmp" over the service program when it lies in
  // the program folder; a running service is stopped before and started
  // again with "/startonly" after.
  void CompleteUpgrade();

  std::string ServiceProgramPath() const;

 private:
  AgentContext ctx_;
};

}  // namespace orv
