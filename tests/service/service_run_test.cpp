// The service program end to end: installed, started, queried, stopped and
// removed through the host's service manager (the Service Control Manager
// on Windows and under Wine, the state-file stand-in on Linux), with a
// stand-in agent program in its folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/conf_file.h"
#include "common/program_names.h"
#include "common/version_text.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/service_control.h"
#include "platform/sibling_program.h"

namespace orv {
namespace {

bool WaitFor(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Copies of the service program and of a stand-in agent in a folder of
// their own; whatever happens, nothing of them outlives the test.
struct Installation {
  test::TempDir dir;
  std::string service = dir.File(kServiceProgram);
  std::string agent = dir.File(kAgentProgram);
  std::string conf = LogFolder(dir.path());
  std::unique_ptr<platform::ServiceControl> scm;

  Installation() {
#ifdef _WIN32
    _putenv_s("ORV_NO_MESSAGE_BOX", "1");
#else
    setenv("ORV_NO_MESSAGE_BOX", "1", 1);
#endif
    namespace fs = std::filesystem;
    fs::copy_file(test::SiblingProgram("ORVService"), service);
    fs::copy_file(test::SiblingProgram("orv_sleeper_child"), agent);
    platform::MakeDirectory(conf);
    scm = platform::MakeServiceControl(conf);
    std::string ignored;
    // A registration left behind by an earlier run in the same manager.
    if (scm->QueryState("TarnoOrvService") != platform::kServiceUnavailable) {
      scm->Stop("TarnoOrvService");
      scm->Delete("TarnoOrvService", &ignored);
      WaitFor([&] { return scm->QueryState("TarnoOrvService") == platform::kServiceUnavailable; });
    }
  }
  ~Installation() {
    std::string ignored;
    if (scm->QueryState("TarnoOrvService") != platform::kServiceUnavailable) {
      scm->Stop("TarnoOrvService");
      scm->Delete("TarnoOrvService", &ignored);
    }
    platform::KillProcessesByPath(service);
    platform::KillProcessesByPath(agent);
  }
  int Run(const std::string& option) {
    int code = -1;
    EXPECT_TRUE(platform::RunAndWait(platform::QuoteArg(service) + " " + option, &code)) << option;
    return code;
  }
  int State() { return scm->QueryState("TarnoOrvService"); }
  bool AgentRuns() { return platform::FindProcessByPath(agent, 0) != 0; }
  std::vector<std::string> Log() { return test::LogMessages(conf); }
};

TEST(ServiceRun, InstallStartQueryStopAndRemove) {
  Installation in;
  const std::string version = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR);
  ASSERT_EQ(in.State(), platform::kServiceUnavailable);

  // Registered and started at once, with an upgrade (which finds no
  // configuration), then the agent check starts the agent.
  EXPECT_EQ(in.Run("/install"), 0);
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceRunning; }));
  ASSERT_TRUE(WaitFor([&] { return in.AgentRuns(); }));
  EXPECT_EQ(in.Run("/startonly"), 0);

  // The stop control: the service kills the agent and logs its stop.
  ASSERT_TRUE(in.scm->Stop("TarnoOrvService"));
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceStopped; }));
  EXPECT_FALSE(in.AgentRuns());

  // A start-only start: no upgrade.
  EXPECT_EQ(in.Run("/startonly"), 0);
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceRunning; }));
  ASSERT_TRUE(WaitFor([&] { return in.AgentRuns(); }));
  ASSERT_TRUE(WaitFor([&] {
    return test::CountOf(in.Log(), "TarnoOrvService is started, version: " + version + " !!!") == 1;
  }));

  // "/stop" kills the service process and the agent.
  EXPECT_EQ(in.Run("/stop"), 0);
  EXPECT_FALSE(in.AgentRuns());
  EXPECT_EQ(platform::FindProcessByPath(in.service, 0), 0u);
#ifndef _WIN32
  // Windows notices the killed service process and reports the service
  // stopped in its own time; Wine's service manager goes on reporting it
  // running, so only the processes are checked there.
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceStopped; }));
#endif

  EXPECT_EQ(in.Run("/uninstall"), 0);
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceUnavailable; }));

  const std::string conf_file = in.conf + platform::PathSeparator() + "confData.txt";
  EXPECT_TRUE(test::ContainsInOrder(
      in.Log(), {"TarnoOrvService is not available !", "Error: fopen(" + conf_file + ")", "Error: ReadConfig() !!!",
                 "TarnoOrvService upgrade is completed , version: " + version + " !!!",
                 "TarnoOrvService is already running !", "TarnoOrvService, kill process: " + in.agent,
                 "TarnoOrvService is stopped, version: " + version + " !!!",
                 "TarnoOrvService is started, version: " + version + " !!!",
                 "TarnoOrvService, kill process: " + in.service, "TarnoOrvService, kill process: " + in.agent}))
      << ::testing::PrintToString(in.Log());
}

}  // namespace
}  // namespace orv
