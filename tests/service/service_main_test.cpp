#include "service/service_main_object.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "central/central.h"
#include "common/line.h"
#include "common/program_names.h"
#include "fakes/full_listener.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "platform/process.h"

namespace orv::service {
namespace {

// A service manager that records what is asked of it.
class FakeScm : public platform::ServiceControl {
 public:
  int QueryState(const std::string& name) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("query:" + name);
    if (!states.empty()) {
      state = states.front();
      states.pop_front();
    }
    return state;
  }
  bool Start(const std::string&, const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("start:" + (args.empty() ? std::string() : args[0]) + (args.size() > 1 ? "+" : ""));
    return start_ok;
  }
  bool Stop(const std::string&) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("stop");
    return stop_ok;
  }
  bool Create(const std::string& name, const std::string& display, const std::string& path,
              std::string* error) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("create:" + name + "|" + display + "|" + path);
    if (!create_ok) *error = "The specified service already exists.";
    return create_ok;
  }
  bool Delete(const std::string& name, std::string* error) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("delete:" + name);
    if (!delete_ok) *error = "The specified service does not exist as an installed service.";
    return delete_ok;
  }
  // Calls other than state queries.
  std::vector<std::string> Actions() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("query:", 0) != 0) out.push_back(c);
    return out;
  }

  std::mutex mu;
  int state = platform::kServiceStopped;
  std::deque<int> states;  // answers of the next queries, then `state`
  bool start_ok = true, stop_ok = true, create_ok = true, delete_ok = true;
  std::vector<std::string> calls;
};

// A host whose processes the test sets.
class FakeProcesses : public ServiceProcesses {
 public:
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    std::lock_guard<std::mutex> l(mu);
    out->clear();
    if (!snapshot_ok) return false;
    for (const auto& [pid, path] : procs) out->push_back({pid, path.substr(path.find_last_of("/\\") + 1)});
    return true;
  }
  std::string ExePath(std::uint32_t pid, const std::string&) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = procs.find(pid);
    return it == procs.end() || unreadable.count(pid) ? std::string() : it->second;
  }
  bool Kill(std::uint32_t pid) override {
    std::lock_guard<std::mutex> l(mu);
    killed.push_back(pid);
    return procs.erase(pid) == 1;
  }
  bool Start(const std::string& command_line) override {
    std::lock_guard<std::mutex> l(mu);
    started.push_back(command_line);
    if (start_runs) procs[next_pid++] = start_path;
    return start_ok;
  }
  std::uint32_t SelfId() override { return self; }
  // A folder given by a short name reads as its long name; asked for names
  // with '~' only, as the host is, a path without one is not looked at.
  std::string LongPath(const std::string& path, platform::ShortNames names) override {
    std::lock_guard<std::mutex> l(mu);
    if (names == platform::ShortNames::kWithTilde && path.find('~') == std::string::npos) return path;
    for (const auto& [short_name, long_name] : long_names) {
      if (path == short_name || path.rfind(short_name + platform::PathSeparator(), 0) == 0)
        return long_name + path.substr(short_name.size());
    }
    return path;
  }
  // Case is ignored, for ASCII letters and for the one letter outside ASCII
  // the tests use ("\xc3\x9c" and "\xc3\xbc" in UTF-8).
  bool SamePath(const std::string& a, const std::string& b) override {
    auto fold = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (std::size_t at = 0; (at = s.find("\xc3\x9c", at)) != std::string::npos; at += 2) s[at + 1] = '\xbc';
      return s;
    };
    return fold(a) == fold(b);
  }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> l(mu);
    return started;
  }
  void Remove(std::uint32_t pid) {
    std::lock_guard<std::mutex> l(mu);
    procs.erase(pid);
  }

  std::mutex mu;
  std::map<std::uint32_t, std::string> procs;
  std::map<std::uint32_t, bool> unreadable;
  std::map<std::string, std::string> long_names;  // short folder -> long folder
  std::uint32_t self = 100, next_pid = 1000;
  bool snapshot_ok = true, start_ok = true, start_runs = true;
  std::string start_path;
  std::vector<std::uint32_t> killed;
  std::vector<std::string> started;
};

std::mutex g_shown_mu;
std::vector<std::string> g_shown;
void Capture(const std::string& text, const std::string& caption) {
  std::lock_guard<std::mutex> l(g_shown_mu);
  g_shown.push_back(caption + ": " + text);
}
std::vector<std::string> TakeShown() {
  std::lock_guard<std::mutex> l(g_shown_mu);
  std::vector<std::string> out;
  out.swap(g_shown);
  return out;
}

struct ServiceFixture {
  test::TempDir dir;
  FakeScm scm;
  FakeProcesses procs;
  platform::Sleeper sleeper;
  std::unique_ptr<TServiceMain> service;
  std::string other_agent;

  // The service is started as dir/ORVService.exe. control: the service
  // manager to use in place of the recording one. image_folder: when set,
  // the host reads this process's program file in that folder of dir.
  // long_names: folders of dir that are short names of other folders of dir.
  explicit ServiceFixture(Timing timing = Timing{}, platform::ServiceControl* control = nullptr,
                          const char* image_folder = nullptr,
                          const std::map<std::string, std::string>& long_names = {}) {
    platform::MakeDirectory(dir.File("conf"));
    if (image_folder) procs.procs[procs.self] = platform::JoinPath(Folder(image_folder), kServiceProgram);
    for (const auto& [short_name, long_name] : long_names) procs.long_names[Folder(short_name)] = Folder(long_name);
    ServiceEnv env;
    env.scm = control ? control : &scm;
    env.processes = &procs;
    env.sleeper = &sleeper;
    env.timing = timing;
    env.timing.restart_wait_step_ms = 1;
    env.show = Capture;
    service = std::make_unique<TServiceMain>(dir.File(kServiceProgram), env);
    procs.start_path = service->AgentPath;
    other_agent = dir.File("other") + platform::PathSeparator() + kAgentProgram;
    TakeShown();
  }
  // This process, a second service process, an agent, an agent of another
  // folder and a process whose path cannot be read.
  void Host() {
    procs.procs = {{100, service->ServicePath}, {200, service->ServicePath}, {300, service->AgentPath},
                   {400, other_agent}, {500, service->AgentPath}};
    procs.unreadable[500] = true;
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.File("conf")); }
  // A folder of dir by its name's bytes as they are (no conversion of
  // letters outside ASCII).
  std::string Folder(const std::string& name) const { return platform::JoinPath(dir.path(), name); }
  std::string Kill(const std::string& path) { return "TarnoOrvService, kill process: " + path; }
};

TEST(ServiceCommand, OptionTable) {
  struct Case {
    std::string option;
    int state;
    bool ok;  // start and stop accepted
    std::vector<std::string> actions;
    std::string message;  // logged ("" nothing)
  } cases[] = {
    {"/start", 1, true, {"start:"}, ""},
    {"/START", 1, true, {"start:"}, ""},
    {"/start", 4, true, {}, "TarnoOrvService is already running !"},
    {"/start", -1, true, {}, "TarnoOrvService is not available !"},
    {"/start", 1, false, {"start:"}, "TarnoOrvService can't be started !"},
    {"/startonly", 1, true, {"start:startonly"}, ""},
    {"/startonly", 4, true, {}, "TarnoOrvService is already running !"},
    {"/stop", 4, true, {"stop"}, ""},
    {"/stop", 1, true, {}, "TarnoOrvService is already stopped !"},
    {"/stop", -1, true, {}, "TarnoOrvService is not available !"},
    {"/stop", 4, false, {"stop"}, "TarnoOrvService can't be stopped or already stopped !"},
    {"-stop", 4, true, {}, ""},
    {"/bogus", 4, true, {}, ""},
  };
  for (const Case& c : cases) {
    ServiceFixture f;
    f.Host();
    f.scm.state = c.state;
    f.scm.start_ok = f.scm.stop_ok = c.ok;
    EXPECT_TRUE(f.service->ProcessCommand(c.option)) << c.option;
    EXPECT_TRUE(f.service->FromCommandLine);
    EXPECT_EQ(f.scm.Actions(), c.actions) << c.option << " " << c.state;
    std::vector<std::string> log = f.Log();
    const bool stops = c.option == "/stop";
    std::vector<std::string> want;
    if (stops) want = {f.Kill(f.service->ServicePath), f.Kill(f.service->AgentPath)};
    if (!c.message.empty()) want.push_back(c.message);
    EXPECT_EQ(log, want) << c.option << " " << c.state;
    // "/stop" kills the other service process and the agent of this folder
    // only: never itself, another folder's agent or an unreadable process.
    const std::vector<std::uint32_t> want_killed = stops ? std::vector<std::uint32_t>{200, 300} : std::vector<std::uint32_t>{};
    EXPECT_EQ(f.procs.killed, want_killed) << c.option;
    EXPECT_TRUE(TakeShown().empty());
  }
}

TEST(ServiceCommand, StatusAndHelpAreShownNotLogged) {
  const std::pair<int, const char*> states[] = {
    {1, "TarnoOrvService is not running !"},       {2, "TarnoOrvService is starting !"},
    {3, "TarnoOrvService is stopping !"},          {4, "TarnoOrvService is running !"},
    {5, "TarnoOrvService continue is pending !"},  {6, "TarnoOrvService pause is pending !"},
    {7, "TarnoOrvService is paused !"},            {-1, "TarnoOrvService is not available !"},
    {9, "TarnoOrvService is not available !"},
  };
  for (const auto& [state, text] : states) {
    ServiceFixture f;
    f.scm.state = state;
    EXPECT_TRUE(f.service->ProcessCommand("/Status"));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{std::string("Infomation: ") + text});
    EXPECT_TRUE(f.Log().empty());
  }
  for (const char* option : {"/help", "/?"}) {
    ServiceFixture f;
    EXPECT_TRUE(f.service->ProcessCommand(option));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"Infomation: Usage:  TarnoOrvService  [/install, /uninstall, "
                                                    "/start, /stop, /restart, /status, /startonly]"});
    EXPECT_TRUE(f.Log().empty());
  }
}

// The Windows service manager as a caller without elevation meets it: an
// open that asks for more than the granted rights is refused ("Access is
// denied."), whatever the caller then does with the handle.
class ScriptedServiceManager final : public platform::ServiceManagerCalls {
 public:
  static constexpr Handle kManager = 1, kService = 2;

  Handle OpenManager(std::uint32_t access) override {
    opens.push_back(Format("manager %#x", access));
    return Grant(access, manager_rights, kManager);
  }
  Handle OpenServiceHandle(Handle manager, const std::string& name, std::uint32_t access) override {
    opens.push_back(Format("service %#x", access));
    if (manager != kManager || name != kServiceName) return 0;
    return Grant(access, service_rights, kService);
  }
  Handle CreateServiceHandle(Handle manager, const std::string& name, const std::string&, const std::string&,
                             std::uint32_t access) override {
    opens.push_back(Format("create %#x", access));
    calls.push_back("create:" + name);
    return manager == kManager ? kService + 1 : 0;
  }
  bool QueryState(Handle service, int* out) override {
    *out = state;
    return service == kService;
  }
  bool StartWithArgs(Handle service, const std::vector<std::string>&) override {
    calls.push_back("start");
    return service == kService;
  }
  bool SendStop(Handle service) override {
    calls.push_back("stop");
    return service == kService;
  }
  bool Remove(Handle service) override {
    calls.push_back("delete");
    return service == kService;
  }
  void Close(Handle) override { ++closed; }
  std::string LastErrorText() override { return "Access is denied."; }

  std::uint32_t manager_rights = platform::service_rights::kManagerConnect;
  std::uint32_t service_rights = platform::service_rights::kQueryStatus | platform::service_rights::kStart |
                                 platform::service_rights::kStop;
  int state = platform::kServiceRunning;
  std::vector<std::string> opens, calls;
  int granted = 0, closed = 0;

 private:
  Handle Grant(std::uint32_t access, std::uint32_t rights, Handle h) {
    if ((access & ~rights) != 0) return 0;
    ++granted;
    return h;
  }
};

TEST(ServiceCommand, ControlAsksOnlyForTheRightsItUses) {
  // Without elevation full access is refused; "/status" must still read
  // the true state, and "/start" and "/stop" (the agent's stop request runs
  // "/stop") must still reach the service.
  struct Case {
    const char* option;
    int state;
    std::vector<std::string> opens;  // after the state query's
    std::vector<std::string> calls;
    std::vector<std::string> shown;
  } cases[] = {
    {"/status", platform::kServiceRunning, {}, {}, {"Infomation: TarnoOrvService is running !"}},
    {"/status", platform::kServiceStopped, {}, {}, {"Infomation: TarnoOrvService is not running !"}},
    {"/start", platform::kServiceStopped, {"manager 0x1", "service 0x10"}, {"start"}, {}},
    {"/stop", platform::kServiceRunning, {"manager 0x1", "service 0x20"}, {"stop"}, {}},
  };
  for (const Case& c : cases) {
    auto manager = std::make_shared<ScriptedServiceManager>();
    manager->state = c.state;
    std::unique_ptr<platform::ServiceControl> control = platform::MakeServiceControlOver(manager);
    ServiceFixture f(Timing{}, control.get());
    EXPECT_TRUE(f.service->ProcessCommand(c.option)) << c.option;
    std::vector<std::string> opens = {"manager 0x1", "service 0x4"};
    opens.insert(opens.end(), c.opens.begin(), c.opens.end());
    EXPECT_EQ(manager->opens, opens) << c.option;
    EXPECT_EQ(manager->calls, c.calls) << c.option;
    EXPECT_EQ(TakeShown(), c.shown) << c.option;
    // Nothing went wrong, so nothing is logged but "/stop"'s kill lines.
    for (const std::string& line : f.Log()) EXPECT_EQ(line.find("TarnoOrvService is"), std::string::npos) << line;
    EXPECT_EQ(manager->closed, manager->granted) << c.option;
  }
  // Removal asks to delete, registration to create; refused, the error
  // text comes back.
  auto manager = std::make_shared<ScriptedServiceManager>();
  std::unique_ptr<platform::ServiceControl> control = platform::MakeServiceControlOver(manager);
  std::string error;
  EXPECT_FALSE(control->Delete(kServiceName, &error));
  EXPECT_EQ(error, "Access is denied.");
  manager->service_rights = platform::service_rights::kDelete;
  EXPECT_TRUE(control->Delete(kServiceName, &error));
  EXPECT_FALSE(control->Create(kServiceName, kServiceName, "C:\\orv\\ORVService.exe", &error));
  manager->manager_rights |= platform::service_rights::kManagerCreateService;
  EXPECT_TRUE(control->Create(kServiceName, kServiceName, "C:\\orv\\ORVService.exe", &error));
  EXPECT_EQ(manager->opens, (std::vector<std::string>{"manager 0x1", "service 0x10000", "manager 0x1",
                                                      "service 0x10000", "manager 0x3", "manager 0x3", "create 0x4"}));
  EXPECT_EQ(manager->calls, (std::vector<std::string>{"delete", "create:TarnoOrvService"}));
  EXPECT_EQ(manager->closed, manager->granted + 1);  // the new service's handle too
}

TEST(ServiceCommand, RestartWaitsForTheStopThenStartsWithUpgrade) {
  struct Case {
    const char* name;
    std::deque<int> states;
    bool start_ok;
    std::vector<std::string> actions;
    std::string message;
    int queries;
  } cases[] = {
    {"running", {4, 3, 1}, true, {"stop", "start:"}, "", 3},
    // Already stopped: still one wait before the state is read again.
    {"stopped", {1, 1}, true, {"start:"}, "", 2},
    {"never stops", {4}, true, {"stop"}, "TarnoOrvService can't be stopped !", 11},
    {"start refused", {4, 1}, false, {"stop", "start:"}, "TarnoOrvService can't be started !", 2},
    {"not registered", {-1}, true, {}, "TarnoOrvService is not available !", 1},
  };
  for (const Case& c : cases) {
    ServiceFixture f;
    f.scm.states = c.states;
    f.scm.state = c.states.back();
    f.scm.start_ok = c.start_ok;
    // A "/startonly" earlier in the process does not carry into the restart.
    EXPECT_TRUE(f.service->ProcessCommand("/restart")) << c.name;
    EXPECT_EQ(f.scm.Actions(), c.actions) << c.name;
    EXPECT_EQ(static_cast<int>(f.scm.calls.size() - c.actions.size()), c.queries) << c.name;
    std::vector<std::string> log = f.Log();
    EXPECT_EQ(log.empty() ? std::string() : log.back(), c.message) << c.name;
  }
}

TEST(ServiceCommand, ProgramEntryInstallUninstallAndArgumentCounts) {
  {
    ServiceFixture f;
    f.Host();
    f.scm.state = platform::kServiceRunning;
    EXPECT_EQ(ServiceProgramMain({"/install", "/silent"}, *f.service), 0);
    EXPECT_TRUE(f.scm.calls.empty());
    EXPECT_TRUE(f.procs.killed.empty());
  }
  {
    ServiceFixture f;
    f.Host();
    f.scm.state = platform::kServiceUnavailable;
    EXPECT_EQ(ServiceProgramMain({"/INSTALL"}, *f.service), 0);
    // The stop work first, then registration and a start with upgrade.
    EXPECT_EQ(f.procs.killed, (std::vector<std::uint32_t>{200, 300}));
    EXPECT_EQ(f.scm.Actions(), (std::vector<std::string>{
                                   "create:TarnoOrvService|TarnoOrvService|" + f.service->ExePath, "start:"}));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"TarnoOrvService: Service installed successfully"});
    ASSERT_FALSE(f.Log().empty());
    EXPECT_EQ(f.Log().back(), "TarnoOrvService is not available !");
  }
  {
    ServiceFixture f;
    f.scm.create_ok = false;
    EXPECT_EQ(ServiceProgramMain({"/install"}, *f.service), 0);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"TarnoOrvService: Service \"TarnoOrvService\" failed to install "
                                                    "with error: \"The specified service already exists.\""});
    EXPECT_EQ(f.scm.Actions().size(), 1u);
  }
  {
    ServiceFixture f;
    f.scm.state = platform::kServiceRunning;
    EXPECT_EQ(ServiceProgramMain({"/uninstall"}, *f.service), 0);
    EXPECT_EQ(f.scm.Actions(), (std::vector<std::string>{"stop", "stop", "delete:TarnoOrvService"}));
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"TarnoOrvService: Service uninstalled successfully"});
    f.scm.delete_ok = false;
    ServiceProgramMain({"/uninstall"}, *f.service);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"TarnoOrvService: Service \"TarnoOrvService\" failed to uninstall "
                                                    "with error: \"The specified service does not exist as an "
                                                    "installed service.\""});
  }
#ifndef _WIN32
  {
    // Not started by the service manager: the program ends.
    ServiceFixture f;
    EXPECT_EQ(ServiceProgramMain({}, *f.service), 0);
    EXPECT_TRUE(f.scm.calls.empty());
  }
  {
    // The stand-in's record that cannot be read (here empty): "/start"
    // finds no service, and "/install" says the record is unreadable, not
    // that the service exists.
    test::TempDir manager;
    platform::MakeDirectory(manager.File("conf"));
    manager.Write("conf/TarnoOrvService.svc", "");
    std::unique_ptr<platform::ServiceControl> control = platform::MakeServiceControl(manager.File("conf"));
    ServiceFixture f(Timing{}, control.get());
    EXPECT_EQ(ServiceProgramMain({"/start"}, *f.service), 0);
    EXPECT_EQ(f.Log(), std::vector<std::string>{"TarnoOrvService is not available !"});
    EXPECT_EQ(ServiceProgramMain({"/install"}, *f.service), 0);
    EXPECT_EQ(TakeShown(), std::vector<std::string>{"TarnoOrvService: Service \"TarnoOrvService\" failed to install "
                                                    "with error: \"The file or directory is corrupted and "
                                                    "unreadable.\""});
    EXPECT_EQ(manager.Read("conf/TarnoOrvService.svc"), "");
  }
#endif
}

TEST(AgentCheck, StartsTheAgentOnlyWhenNoneRunsFromItsFolder) {
  struct Case {
    const char* name;
    std::map<std::uint32_t, std::string> procs;
    bool snapshot_ok;
    bool starts;
  } cases[] = {
    {"none", {}, true, true},
    {"running", {{300, "AGENT"}}, true, false},
    {"another folder's agent", {{400, "OTHER"}}, true, true},
    {"unreadable agent", {{500, "AGENT"}}, true, true},
    {"no snapshot", {{300, "AGENT"}}, false, true},
  };
  for (const Case& c : cases) {
    ServiceFixture f;
    for (const auto& [pid, which] : c.procs)
      f.procs.procs[pid] = std::string(which) == "AGENT" ? f.service->AgentPath : f.other_agent;
    f.procs.unreadable[500] = true;
    f.procs.snapshot_ok = c.snapshot_ok;
    f.procs.start_runs = false;
    f.service->TimerTimer();
    const std::vector<std::string> want =
        c.starts ? std::vector<std::string>{platform::QuoteArg(f.service->AgentPath)} : std::vector<std::string>{};
    EXPECT_EQ(f.procs.Started(), want) << c.name;
    EXPECT_TRUE(f.Log().empty()) << c.name;
  }
}

TEST(AgentCheck, TheIdlePseudoProcessIsNeverTakenForAProgram) {
  // Windows lists the idle pseudo-process under id 0; it cannot be opened,
  // and the module walk that stands in then walks the service itself, so
  // its path may read as the service's own, or as anything.
  struct Case {
    const char* name;
    const char* idle_reads_as;  // "SERVICE" or "AGENT"
  } cases[] = {{"the service's own modules", "SERVICE"}, {"the agent's path", "AGENT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f;
    f.Host();
    f.procs.procs[0] = std::string(c.idle_reads_as) == "SERVICE" ? f.service->ServicePath : f.service->AgentPath;
    f.procs.start_runs = false;
    // The agent check finds the real agent (300), not the idle entry before it.
    f.service->TimerTimer();
    EXPECT_TRUE(f.procs.Started().empty());
    // "/stop" kills the other service process and the agent, nothing else,
    // and logs one line for each.
    f.scm.state = platform::kServiceStopped;
    f.service->ProcessCommand("/stop");
    EXPECT_EQ(f.procs.killed, (std::vector<std::uint32_t>{200, 300}));
    EXPECT_EQ(f.Log(), (std::vector<std::string>{f.Kill(f.service->ServicePath), f.Kill(f.service->AgentPath),
                                                 "TarnoOrvService is already stopped !"}));
  }
}

TEST(AgentCheck, ProgramsAreFoundOnTheBasisTheirPathsAreReadOn) {
  // The service was started through an alias of its folder (a junction, a
  // substituted drive); the host reads every process's program path, the
  // service's own included, as the folder's final path.
  ServiceFixture f(Timing{}, nullptr, "final");
  const std::string final_agent = platform::JoinPath(f.dir.File("final"), kAgentProgram);
  const std::string final_service = platform::JoinPath(f.dir.File("final"), kServiceProgram);
  EXPECT_EQ(f.service->ExePath, f.dir.File(kServiceProgram)) << "the started path stays the program's path";
  {
    std::lock_guard<std::mutex> l(f.procs.mu);
    f.procs.procs[200] = final_service;
    f.procs.procs[300] = final_agent;
    f.procs.procs[400] = f.other_agent;
  }
  f.procs.start_runs = false;
  // The running agent is found: no second agent at each check.
  f.service->TimerTimer();
  f.service->TimerTimer();
  EXPECT_TRUE(f.procs.Started().empty());
  // "/stop" finds the other service process and the agent the same way.
  f.scm.state = platform::kServiceStopped;
  f.service->ProcessCommand("/stop");
  EXPECT_EQ(f.procs.killed, (std::vector<std::uint32_t>{200, 300}));
  // With the agent gone the check starts it from the folder, by the path
  // the next check finds it by.
  f.service->TimerTimer();
  EXPECT_EQ(f.procs.Started(), std::vector<std::string>{platform::QuoteArg(final_agent)});
}

TEST(AgentCheck, ProgramPathsAreComparedInLongFormAsTheSystemComparesFileNames) {
  // A service installed by a short (8.3) path runs, and starts its agent,
  // by that path; an agent started by hand runs by the long one. A letter
  // outside ASCII may differ in case between the two. A short name set by
  // hand, or made by another file server, need not hold '~'.
  const std::map<std::string, std::string> short_names = {
      {"PROGRA~1", "Program Files"}, {"PROGRA~2", "Program Files (x86)"}, {"PF", "Program Files"}};
  struct Case {
    const char* name;
    const char* service_folder;  // the folder this process's program path reads in
    const char* others_folder;   // the folder the other service process and the agent read in
    bool found;
  } cases[] = {
      {"the service by its short path, the agent by its long one", "PROGRA~1", "Program Files", true},
      {"the service by its long path, the agent by its short one", "Program Files", "PROGRA~1", true},
      {"a letter outside ASCII in the other case", "\xc3\x9c" "bung", "\xc3\xbc" "bung", true},
      {"the short name of another folder", "PROGRA~1", "PROGRA~2", false},
      {"the service by a short path without '~', the agent by its long one", "PF", "Program Files", true},
      {"the service and the agent by one short path without '~'", "PF", "PF", true},
      {"the service by a short path without '~', the agent by one with '~'", "PF", "PROGRA~1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceFixture f(Timing{}, nullptr, c.service_folder, short_names);
    // The paths the service starts and logs stay as the system reads its own.
    EXPECT_EQ(f.service->AgentPath, platform::JoinPath(f.Folder(c.service_folder), kAgentProgram));
    {
      std::lock_guard<std::mutex> l(f.procs.mu);
      f.procs.procs[200] = platform::JoinPath(f.Folder(c.others_folder), kServiceProgram);
      f.procs.procs[300] = platform::JoinPath(f.Folder(c.others_folder), kAgentProgram);
    }
    f.procs.start_runs = false;
    f.service->TimerTimer();
    EXPECT_EQ(f.procs.Started(), c.found ? std::vector<std::string>{}
                                         : std::vector<std::string>{platform::QuoteArg(f.service->AgentPath)});
    f.scm.state = platform::kServiceStopped;
    f.service->ProcessCommand("/stop");
    const std::vector<std::uint32_t> killed = c.found ? std::vector<std::uint32_t>{200, 300} : std::vector<std::uint32_t>{};
    EXPECT_EQ(f.procs.killed, killed);
    std::vector<std::string> log;
    if (c.found) log = {f.Kill(f.service->ServicePath), f.Kill(f.service->AgentPath)};
    log.push_back("TarnoOrvService is already stopped !");
    EXPECT_EQ(f.Log(), log);
  }
}

using test::WaitFor;

TEST(AgentCheck, StartOnlyRunChecksPeriodicallyAndTheStopKillsTheAgent) {
  Timing t;
  t.agent_check_ms = 5;
  ServiceFixture f(t);
  f.service->ServiceStart({"startonly"});
  EXPECT_TRUE(f.service->StartOnly);
  EXPECT_EQ(f.service->LastUpgrade(), nullptr);  // no upgrade
  EXPECT_TRUE(f.service->TimerEnabled());
  // The first check ran at once and started the agent.
  ASSERT_EQ(f.procs.Started().size(), 1u);
  EXPECT_EQ(f.Log(), std::vector<std::string>{"TarnoOrvService is started, version: 6553565535 !!!"});
  // The agent ends; a later tick starts it again.
  f.procs.Remove(1000);
  EXPECT_TRUE(WaitFor([&] { return f.procs.Started().size() >= 2; }));

  f.service->ServiceStop();
  EXPECT_FALSE(f.service->TimerEnabled());
  {
    std::lock_guard<std::mutex> l(f.procs.mu);
    EXPECT_TRUE(f.procs.procs.empty());  // the agent was killed
  }
  // No check starts an agent after the stop.
  const std::size_t started = f.procs.Started().size();
  f.service->TimerTimer();
  EXPECT_EQ(f.procs.Started().size(), started);
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"TarnoOrvService is started, version: 6553565535 !!!",
                                              f.Kill(f.service->AgentPath),
                                              "TarnoOrvService is stopped, version: 6553565535 !!!"}));
}

TEST(AgentCheck, UpgradeRunsUnlessTheArgumentIsExactlyStartonly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"STARTONLY"}, {"startonly", "x"}}) {
    ServiceFixture f;
    f.service->ServiceStart(args);
    EXPECT_FALSE(f.service->StartOnly);
    ASSERT_NE(f.service->LastUpgrade(), nullptr);
    EXPECT_EQ(f.Log(), (std::vector<std::string>{"Error: fopen(" + f.service->Util().ConfFile + ")",
                                                 "Error: ReadConfig() !!!",
                                                 "TarnoOrvService upgrade is completed , version: 6553565535 !!!"}));
    EXPECT_EQ(f.procs.Started().size(), 1u);
    // A stop from the command line's process does not log the stop line.
    f.service->FromCommandLine = true;
    f.service->ServiceStop();
    ASSERT_FALSE(f.Log().empty());
    EXPECT_EQ(f.Log().back(), f.Kill(f.service->AgentPath));
  }
}

TEST(AgentCheck, UpgradeTimeoutAndFailureAreLoggedAndTheAgentStartsAnyway) {
  {
    central::Central c;
    ASSERT_TRUE(c.Start());
    c.SetMode("L000", central::Mode::kSilent);
    Timing t;
    t.upgrade_wait_step_ms = 5;
    t.upgrade_wait_steps = 4;
    ServiceFixture f(t);
    f.dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(c.Port()) + "\n");
    std::string message;
    f.service->ServiceStart({});
    EXPECT_EQ(f.procs.Started().size(), 1u);
    EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"Upgrade is fail (timeout) !",
                                                "TarnoOrvService upgrade is completed , version: 6553565535 !!!"}));
    // The worker runs on until its peer goes away, then ends by itself.
    auto worker = f.service->LastUpgrade();
    EXPECT_FALSE(worker->Finished());
    c.Stop();
    EXPECT_TRUE(worker->WaitFinished(20000));
    f.service->ServiceStop();
  }
  {
    central::Central c;
    ASSERT_TRUE(c.Start());
    central::Table list{{"name", "run_level", "updated", "os_flag"}, {}};
    list.AddRow({{"name", "gone.exe"}, {"run_level", "1"}, {"updated", "9"}, {"os_flag", "900000"}});
    c.PutTable("orv_agent_list", list);
    central::Table server{{"download_host", "download_port", "download_root"}, {}};
    server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", std::to_string(c.Port())}, {"download_root", "r"}});
    c.PutTable("orv_download_server", server);
    ServiceFixture f;
    f.dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(c.Port()) + "\n");
    std::string message;
    EXPECT_FALSE(f.service->RunUpgrade(&message));
    EXPECT_EQ(message, "Upgrade is fail (thread) !");
  }
}

TEST(AgentCheck, AStopDuringTheUpgradeEndsItAtOnceAndStartsNoAgent) {
  central::Central c;
  ASSERT_TRUE(c.Start());
  central::Table server{{"download_host", "download_port", "download_root"}, {}};
  server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", std::to_string(c.Port())}, {"download_root", "r"}});
  c.PutTable("orv_download_server", server);
  central::Table list{{"name", "run_level", "updated", "os_flag"}, {}};
  list.AddRow({{"name", kAgentProgram}, {"run_level", "1"}, {"updated", "9"}, {"os_flag", "900000"}});
  c.PutTable("orv_agent_list", list);
  // A transfer that would outlast the start handler's whole wait.
  central::Reply slow{std::vector<std::string>{"AAAA 5000\n", std::string(5000, 'x')}};
  slow.mode = central::Mode::kTrickle;
  slow.gap_ms = 50;
  c.SetScript("U000", slow);
  ServiceFixture f;
  f.dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(c.Port()) + "\n");
  const std::string agent = f.service->AgentPath;
  f.dir.Write(kAgentProgram, "old agent");

  // The start handler runs on the service thread; the stop arrives on
  // another thread while the download is under way, as the service manager
  // delivers it.
  auto start = std::async(std::launch::async, [&] { f.service->ServiceStart({}); });
  ASSERT_TRUE(test::WaitFor([&] { return platform::FileExists(agent + ".part"); }));
  f.service->StopRequested();
  ASSERT_EQ(start.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  f.service->ServiceStop();

  EXPECT_TRUE(f.service->LastUpgrade()->Finished());
  EXPECT_FALSE(platform::FileExists(agent + ".part"));
  EXPECT_FALSE(platform::FileExists(agent + ".tmp"));
  EXPECT_EQ(f.dir.Read(kAgentProgram), "old agent");
  EXPECT_TRUE(f.procs.Started().empty());  // the agent the stop would kill is not started
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"  - start download : 5000 bytes", "Upgrade is fail (thread) !",
                "TarnoOrvService upgrade is completed , version: 6553565535 !!!",
                "TarnoOrvService is stopped, version: 6553565535 !!!"}))
      << ::testing::PrintToString(f.Log());
}

bool Logged(const std::vector<std::string>& log, const std::string& part) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(AgentCheck, AStopEndsTheUpgradeInEveryPhaseAndNoWorkerThreadIsLeft) {
  // Each phase waits on a peer that never answers (or a connect that is
  // never taken), with time-outs of a minute: only a stop seen within the
  // stop poll ends the start handler in time.
  test::FullListener dropping;
  ASSERT_TRUE(dropping.ok());
  enum Phase { kManagerConnect, kManagerAnswer, kSwitchAnswer, kInfoAnswer, kFileConnect, kFileHeader };
  const struct {
    Phase phase;
    const char* what;
  } phases[] = {
      {kManagerConnect, "connecting to the load balancer"}, {kManagerAnswer, "waiting for the manager's address"},
      {kSwitchAnswer, "waiting for the upgrade switch"},    {kInfoAnswer, "waiting for the download information"},
      {kFileConnect, "connecting to the file server"},      {kFileHeader, "waiting for the download's header"},
  };
  const int threads_before = platform::CurrentThreadCount();
  ASSERT_GT(threads_before, 0);
  for (const auto& p : phases) {
    SCOPED_TRACE(p.what);
    central::Central c;
    ASSERT_TRUE(c.Start());
    const bool file_dropped = p.phase == kFileConnect;
    central::Table server{{"download_host", "download_port", "download_root"}, {}};
    server.AddRow({{"download_host", "127.0.0.1"},
                   {"download_port", std::to_string(file_dropped ? dropping.Port() : c.Port())},
                   {"download_root", "r"}});
    c.PutTable("orv_download_server", server);
    central::Table list{{"name", "run_level", "updated", "os_flag"}, {}};
    list.AddRow({{"name", kAgentProgram}, {"run_level", "1"}, {"updated", "9"}, {"os_flag", "900000"}});
    c.PutTable("orv_agent_list", list);
    // Where the run is held, and the sign that it got there.
    std::function<bool()> reached;
    if (p.phase == kManagerAnswer) c.SetMode("L000", central::Mode::kSilent);
    if (p.phase == kSwitchAnswer) c.SetMode("D901", central::Mode::kSilent);
    if (p.phase == kInfoAnswer) {
      c.PushScript("D901", central::Reply{});  // the switch is answered
      c.SetMode("D901", central::Mode::kSilent);
    }
    if (p.phase == kFileHeader) c.SetMode("U000", central::Mode::kSilent);
    Timing t;
    t.stop_poll_ms = 20;
    t.connect_timeout_ms = 60000;
    t.recv_timeout_ms = 60000;
    t.upgrade_stop_grace_ms = 2000;
    ServiceFixture f(t);
    const int lb_port = p.phase == kManagerConnect ? dropping.Port() : c.Port();
    f.dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(lb_port) + "\n");
    f.dir.Write(kAgentProgram, "old agent");
    switch (p.phase) {
      case kManagerConnect: reached = [&] { return Logged(f.Log(), "Upgrade (conf.txt)"); }; break;
      case kManagerAnswer: reached = [&] { return !c.LinesWithCode("L000").empty(); }; break;
      case kSwitchAnswer: reached = [&] { return !c.LinesWithCode("D901").empty(); }; break;
      case kInfoAnswer: reached = [&] { return c.LinesWithCode("D901").size() >= 2; }; break;
      case kFileConnect: reached = [&] { return Logged(f.Log(), "need upgrade"); }; break;
      case kFileHeader: reached = [&] { return !c.LinesWithCode("U000").empty(); }; break;
    }

    auto start = std::async(std::launch::async, [&] { f.service->ServiceStart({}); });
    ASSERT_TRUE(test::WaitFor(reached));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into the wait
    const auto stopped_at = std::chrono::steady_clock::now();
    f.service->StopRequested();
    ASSERT_EQ(start.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    f.service->ServiceStop();
    // Far below a connect or receive time-out: the stop was seen in the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(20));
    auto worker = f.service->LastUpgrade();
    ASSERT_TRUE(worker);
    EXPECT_TRUE(worker->Finished());
    EXPECT_FALSE(worker->HasThread()) << "the stop joins the worker";
    EXPECT_TRUE(f.procs.Started().empty());
    EXPECT_EQ(f.dir.Read(kAgentProgram), "old agent");
  }
  // Every worker thread has ended (the central sides' threads too).
  int threads_after = -1;
  test::WaitFor([&] { return (threads_after = platform::CurrentThreadCount()) <= threads_before; });
  EXPECT_EQ(threads_after, threads_before);
}

}  // namespace
}  // namespace orv::service
