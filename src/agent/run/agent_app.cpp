#include "agent/run/agent_app.h"

#include "agent/run/agent_main.h"
#include "common/agent_log.h"
#include "common/program_names.h"
#include "common/texts.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "platform/processes.h"

namespace orv {

CORVAgentApp::CORVAgentApp(AgentContext ctx) : ctx_(std::move(ctx)) {}

std::string CORVAgentApp::ServiceProgramPath() const { return platform::JoinPath(ctx_.program_folder, kServiceProgram); }

bool CORVAgentApp::IsAlreadyRunning() const {
  // The own path on the basis other processes' paths are read on: the path
  // the program was started by may be an alias of the same file.
  return platform::FindProcessByPath(platform::OwnImagePath(), platform::CurrentProcessId()) != 0;
}

namespace {

// Starts the service program (a console program) without a console window;
// a start that fails is logged with its command line.
void StartServiceProgram(CAgentLog& log, const std::string& command) {
  if (platform::StartProcess(command, platform::StartWindow::kNoWindow) != 1)
    log.Write("Error: StartProcess() - " + command + " !!!");
}

}  // namespace

// The log texts name the Windows program files whatever the platform: they
// are the texts operators search the log for.
void CORVAgentApp::CompleteUpgrade() {
  const std::string service = ServiceProgramPath();
  const std::string pending = service + ".tmp";
  if (!platform::FileExists(pending)) return;
  CAgentLog log = ctx_.MakeLog();
  // Only a complete program is installed: an empty file, or one whose
  // version (the version resource on Windows, the version marker on Linux)
  // cannot be read, counts as a file that cannot be read at all.
  std::string probe;
  unsigned major = 0, minor = 0;
  if (!platform::ReadFilePrefix(pending, 1, &probe) || probe.empty() ||
      !platform::GetFileVersionNumbers(pending, &major, &minor)) {
    log.Write("Error: CompleteUpgrade() - Can't get infomations of 'ORVService.exe.tmp' !!!");
    return;
  }
  bool was_running = platform::FindProcessByPath(service, platform::CurrentProcessId()) != 0;
  if (was_running) platform::KillProcessesByPath(service);
  const bool copied = platform::CopyFileReplace(pending, service);
  if (copied) {
    platform::RemoveFile(pending);
  } else {
    log.Write("Error: CompleteUpgrade() - Copy ORVService.exe.tmp -> ORVService.exe !!!");
  }
  // A service that ran runs again, the new program or the old one; only an
  // installed program is said to complete the upgrade.
  if (was_running) {
    if (copied) log.Write("'ORVService.exe' upgrade is completed !!!");
    StartServiceProgram(log, platform::QuoteArg(service) + " /startonly");
  }
}

int CORVAgentApp::InitInstance() {
  if (IsAlreadyRunning()) {
    platform::ShowMessage(texts::kAlreadyRunning, "Error");
    return 0;
  }
  CompleteUpgrade();
  auto agent = std::make_unique<CAgentMain>(ctx_);
  StartupOutcome outcome = agent->Start();
  if (outcome != StartupOutcome::kReady) return ExitCodeFor(outcome);
  agent->Run();
  CAgentConf& conf = agent->Conf();
  if (conf.IsRestartRequested() != 0 || conf.IsDownloadRequested() != 0) {
    CAgentLog log = ctx_.MakeLog();
    log.Write("Stop agent for restart or download...");
    std::string command = platform::QuoteArg(ServiceProgramPath()) + " /restart";
    log.Write(command);
    // Deleting the main object stops the request thread and waits for it.
    agent.reset();
    StartServiceProgram(log, command);
  }
  return 0;
}

}  // namespace orv
