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
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "platform/procfs.h"
#include "platform/process.h"
#include "platform/processes.h"
#include "platform/service_control.h"
#include "platform/sibling_program.h"
#include "central/central.h"

namespace orv {
namespace {

// Service processes under Wine start slowly: a minute's bound.
bool WaitFor(const std::function<bool()>& pred) { return test::WaitFor(pred, 60000, 50); }

// Copies of the service program and of a stand-in agent in a folder of
// their own; whatever happens, nothing of them outlives the test.
struct Installation {
  test::TempDir dir;
  std::string service = dir.File(kServiceProgram);
  std::string agent = dir.File(kAgentProgram);
  std::string conf = LogFolder(dir.path());
  std::unique_ptr<platform::ServiceControl> scm;

  // service_program: the build's program to install as the service.
  explicit Installation(const std::string& service_program = "ORVService") {
#ifdef _WIN32
    _putenv_s("ORV_NO_MESSAGE_BOX", "1");
#else
    setenv("ORV_NO_MESSAGE_BOX", "1", 1);
#endif
    namespace fs = std::filesystem;
    fs::copy_file(test::SiblingProgram(service_program), service);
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

// The central side of an upgrade: confData.txt names it, it lists a newer
// agent (version "7") in "/orv/win64" of its download server, and the test
// puts the file there. Under Wine a program that is no service stays up
// for the whole test: Wine's service manager shuts down with the last one.
struct UpgradeSite {
  central::Central central;
  std::string port;
  test::TempDir scratch;
#ifdef _WIN32
  struct Keeper {
    std::string path;
    ~Keeper() {
      if (!path.empty()) platform::KillProcessesByPath(path);
    }
  } keeper;
#endif

  void Start(Installation& in) {
#ifdef _WIN32
    keeper.path = in.dir.File("keepalive.exe");
    std::filesystem::copy_file(test::SiblingProgram("orv_sleeper_child"), keeper.path);
    ASSERT_EQ(platform::StartProcess(platform::QuoteArg(keeper.path) + " 600"), 1);
#endif
    ASSERT_TRUE(central.Start());
    port = std::to_string(central.Port());
    scratch.Write("confData.txt", "17|cust|127.0.0.1|" + port + "\n");
    ASSERT_TRUE(platform::CopyFileReplace(scratch.File("confData.txt"),
                                          in.conf + platform::PathSeparator() + "confData.txt"));
    central::Table server{{"download_host", "download_port", "download_root"}, {}};
    server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", port}, {"download_root", "/orv"}});
    central.PutTable("orv_download_server", server);
    central::Table os{{"ver_oscode", "download_dir"}, {}};
    os.AddRow({{"ver_oscode", "900000"}, {"download_dir", "win64"}});
    central.PutTable("orv_oscode_list", os);
    central::Table list{{"name", "run_level", "updated", "os_flag"}, {}};
    list.AddRow({{"name", kAgentProgram}, {"run_level", "1"}, {"updated", "7"}, {"os_flag", "900000"}});
    central.PutTable("orv_agent_list", list);
  }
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

// The whole life of an installation against the central side: the service
// installs an upgraded agent, keeps it running when it is killed, stops,
// and a stop during a slow download leaves nothing staged behind. The
// service program is a test build whose agent check runs every 300 ms.
TEST(ServiceRun, UpgradeKeepTheAgentRunningAndStopDuringADownload) {
  Installation in("orv_service_quick");
  UpgradeSite site;
  ASSERT_NO_FATAL_FAILURE(site.Start(in));
  central::Central& central = site.central;
  std::string program;
  ASSERT_TRUE(platform::ReadFilePrefix(test::SiblingProgram("orv_sleeper_child"), 64u << 20, &program));
  const std::string remote = std::string("/orv/win64/") + kAgentProgram;
  central.PutFile(remote, program);
  // The installed agent has no version yet: any listed version is newer.
  // (Its permission bits, those of a program, stay through the upgrade.)
  ASSERT_TRUE(platform::CopyFileReplace(site.scratch.Write("placeholder", "no program yet"), in.agent));
  auto agent_is = [&](const std::string& bytes) {
    std::string now;
    return platform::ReadFilePrefix(in.agent, 64u << 20, &now) && now == bytes;
  };

  // Installed and started: the upgrade replaces the agent, which then runs.
  EXPECT_EQ(in.Run("/install"), 0);
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceRunning; })) << ::testing::PrintToString(in.Log());
  ASSERT_TRUE(WaitFor([&] { return in.AgentRuns(); })) << ::testing::PrintToString(in.Log());
  EXPECT_TRUE(agent_is(program));

  // A killed agent is started again by the agent check.
  const std::uint32_t first = platform::FindProcessByPath(in.agent, 0);
  platform::KillProcessesByPath(in.agent);
  ASSERT_TRUE(WaitFor([&] {
    std::uint32_t pid = platform::FindProcessByPath(in.agent, 0);
    return pid != 0 && pid != first;
  }));

  ASSERT_TRUE(in.scm->Stop("TarnoOrvService"));
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceStopped; }));
  EXPECT_FALSE(in.AgentRuns());

  // A start whose download crawls, stopped while the bytes arrive: the
  // service stops well within its bound and leaves nothing staged.
  central::Reply slow{std::vector<std::string>{"AAAA 9000\n", std::string(9000, 'x')}};
  slow.mode = central::Mode::kTrickle;
  slow.gap_ms = 50;
  central.SetScript("U000", slow);
  central::Table list{{"name", "run_level", "updated", "os_flag"}, {}};
  list.AddRow({{"name", kAgentProgram}, {"run_level", "1"}, {"updated", "8"}, {"os_flag", "900000"}});
  central.PutTable("orv_agent_list", list);
  ASSERT_TRUE(in.scm->Start("TarnoOrvService", {}));
  const std::string part = in.agent + ".part";
  ASSERT_TRUE(WaitFor([&] { return platform::FileExists(part); })) << ::testing::PrintToString(in.Log());
  const auto stop_sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(in.scm->Stop("TarnoOrvService")) << "a stop is accepted while the service starts";
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceStopped; }));
  EXPECT_LT(std::chrono::steady_clock::now() - stop_sent, std::chrono::seconds(15));
  EXPECT_FALSE(platform::FileExists(part));
  EXPECT_FALSE(platform::FileExists(in.agent + ".tmp"));
  EXPECT_TRUE(agent_is(program));
  EXPECT_FALSE(in.AgentRuns());

  EXPECT_EQ(in.Run("/uninstall"), 0);
  ASSERT_TRUE(WaitFor([&] { return in.State() == platform::kServiceUnavailable; }));
  const std::string version = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR);
  EXPECT_TRUE(test::ContainsInOrder(
      in.Log(), {"  - success to move : '" + in.agent + ".tmp' -> '" + in.agent + "'",
                 "TarnoOrvService upgrade is completed , version: " + version + " !!!",
                 "TarnoOrvService is stopped, version: " + version + " !!!",
                 "  - start download : 9000 bytes",
                 "  - fail to download : '" + remote + "' -> '" + in.agent + ".tmp'",
                 "TarnoOrvService is stopped, version: " + version + " !!!"}))
      << ::testing::PrintToString(in.Log());
}

// A download server behind a proxy that answers with an error page of the
// announced size: the agent's program stays as it was, byte for byte, no
// ".tmp" is left, the run counts as failed, and the agent runs at once.
TEST(ServiceRun, AnUpgradeThatIsNoProgramKeepsTheAgent) {
  Installation in("orv_service_quick");
  UpgradeSite site;
  ASSERT_NO_FATAL_FAILURE(site.Start(in));
  central::Central& central = site.central;
  std::string page =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
      "<p>The proxy server received an invalid response from an upstream server.</p></body></html>\n";
  ASSERT_EQ(page.size(), 167u);
  const std::string remote = std::string("/orv/win64/") + kAgentProgram;
  central.PutFile(remote, page);
  std::string before;
  ASSERT_TRUE(platform::ReadFilePrefix(in.agent, 64u << 20, &before));

  const std::string version = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR);
  const std::string completed = "TarnoOrvService upgrade is completed , version: " + version + " !!!";
  EXPECT_EQ(in.Run("/install"), 0);
  ASSERT_TRUE(WaitFor([&] { return test::CountOf(in.Log(), completed) == 1; })) << ::testing::PrintToString(in.Log());
  ASSERT_TRUE(WaitFor([&] { return in.AgentRuns(); })) << ::testing::PrintToString(in.Log());
  std::string now;
  ASSERT_TRUE(platform::ReadFilePrefix(in.agent, 64u << 20, &now));
  EXPECT_TRUE(now == before);
  EXPECT_FALSE(platform::FileExists(in.agent + ".tmp"));
  EXPECT_FALSE(platform::FileExists(in.agent + ".part"));
  EXPECT_TRUE(test::ContainsInOrder(
      in.Log(), {"[1] " + in.agent + ", ver = " + version + " : need upgrade", "  - start download : 167 bytes",
                 "  - success to download : '" + remote + "' -> '" + in.agent + ".tmp'",
                 "  - not a program : '" + in.agent + ".tmp'",
                 "  - fail to move : '" + in.agent + ".tmp' -> '" + in.agent + "'", "Upgrade is fail (thread) !",
                 completed}))
      << ::testing::PrintToString(in.Log());
  EXPECT_EQ(test::CountOf(in.Log(), "  - success to move : '" + in.agent + ".tmp' -> '" + in.agent + "'"), 0);
}

#ifndef _WIN32
// The Linux stand-in: a service whose process ended before it could record
// itself reads as stopped, and starts again.
TEST(ServiceRun, AServiceWhoseProcessEndedReadsAsStopped) {
  test::TempDir dir;
  const std::string conf = dir.File("conf");
  platform::MakeDirectory(conf);
  auto scm = platform::MakeServiceControl(conf);
  std::string error;
  ASSERT_TRUE(scm->Create("OrvQuickExit", "OrvQuickExit", test::SiblingProgram("exit_with"), &error)) << error;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(scm->Start("OrvQuickExit", {})) << round;
    EXPECT_TRUE(WaitFor([&] { return scm->QueryState("OrvQuickExit") == platform::kServiceStopped; })) << round;
  }
  EXPECT_TRUE(scm->Delete("OrvQuickExit", &error));
}

// A recorded process id counts as the service only while it names the same
// process: an id reused by another process of the same program reads as
// stopped.
TEST(ServiceRun, ARecordedIdCountsOnlyForTheProcessThatWasRecorded) {
  test::TempDir dir;
  const std::string conf = dir.File("conf");
  platform::MakeDirectory(conf);
  const long self = static_cast<long>(platform::CurrentProcessId());
  platform::ProcessTimes mine;
  ASSERT_TRUE(platform::ReadProcTimes("/proc", static_cast<std::uint32_t>(self), 100, &mine));
  const struct {
    const char* what;
    std::uint64_t start;
    int state;
  } cases[] = {
      {"the process recorded", mine.start, platform::kServiceRunning},
      {"another process under the recorded id", mine.start + 1, platform::kServiceStopped},
      {"a record without a start: the program path decides", 0, platform::kServiceRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("conf/OrvSelf.svc", "binary=" + platform::ProgramPath() + "\nstate=" +
                                      std::to_string(platform::kServiceRunning) + "\npid=" + std::to_string(self) +
                                      "\nstart=" + std::to_string(c.start) + "\nargs=\n");
    EXPECT_EQ(platform::MakeServiceControl(conf)->QueryState("OrvSelf"), c.state);
  }
}

// The stand-in's record is replaced whole: a write that fails at any step
// (the new file's open, its write, its flush, its rename) leaves the old
// record as it was, or no record where there was none, and nothing beside.
TEST(ServiceRun, AFailedRecordWriteLeavesTheOldRecord) {
  test::TempDir dir;
  const std::string conf = dir.File("conf");
  platform::MakeDirectory(conf);
  const std::string record = conf + "/OrvRec.svc";
  const std::string binary = test::SiblingProgram("exit_with");
  auto content = [&] {
    std::string text;
    platform::ReadFilePrefix(record, 1 << 20, &text);
    return text;
  };
  const struct {
    const char* name;
    platform::RecordStep step;
  } steps[] = {{"open", platform::RecordStep::kOpenTemp},
               {"write", platform::RecordStep::kWrite},
               {"flush", platform::RecordStep::kFlush},
               {"rename", platform::RecordStep::kRename}};
  for (const auto& c : steps) {
    SCOPED_TRACE(c.name);
    bool armed = true;
    auto scm = platform::MakeServiceControl(conf, [&](platform::RecordStep s) { return armed && s == c.step; });
    std::string error;
    // No record before: none after, and the service can be registered.
    EXPECT_FALSE(scm->Create("OrvRec", "OrvRec", binary, &error));
    EXPECT_FALSE(platform::FileExists(record));
    EXPECT_EQ(scm->QueryState("OrvRec"), platform::kServiceUnavailable);
    armed = false;
    ASSERT_TRUE(scm->Create("OrvRec", "OrvRec", binary, &error)) << error;
    const std::string old = content();
    // A start whose record cannot be written: the old record, stopped.
    armed = true;
    EXPECT_FALSE(scm->Start("OrvRec", {"startonly"}));
    EXPECT_EQ(content(), old);
    EXPECT_EQ(scm->QueryState("OrvRec"), platform::kServiceStopped);
    armed = false;
    ASSERT_TRUE(scm->Start("OrvRec", {"startonly"}));
    EXPECT_NE(content(), old);
    EXPECT_NE(content().find("\nargs=startonly\n"), std::string::npos) << content();
    EXPECT_TRUE(WaitFor([&] { return scm->QueryState("OrvRec") == platform::kServiceStopped; }));
    EXPECT_FALSE(platform::FileExists(record + ".new"));
    ASSERT_TRUE(scm->Delete("OrvRec", &error)) << error;
  }
}

// A record that cannot be read (empty, cut, or without its binary, as an
// interrupted in-place write left it) is no service: it reads as not
// available, does not start, cannot be registered over (the error says why,
// not that the service exists), and is removed by the removal.
TEST(ServiceRun, AnUnreadableRecordIsReportedAsSuch) {
  test::TempDir dir;
  const std::string conf = dir.File("conf");
  platform::MakeDirectory(conf);
  auto scm = platform::MakeServiceControl(conf);
  const std::string binary = test::SiblingProgram("exit_with");
  const std::string whole = "binary=" + binary + "\nstate=1\npid=0\nstart=0\nargs=\n";
  std::string no_state = whole;
  no_state.replace(no_state.find("state=1"), 7, "state=8");
  for (const std::string& bytes : {std::string(), whole.substr(0, whole.size() / 2), std::string("state=1\n"),
                                   whole + "state=4\n", no_state}) {
    SCOPED_TRACE(bytes);
    dir.Write("conf/OrvRec.svc", bytes);
    EXPECT_EQ(scm->QueryState("OrvRec"), platform::kServiceUnavailable);
    EXPECT_FALSE(scm->Start("OrvRec", {}));
    std::string error;
    EXPECT_FALSE(scm->Create("OrvRec", "OrvRec", binary, &error));
    EXPECT_EQ(error, "The file or directory is corrupted and unreadable.");
    EXPECT_EQ(dir.Read("conf/OrvRec.svc"), bytes);
    EXPECT_TRUE(scm->Delete("OrvRec", &error)) << error;
    EXPECT_FALSE(platform::FileExists(dir.File("conf/OrvRec.svc")));
  }
  // The whole record reads.
  dir.Write("conf/OrvRec.svc", whole);
  EXPECT_EQ(scm->QueryState("OrvRec"), platform::kServiceStopped);
}
#endif

}  // namespace
}  // namespace orv
