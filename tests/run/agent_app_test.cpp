#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "agent/run/agent_app.h"
#include "central/central.h"
#include "common/program_names.h"
#include "fakes/fast_timing.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/processes.h"

namespace orv {
namespace {

std::string Sleeper() {
#ifdef _WIN32
  return platform::JoinPath(platform::ProgramFolder(), "orv_sleeper_child.exe");
#else
  return platform::JoinPath(platform::ProgramFolder(), "orv_sleeper_child");
#endif
}

std::string Content(const std::string& path) {
  std::string out;
  platform::ReadFilePrefix(path, 64u << 20, &out);
  return out;
}

using test::WaitFor;

struct Folder {
  test::TempDir dir;
  AgentContext ctx;
  CORVAgentApp app;
  Folder() : ctx(AgentContext::ForFolder(dir.path())), app(ctx) { platform::MakeDirectory(dir.File("conf")); }
  std::string Service() const { return platform::JoinPath(dir.path(), kServiceProgram); }
  std::vector<std::string> Log() { return test::LogMessages(dir.File("conf")); }
};

TEST(AgentApp, PendingServiceUpgradeWithTheServiceStopped) {
  Folder f;
  f.app.CompleteUpgrade();  // nothing pending: nothing happens
  EXPECT_FALSE(platform::FileExists(f.Service()));
  platform::CopyFileReplace(Sleeper(), f.Service() + ".tmp");
  f.dir.Write(std::string(kServiceProgram), "old service");
  f.app.CompleteUpgrade();
  EXPECT_EQ(Content(f.Service()), Content(Sleeper()));
  EXPECT_FALSE(platform::FileExists(f.Service() + ".tmp"));
  EXPECT_TRUE(f.Log().empty());
  EXPECT_EQ(platform::FindProcessByPath(f.Service(), 0), 0u);  // not started
}

TEST(AgentApp, FailedCopyLogsItAndKeepsThePendingUpgrade) {
  Folder f;
  // A folder in the service program's place cannot be replaced by a file.
  ASSERT_TRUE(platform::MakeDirectory(f.Service()));
  f.dir.Write(std::string(kServiceProgram) + "/keep", "x");
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service() + ".tmp"));
  f.app.CompleteUpgrade();
  EXPECT_EQ(f.Log(), std::vector<std::string>{"Error: CompleteUpgrade() - Copy ORVService.exe.tmp -> ORVService.exe !!!"});
  // The upgrade stays for the next start; the service was not running, so
  // nothing is started.
  EXPECT_EQ(Content(f.Service() + ".tmp"), Content(Sleeper()));
  EXPECT_TRUE(platform::FileExists(f.dir.File(std::string(kServiceProgram) + "/keep")));
}

TEST(AgentApp, PendingServiceUpgradeWithTheServiceRunning) {
  Folder f;
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service()));
  ASSERT_TRUE(platform::StartProcess(platform::QuoteArg(f.Service())));
  ASSERT_TRUE(WaitFor([&] { return platform::FindProcessByPath(f.Service(), 0) != 0; }));
  std::uint32_t old_pid = platform::FindProcessByPath(f.Service(), 0);
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service() + ".tmp"));
  f.app.CompleteUpgrade();
  EXPECT_FALSE(platform::FileExists(f.Service() + ".tmp"));
  EXPECT_EQ(f.Log(), std::vector<std::string>{"'ORVService.exe' upgrade is completed !!!"});
  // The old service process is gone and the new program runs "/startonly".
  ASSERT_TRUE(WaitFor([&] {
    std::uint32_t pid = platform::FindProcessByPath(f.Service(), 0);
    return pid != 0 && pid != old_pid;
  }));
  platform::KillProcessesByPath(f.Service());
}

// The copy fails while the service ran: the old service program runs again
// with "/startonly", and no completion is claimed.
TEST(AgentApp, FailedCopyWhileTheServiceRanStartsTheOldProgramAgain) {
  Folder f;
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service()));
  const std::string old_program = Content(f.Service());
  ASSERT_TRUE(platform::StartProcess(platform::QuoteArg(f.Service())));
  ASSERT_TRUE(WaitFor([&] { return platform::FindProcessByPath(f.Service(), 0) != 0; }));
  const std::uint32_t old_pid = platform::FindProcessByPath(f.Service(), 0);
  // The copy is made beside the target first: a folder in its place makes
  // the copy fail and leaves the target as it was.
  ASSERT_TRUE(platform::MakeDirectory(f.Service() + ".copying"));
  f.dir.Write(std::string(kServiceProgram) + ".copying/keep", "x");
  const std::string pending = f.dir.Write(std::string(kServiceProgram) + ".tmp", Content(Sleeper()) + "new");
  f.app.CompleteUpgrade();
  EXPECT_EQ(f.Log(), std::vector<std::string>{"Error: CompleteUpgrade() - Copy ORVService.exe.tmp -> ORVService.exe !!!"});
  EXPECT_TRUE(Content(f.Service()) == old_program);
  EXPECT_TRUE(Content(pending) == Content(Sleeper()) + "new");
  ASSERT_TRUE(WaitFor([&] {
    std::uint32_t pid = platform::FindProcessByPath(f.Service(), 0);
    return pid != 0 && pid != old_pid;
  }));
  platform::KillProcessesByPath(f.Service());
}

TEST(AgentApp, OnlyACompleteServiceProgramIsInstalled) {
  Folder f;
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service()));
  ASSERT_TRUE(platform::StartProcess(platform::QuoteArg(f.Service())));
  ASSERT_TRUE(WaitFor([&] { return platform::FindProcessByPath(f.Service(), 0) != 0; }));
  const std::uint32_t pid = platform::FindProcessByPath(f.Service(), 0);
  // A program cut after its first block, before its version (the marker
  // on Linux, the resource on Windows).
  const std::string program = Content(Sleeper());
  const std::size_t marker = program.find(std::string("ORV-FILE-") + "VERSION=");
  const std::string truncated = program.substr(0, std::min<std::size_t>(marker, 4096));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"truncated", truncated}, {"no version", "MZ not a program"}};
  for (const Case& c : cases) {
    f.dir.Write(std::string(kServiceProgram) + ".tmp", c.bytes);
    f.app.CompleteUpgrade();
    // Nothing killed, nothing copied, the file left for a later start.
    ASSERT_FALSE(f.Log().empty()) << c.name;
    EXPECT_EQ(f.Log().back(), "Error: CompleteUpgrade() - Can't get infomations of 'ORVService.exe.tmp' !!!") << c.name;
    EXPECT_EQ(platform::FindProcessByPath(f.Service(), 0), pid) << c.name;
    EXPECT_TRUE(Content(f.Service()) == program) << c.name;
    EXPECT_TRUE(Content(f.Service() + ".tmp") == c.bytes) << c.name;
  }
  EXPECT_EQ(f.Log().size(), 3u);
  platform::KillProcessesByPath(f.Service());
}

#ifndef _WIN32
TEST(AgentApp, AServiceProgramThatCannotBeStartedIsLoggedWithItsCommandLine) {
  Folder f;
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service()));
  ASSERT_TRUE(platform::StartProcess(platform::QuoteArg(f.Service())));
  ASSERT_TRUE(WaitFor([&] { return platform::FindProcessByPath(f.Service(), 0) != 0; }));
  // The installed copy keeps these bits, so it cannot be executed.
  std::filesystem::permissions(f.Service(), std::filesystem::perms(0644));
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), f.Service() + ".tmp"));
  f.app.CompleteUpgrade();
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "'ORVService.exe' upgrade is completed !!!",
                         "Error: StartProcess() - " + platform::QuoteArg(f.Service()) + " /startonly !!!"}));
  EXPECT_EQ(platform::FindProcessByPath(f.Service(), 0), 0u);
}
#endif

TEST(AgentApp, RestartRequestHandsOverToTheServiceWithRestart) {
  test::TempDir dir;
  central::Central central;
  ASSERT_TRUE(central.Start());
  AgentContext ctx = AgentContext::ForFolder(dir.path());
  ctx.timing = test::FastTiming();
  dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(central.Port()) + "\n");
  std::string r001 = "AAAA host";
  for (int i = 1; i <= 30; ++i) r001 += "|60";  // every monitor off
  central.SetReply("R001", {r001 + "|0\n"});
  // A stand-in service program that stays up until it is killed.
  const std::string service = platform::JoinPath(dir.path(), kServiceProgram);
  ASSERT_TRUE(platform::CopyFileReplace(Sleeper(), service));

  CORVAgentApp app(ctx);
  int code = -1;
  std::thread run([&] { code = app.InitInstance(); });
  int channel = central.WaitForRequestChannel(20000);
  if (channel > 0) central.Send(channel, "QG07\n");
  run.join();
  ASSERT_GT(channel, 0);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(test::ContainsInOrder(test::LogMessages(dir.File("conf")),
                                    {"Stop agent for restart or download...", platform::QuoteArg(service) + " /restart"}))
      << ::testing::PrintToString(test::LogMessages(dir.File("conf")));
  EXPECT_TRUE(WaitFor([&] { return platform::FindProcessByPath(service, 0) != 0; }));
  platform::KillProcessesByPath(service);
}

}  // namespace
}  // namespace orv
