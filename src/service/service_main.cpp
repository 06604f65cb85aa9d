// ORVService: the supervisor service program.
#include <string>
#include <vector>

#include "common/conf_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/service_control.h"
#include "service/service_main_object.h"
#include "service/service_processes.h"

int main(int argc, char** argv) {
  const std::string exe = orv::platform::ProgramPath();
  orv::service::SystemServiceProcesses processes;
  orv::platform::Sleeper sleeper;
  std::unique_ptr<orv::platform::ServiceControl> scm =
      orv::platform::MakeServiceControl(orv::LogFolder(orv::platform::FolderOf(exe)));
  orv::service::ServiceEnv env;
  env.scm = scm.get();
  env.processes = &processes;
  env.sleeper = &sleeper;
#ifdef ORV_AGENT_CHECK_MS
  // Test builds only: a short agent check, so that an end-to-end test sees
  // a killed agent started again without waiting a whole period.
  env.timing.agent_check_ms = ORV_AGENT_CHECK_MS;
#endif
  orv::service::TServiceMain service(exe, env);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return orv::service::ServiceProgramMain(args, service);
}
