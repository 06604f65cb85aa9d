#include "service/service_main_object.h"

#include <cctype>
#include <cstdio>

#include "common/line.h"
#include "common/program_names.h"
#include "common/texts.h"
#include "platform/files.h"
#include "platform/notifier.h"
#include "platform/process.h"

namespace orv::service {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const std::string kName = kServiceName;

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != platform::PathSeparator()) folder += platform::PathSeparator();
  return folder;
}

using platform::kIdleProcessId;

}  // namespace

TServiceMain::TServiceMain(std::string exe_path, ServiceEnv env) : ExePath(std::move(exe_path)), env_(env) {
  util_ = std::make_shared<TORVUtil>(ExePath, env_.clock ? *env_.clock : platform::RealClock());
  util_->timing = env_.timing;
  ExeDir = WithSeparator(platform::FolderOf(ExePath));
  // Processes are found by the path the system gives for their program
  // file, which names the file past junctions, links and substituted
  // drives; the program's own path is taken through the same query, so that
  // both sides of every comparison stand on one basis. The started path
  // serves when the own process's path cannot be read.
  std::string own;
  if (env_.processes) own = env_.processes->ExePath(env_.processes->SelfId(), "");
  const std::string folder = own.empty() ? platform::FolderOf(ExePath) : platform::FolderOf(own);
  const std::string dir = WithSeparator(folder);
  AgentPath = dir + kAgentProgram;
  ServicePath = dir + kServiceProgram;
  // A service installed by a short (8.3) path runs, and starts its agent,
  // by that path, while an agent started otherwise is read by its long
  // path: both sides are compared in long form. The folder is there for as
  // long as the service runs (the agent's file may not be, before an
  // upgrade installs it), and the program names are long names already.
  // Taken once, the folder is asked about whatever its names: a short name
  // set by hand, or made by another file server, need not hold '~'.
  const std::string long_dir =
      env_.processes ? WithSeparator(env_.processes->LongPath(folder, platform::ShortNames::kAny)) : dir;
  agent_long_ = long_dir + kAgentProgram;
  service_long_ = long_dir + kServiceProgram;
}

TServiceMain::~TServiceMain() {
  timer_.Disable();
  // No upgrade run outlives the service object.
  std::shared_ptr<TThreadUpgrade> worker;
  {
    std::lock_guard<std::mutex> lock(upgrade_mu_);
    worker = upgrade_;
  }
  if (worker) {
    worker->RequestStop();
    worker->Join();
  }
}

void TServiceMain::Show(const std::string& text, const std::string& caption) {
  if (env_.show) {
    env_.show(text, caption);
  } else {
    platform::ShowMessage(text, caption);
  }
}

// ---- Command line ----

bool TServiceMain::ProcessCommand(const std::string& option) {
  FromCommandLine = true;
  bool done = true;
  std::string message;
  const std::string o = Lower(option);
  if (o == "/install" || o == "/uninstall") {
    CommandStop(&message);
    done = false;
  } else if (o == "/start") {
    CommandStart(&message);
  } else if (o == "/stop") {
    CommandStop(&message);
  } else if (o == "/restart") {
    CommandRestart(&message);
  } else if (o == "/startonly") {
    StartOnly = true;
    CommandStart(&message);
  } else if (o == "/status") {
    CommandStatus(&message);
    Show(message, texts::kInformationCaption);
    message.clear();
  } else if (o == "/help" || o == "/?") {
    CommandUsage(&message);
    Show(message, texts::kInformationCaption);
    message.clear();
  }
  if (!message.empty()) Log(message);
  return done;
}

void TServiceMain::CommandStart(std::string* message) {
  int state = GetServiceState();
  if (state < 0) {
    *message = "TarnoOrvService is not available !";
  } else if (state == platform::kServiceRunning) {
    *message = "TarnoOrvService is already running !";
  } else if (!StartServiceBySCM()) {
    *message = "TarnoOrvService can't be started !";
  }
}

void TServiceMain::CommandStop(std::string* message) {
  KillProcesses(ServicePath);
  KillProcesses(AgentPath);
  int state = GetServiceState();
  if (state < 0) {
    *message = "TarnoOrvService is not available !";
  } else if (state == platform::kServiceStopped) {
    *message = "TarnoOrvService is already stopped !";
  } else if (!StopServiceBySCM()) {
    *message = "TarnoOrvService can't be stopped or already stopped !";
  }
}

void TServiceMain::CommandRestart(std::string* message) {
  KillProcesses(ServicePath);
  KillProcesses(AgentPath);
  int state = GetServiceState();
  if (state < 0) {
    *message = "TarnoOrvService is not available !";
    return;
  }
  if (state != platform::kServiceStopped) StopServiceBySCM();
  for (int i = 0; i < env_.timing.restart_wait_steps; ++i) {
    env_.sleeper->Sleep(env_.timing.restart_wait_step_ms);
    state = GetServiceState();
    if (state == platform::kServiceStopped) break;
  }
  if (state != platform::kServiceStopped) {
    *message = "TarnoOrvService can't be stopped !";
  } else if (!StartServiceBySCM()) {
    *message = "TarnoOrvService can't be started !";
  }
}

void TServiceMain::CommandStatus(std::string* message) {
  switch (GetServiceState()) {
    case 1: *message = "TarnoOrvService is not running !"; break;
    case 2: *message = "TarnoOrvService is starting !"; break;
    case 3: *message = "TarnoOrvService is stopping !"; break;
    case 4: *message = "TarnoOrvService is running !"; break;
    case 5: *message = "TarnoOrvService continue is pending !"; break;
    case 6: *message = "TarnoOrvService pause is pending !"; break;
    case 7: *message = "TarnoOrvService is paused !"; break;
    default: *message = "TarnoOrvService is not available !"; break;
  }
}

void TServiceMain::CommandUsage(std::string* message) {
  *message = "Usage:  " + kName + "  [/install, /uninstall, /start, /stop, /restart, /status, /startonly]";
}

// ---- Registration ----

void TServiceMain::Install() {
  std::string error;
  if (!env_.scm->Create(kName, kName, ExePath, &error)) {
    Show(Format("Service \"%s\" failed to install with error: \"%s\"", kName.c_str(), error.c_str()), kName);
    return;
  }
  ServiceAfterInstall();
  Show("Service installed successfully", kName);
}

void TServiceMain::Uninstall() {
  ServiceBeforeUninstall();
  std::string error;
  if (!env_.scm->Delete(kName, &error)) {
    Show(Format("Service \"%s\" failed to uninstall with error: \"%s\"", kName.c_str(), error.c_str()), kName);
    return;
  }
  Show("Service uninstalled successfully", kName);
}

void TServiceMain::ServiceAfterInstall() { StartServiceBySCM(); }

void TServiceMain::ServiceBeforeUninstall() { StopServiceBySCM(); }

// ---- Service run ----

bool TServiceMain::RunUpgrade(std::string* message) {
  auto worker = std::make_shared<TThreadUpgrade>(util_, ExePath);
  {
    std::lock_guard<std::mutex> lock(upgrade_mu_);
    upgrade_ = worker;
    // A stop that came first ends the run before it starts anything.
    if (stop_requested_) worker->RequestStop();
  }
  TThreadUpgrade::Start(worker);
  const std::int64_t limit =
      env_.timing.upgrade_wait_step_ms * static_cast<std::int64_t>(env_.timing.upgrade_wait_steps);
  if (!worker->WaitFinished(limit)) {
    // The worker runs on; the stop (or the end of this object) joins it.
    *message = "Upgrade is fail (timeout) !";
    return false;
  }
  if (!worker->Succeeded()) {
    *message = "Upgrade is fail (thread) !";
    return false;
  }
  return true;
}

void TServiceMain::ServiceStart(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "startonly") StartOnly = true;
  {
    std::lock_guard<std::mutex> lock(check_mu_);
    stopped_ = false;
  }
  if (!StartOnly) {
    std::string message;
    RunUpgrade(&message);
    if (!message.empty()) Log(message);
    Log("TarnoOrvService upgrade is completed , version: " + util_->Version + " !!!");
  }
  timer_.Enable(env_.timing.agent_check_ms, [this] { TimerTimer(); });
  TimerTimer();
  if (StartOnly) Log("TarnoOrvService is started, version: " + util_->Version + " !!!");
}

void TServiceMain::StopRequested() {
  std::shared_ptr<TThreadUpgrade> worker;
  {
    std::lock_guard<std::mutex> lock(upgrade_mu_);
    stop_requested_ = true;
    worker = upgrade_;
  }
  if (worker) worker->RequestStop();
}

void TServiceMain::ServiceStop() {
  StopRequested();
  timer_.Disable();
  {
    // A check under way ends before the kill, and none starts an agent
    // after it.
    std::lock_guard<std::mutex> lock(check_mu_);
    stopped_ = true;
  }
  KillProcesses(AgentPath);
  // A worker that outlived the start handler's wait: the stop gives it a
  // bounded time to drop its download.
  std::shared_ptr<TThreadUpgrade> worker;
  {
    std::lock_guard<std::mutex> lock(upgrade_mu_);
    worker = upgrade_;
  }
  if (worker) {
    worker->WaitFinished(0);
    // Every wait of the run looks at the stop: the join is short.
    worker->Join();
  }
  if (!FromCommandLine) Log("TarnoOrvService is stopped, version: " + util_->Version + " !!!");
  // The object may be started again (the stand-in and the tests do).
  std::lock_guard<std::mutex> lock(upgrade_mu_);
  stop_requested_ = false;
}

void TServiceMain::TimerTimer() {
  std::lock_guard<std::mutex> lock(check_mu_);
  if (stopped_) return;
  {
    // A stop on its way: the agent it would kill is not started.
    std::lock_guard<std::mutex> stop_lock(upgrade_mu_);
    if (stop_requested_) return;
  }
  // The path is quoted when it holds blanks, so the platform cannot pick a
  // program named by its first words.
  if (FindProcess(AgentPath) == 0) StartProcess(platform::QuoteArg(AgentPath));
}

// ---- Service manager ----

int TServiceMain::GetServiceState() { return env_.scm->QueryState(kName); }

bool TServiceMain::StartServiceBySCM() {
  std::vector<std::string> args;
  if (StartOnly) args.push_back("startonly");
  return env_.scm->Start(kName, args);
}

bool TServiceMain::StopServiceBySCM() { return env_.scm->Stop(kName); }

// ---- Processes ----

std::string TServiceMain::ComparedForm(const std::string& path) const {
  if (path == AgentPath) return agent_long_;
  if (path == ServicePath) return service_long_;
  return env_.processes->LongPath(path, platform::ShortNames::kAny);
}

bool TServiceMain::IsProgram(const std::string& exe, const std::string& path, const std::string& wanted) {
  if (env_.processes->SamePath(env_.processes->LongPath(exe, platform::ShortNames::kWithTilde), wanted)) return true;
  // A process's path, read at every check, is expanded only where it holds
  // '~'; path may hold a short name without one (the service starts its
  // agent by AgentPath), and a process started by it is read by it.
  return wanted != path && env_.processes->SamePath(exe, path);
}

std::uint32_t TServiceMain::FindProcess(const std::string& path) {
  std::vector<platform::ProcessEntry> procs;
  if (!env_.processes->Snapshot(&procs)) return 0;
  const std::uint32_t self = env_.processes->SelfId();
  const std::string wanted = ComparedForm(path);
  for (const platform::ProcessEntry& p : procs) {
    if (p.pid == self || p.pid == kIdleProcessId) continue;
    std::string exe = GetProcessExePath(p.pid, p.exe_name);
    if (!exe.empty() && IsProgram(exe, path, wanted)) return p.pid;
  }
  return 0;
}

std::string TServiceMain::GetProcessExePath(std::uint32_t pid, const std::string& file_name) {
  return env_.processes->ExePath(pid, file_name);
}

bool TServiceMain::KillProcess(std::uint32_t pid) { return env_.processes->Kill(pid); }

int TServiceMain::KillProcesses(const std::string& path) {
  std::vector<platform::ProcessEntry> procs;
  if (!env_.processes->Snapshot(&procs) || procs.empty()) return -1;
  const std::uint32_t self = env_.processes->SelfId();
  const std::string wanted = ComparedForm(path);
  int killed = 0;
  for (const platform::ProcessEntry& p : procs) {
    if (p.pid == self || p.pid == kIdleProcessId) continue;
    std::string exe = GetProcessExePath(p.pid, p.exe_name);
    if (exe.empty() || !IsProgram(exe, path, wanted)) continue;
    Log("TarnoOrvService, kill process: " + path);
    if (KillProcess(p.pid)) ++killed;
  }
  return killed;
}

bool TServiceMain::StartProcess(const std::string& command_line) { return env_.processes->Start(command_line); }

// ---- Program entry ----

int ServiceProgramMain(const std::vector<std::string>& args, TServiceMain& service) {
  if (args.size() == 1) {
    if (service.ProcessCommand(args[0])) return 0;
  } else if (args.size() >= 2) {
    return 0;
  }
  if (args.size() == 1) {
    if (Lower(args[0]) == "/install") {
      service.Install();
    } else {
      service.Uninstall();
    }
    return 0;
  }
  platform::ServiceHandlers handlers;
  handlers.start = [&service](const std::vector<std::string>& start_args) { service.ServiceStart(start_args); };
  handlers.stop = [&service] { service.ServiceStop(); };
  handlers.stop_requested = [&service] { service.StopRequested(); };
  std::string error;
  if (!platform::RunAsService(kName, service.Util().ConfDir, handlers, &error))
    std::fprintf(stderr, "%s: %s\n", kName.c_str(), error.c_str());
  return 0;
}

}  // namespace orv::service
