// TServiceMain: the service object of the supervisor service
// "TarnoOrvService". Started by the service manager it upgrades the agent's
// files (unless started with "startonly"), starts the agent and checks
// every period that an agent runs from its folder; stopped it kills the
// agent. Started from a command line it handles one option and ends.
//
// Every host facility (service manager, processes, sleeping) comes in
// through ServiceEnv so that the behaviour runs against fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/timing.h"
#include "platform/clock.h"
#include "platform/service_control.h"
#include "service/agent_check_timer.h"
#include "service/orv_util.h"
#include "service/service_processes.h"
#include "service/thread_upgrade.h"

namespace orv::service {

inline constexpr const char kServiceName[] = "TarnoOrvService";

struct ServiceEnv {
  platform::ServiceControl* scm = nullptr;
  ServiceProcesses* processes = nullptr;
  platform::Sleeper* sleeper = nullptr;  // the "/restart" waits
  platform::Clock* clock = nullptr;      // log time stamps; null: the real clock
  Timing timing;
  // Shows a message box text with a caption; null: the platform notifier.
  void (*show)(const std::string& text, const std::string& caption) = nullptr;
};

class TServiceMain {
 public:
  TServiceMain(std::string exe_path, ServiceEnv env);
  ~TServiceMain();
  TServiceMain(const TServiceMain&) = delete;
  TServiceMain& operator=(const TServiceMain&) = delete;

  // One command-line option; true when the program is done ("/install" and
  // "/uninstall" go on into the registration step).
  bool ProcessCommand(const std::string& option);
  void CommandStart(std::string* message);
  void CommandStop(std::string* message);
  void CommandRestart(std::string* message);
  void CommandStatus(std::string* message);
  void CommandUsage(std::string* message);

  // The registration step of "/install" and "/uninstall", with its dialog.
  void Install();
  void Uninstall();
  void ServiceAfterInstall();
  void ServiceBeforeUninstall();

  // Starts the upgrade worker and waits for it at most the upgrade wait.
  bool RunUpgrade(std::string* message);
  // Start and stop handlers (the service thread).
  void ServiceStart(const std::vector<std::string>& args);
  void ServiceStop();
  // Called at once when a stop arrives, from the thread that receives it,
  // even while ServiceStart still runs: the upgrade under way is abandoned
  // and no agent is started any more. Only signals; never blocks for long.
  void StopRequested();
  // The agent check: starts the agent when none runs from AgentPath.
  void TimerTimer();

  bool StartServiceBySCM();
  bool StopServiceBySCM();
  int GetServiceState();

  std::uint32_t FindProcess(const std::string& path);
  std::string GetProcessExePath(std::uint32_t pid, const std::string& file_name);
  bool KillProcess(std::uint32_t pid);
  int KillProcesses(const std::string& path);
  bool StartProcess(const std::string& command_line);

  TORVUtil& Util() { return *util_; }
  // The worker of the last RunUpgrade (null before the first).
  std::shared_ptr<TThreadUpgrade> LastUpgrade() const { return upgrade_; }
  bool TimerEnabled() const { return timer_.Enabled(); }

  bool StartOnly = false;
  bool FromCommandLine = false;
  std::string ExePath;
  std::string ExeDir;  // with its trailing separator
  // The agent's and the service's program paths in the folder of this
  // program, as the system names the running program's file (the basis on
  // which other processes' program paths are read).
  std::string AgentPath;
  std::string ServicePath;

 private:
  // path in the long form that process paths are compared in; AgentPath's
  // and ServicePath's are taken once, at construction.
  std::string ComparedForm(const std::string& path) const;
  // True when a process's program path exe names path's file: the same in
  // long form (wanted is ComparedForm(path)), or the same as path itself.
  bool IsProgram(const std::string& exe, const std::string& path, const std::string& wanted);
  void Show(const std::string& text, const std::string& caption);
  void Log(const std::string& message) { util_->WriteLog(message); }

  ServiceEnv env_;
  std::string agent_long_;    // AgentPath in long form
  std::string service_long_;  // ServicePath in long form
  std::shared_ptr<TORVUtil> util_;
  std::shared_ptr<TThreadUpgrade> upgrade_;
  AgentCheckTimer timer_;
  std::mutex check_mu_;   // one agent check at a time; the stop waits for it
  bool stopped_ = false;  // set by the stop: no check starts an agent after it
  std::mutex upgrade_mu_;  // upgrade_ and stop_requested_ between the service thread and the stop
  bool stop_requested_ = false;
};

// The program's entry: one option, two or more arguments, or none (run as
// the service). Always 0.
int ServiceProgramMain(const std::vector<std::string>& args, TServiceMain& service);

}  // namespace orv::service
