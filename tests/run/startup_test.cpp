/*
 * Drives the agent's startup against an in-process fake central server. Each test writes a
 * configuration file into a temporary folder, sets or queues replies per message code, runs
 * CAgentMain::Start, and checks the outcome, its exit code, the agent's log lines and the lines
 * the server received. The counts in the retry tests show that replies queued with PushScript are
 * used before the reply set with SetReply: three queued R001 answers plus the default make four
 * R001 lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/run/agent_main.h"
#include "central/central.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

using central::Central;
using central::Reply;

// Wraps lines into a Reply for PushScript; callers add the trailing newline themselves, as every
// use here does.
Reply Lines(std::vector<std::string> lines) {
  Reply r;
  r.lines = std::move(lines);
  return r;
}

// Builds an accepting registration answer: "AAAA host", then thirty "|60" fields, then the debug
// value as the last field, so R001("0") ends in "|60|0\n".
std::string R001(const std::string& debug) {
  std::string line = "AAAA host";
  for (int i = 1; i <= 30; ++i) line += "|60";
  return line + "|" + debug + "\n";
}

// Members are built in declaration order, so dir and central exist before the constructor body
// uses them.
struct StartupFixture {
  test::TempDir dir;
  Central central;
  AgentContext ctx;

  StartupFixture() {
    EXPECT_TRUE(central.Start());
    ctx = AgentContext::ForFolder(dir.path());
    // Short retry and receive waits keep the retry loops in these tests quick.
    ctx.timing.retry_ms = 5;
    ctx.timing.recv_timeout_ms = 500;
    // The fields are node id, customer, host and port. The port is the fake server's, so load
    // balancing reaches it.
    dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(central.Port()) + "\n");
    // The default answer accepts with debug off; tests replace it or queue other answers ahead of
    // it.
    central.SetReply("R001", {R001("0")});
  }
  // main_ keeps the agent alive, so the pointer handed back through keep stays valid after Start
  // returns.
  StartupOutcome Start(CAgentMain** keep = nullptr) {
    main_ = std::make_unique<CAgentMain>(ctx, [] { return HostInventory{}; });
    if (keep) *keep = main_.get();
    return main_->Start();
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.File("conf")); }
  std::unique_ptr<CAgentMain> main_;
};

// With no conf/confData.txt, startup stops with kConfMissing, which maps to exit code 1.
TEST(Startup, MissingConfigurationEndsWithExitCodeOne) {
  test::TempDir dir;
  CAgentMain agent(AgentContext::ForFolder(dir.path()), [] { return HostInventory{}; });
  StartupOutcome outcome = agent.Start();
  EXPECT_EQ(outcome, StartupOutcome::kConfMissing);
  EXPECT_EQ(ExitCodeFor(outcome), 1);
}

TEST(Startup, BalancesRegistersAndRecordsTheVersion) {
  StartupFixture f;
  // Only the first L000 answer is busy, so the balancer is tried exactly twice, giving two "try
  // to" lines.
  f.central.PushScript("L000", Lines({"FFFF busy\n"}));  // the first attempt fails
  CAgentMain* agent = nullptr;
  ASSERT_EQ(f.Start(&agent), StartupOutcome::kReady);
  EXPECT_EQ(agent->Conf().IsDebugMode(), 0);
  std::vector<std::string> log = f.Log();
  const std::string lb = "try to: 127.0.0.1." + std::to_string(f.central.Port());
  EXPECT_EQ(test::CountOf(log, lb), 2);
  EXPECT_TRUE(test::ContainsInOrder(log, {lb, lb, "Success to get loadbalancing server", "Set Debug Mode Start = 0",
                                          "Success to register - 17 @ cust", "Start Agent with Debug Mode = 'OFF'"}))
      << ::testing::PrintToString(log);
  ASSERT_FALSE(log.empty());
  // rfind at position 0 is a prefix test, so the version registration must be the last log line.
  EXPECT_EQ(log.back().rfind("RegisterAgentVersion(version) : [UPDATE orv_agent_verinfo", 0), 0u);
  EXPECT_TRUE(f.central.WaitForLine("D001", 3000));
}

TEST(Startup, RegistrationLinesNameTheNodeIdAsTheFileWritesIt) {
  StartupFixture f;
  // Leading zeros and a CRLF ending: the log keeps "0017" as written, while the R001 line sent
  // carries 17.
  f.dir.Write("conf/confData.txt", "0017|cust|127.0.0.1|" + std::to_string(f.central.Port()) + "\r\n");
  f.central.PushScript("R001", Lines({"FFFF wrong id\n"}));
  ASSERT_EQ(f.Start(), StartupOutcome::kReady);
  std::vector<std::string> log = f.Log();
  EXPECT_TRUE(test::ContainsInOrder(log, {"Fail to register, ID is incorrect - 0017 @ cust",
                                          "Success to register - 0017 @ cust"}))
      << ::testing::PrintToString(log);
  // The wire carries the number.
  ASSERT_FALSE(f.central.LinesWithCode("R001").empty());
  EXPECT_EQ(f.central.LinesWithCode("R001")[0].rfind("R001 17|cust|", 0), 0u);
}

TEST(Startup, DebugModeFromTheRegistrationAnswer) {
  for (const char* debug : {"1", "2"}) {
    StartupFixture f;
    f.central.SetReply("R001", {R001(debug)});
    CAgentMain* agent = nullptr;
    ASSERT_EQ(f.Start(&agent), StartupOutcome::kReady);
    // Only "1" turns debug on; "2" leaves IsDebugMode at 0 and logs OFF.
    bool on = std::string(debug) == "1";
    EXPECT_EQ(agent->Conf().IsDebugMode(), on ? 1 : 0);
    EXPECT_EQ(test::CountOf(f.Log(), on ? "Start Agent with Debug Mode = 'ON'" : "Start Agent with Debug Mode = 'OFF'"), 1);
  }
}

TEST(Startup, FirstRegistrationThatCannotReachTheManagerEndsTheAgent) {
  StartupFixture f;
  // The balancer points at a port with no listener, so the first registration cannot connect; this
  // ends with exit code 0, unlike a missing configuration.
  f.central.SetReply("L000", {"AAAA 127.0.0.1|" + std::to_string(Central::UnusedPort()) + "\n"});
  StartupOutcome outcome = f.Start();
  EXPECT_EQ(outcome, StartupOutcome::kDisconnected);
  EXPECT_EQ(ExitCodeFor(outcome), 0);
  ASSERT_FALSE(f.Log().empty());
  EXPECT_EQ(f.Log().back(), "Disconnected during register - 17 @ cust");
}

TEST(Startup, RetriesAfterUnexpectedAnswersUntilAccepted) {
  StartupFixture f;
  f.central.PushScript("R001", Lines({"ZZZZ\n"}));       // 1
  f.central.PushScript("R001", Lines({"FFFF wrong\n"}));  // 3: only repeats the loop
  f.central.PushScript("R001", Lines({"ZZZZ\n"}));       // 1
  ASSERT_EQ(f.Start(), StartupOutcome::kReady);
  std::vector<std::string> log = f.Log();
  // Two unexpected answers and one refusal come before the default acceptance: three logged tries,
  // no incorrect-id line, four R001 lines.
  EXPECT_EQ(test::CountOf(log, "Trying to register - 17 @ cust"), 3);
  EXPECT_EQ(test::CountOf(log, "Fail to register, ID is incorrect - 17 @ cust"), 0);
  EXPECT_EQ(test::CountOf(log, "Success to register - 17 @ cust"), 1);
  EXPECT_EQ(f.central.LinesWithCode("R001").size(), 4u);
}

TEST(Startup, RefusedIdIsLoggedOnceThenRetriedQuietly) {
  StartupFixture f;
  f.central.PushScript("R001", Lines({"FFFF wrong id\n"}));
  f.central.PushScript("R001", Lines({"FFFF wrong id\n"}));
  f.central.PushScript("R001", Lines({"ZZZZ\n"}));
  ASSERT_EQ(f.Start(), StartupOutcome::kReady);
  std::vector<std::string> log = f.Log();
  // Two refusals log the incorrect-id line once, and here no try logs "Trying to register".
  EXPECT_EQ(test::CountOf(log, "Fail to register, ID is incorrect - 17 @ cust"), 1);
  EXPECT_EQ(test::CountOf(log, "Trying to register - 17 @ cust"), 0);
  EXPECT_EQ(test::CountOf(log, "Success to register - 17 @ cust"), 1);
  EXPECT_EQ(f.central.LinesWithCode("R001").size(), 4u);
}

}  // namespace
}  // namespace orv
