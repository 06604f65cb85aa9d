/*
 * Tests the agent's load-balancer step, InitAgent, against a local fake server that answers the
 * "L000" request. Each test builds an LbFixture, scripts the fake's reply, runs a fresh
 * CAgentRegistrar, and then checks four things: the result code, the manager address and port
 * stored in the configuration record, the lines the fake received, and the agent's log. A success
 * returns 0 and replaces the manager. Each failing case shown returns 1 and leaves the previously
 * set manager in place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/core/agent_registrar.h"
#include "central/central.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"

namespace orv {
namespace {

using central::Central;
using central::Mode;
using central::Reply;

// Every fixture starts its own fake server and its own temporary folder for the agent's log, so
// cases run in a loop never share a server or a log.
struct LbFixture {
  test::TempDir dir;
  Central lb;
  CAgentConf conf;
  AgentContext ctx;

  LbFixture() {
    EXPECT_TRUE(lb.Start());
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    // Bounds how long the agent waits for an answer, which keeps the "silence" case short.
    ctx.timing.recv_timeout_ms = 300;
    conf.SetNodeId(17);
    conf.SetCustomerId("cust");
    conf.SetLoadBalancerAddress("127.0.0.1");
    conf.SetLoadBalancerPort(lb.Port());
    std::snprintf(conf.m_Version, sizeof conf.m_Version, "%s", "00010003");
    // This is the manager that every failing exchange must leave untouched.
    conf.SetManager("old.example", 4444);
  }
  int Run() {
    // A new registrar is built on each call, so repeated Run calls in one test share only conf,
    // ctx and the fake.
    CAgentRegistrar r(&conf, ctx);
    return r.InitAgent();
  }
  std::vector<std::string> Log() { return test::LogMessages(dir.path()); }
  // The expected first log line joins address and port with a dot, e.g. "try to: 127.0.0.1.5000"
  // for port 5000.
  std::string TryTo() { return "try to: 127.0.0.1." + std::to_string(lb.Port()); }
};

TEST(LoadBalancing, AnswerStoresTheManagerAndLogsFourLines) {
  LbFixture f;
  f.lb.SetReply("L000", {"AAAA 10.20.30.40|7001\n"});
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.conf.GetManager().address, "10.20.30.40");
  EXPECT_EQ(f.conf.GetManager().port, 7001);
  EXPECT_EQ(f.lb.LinesWithCode("L000"), std::vector<std::string>{"L000 17|cust\n"});
  // Logged whatever the debug mode (it is off here).
  EXPECT_EQ(f.Log(), (std::vector<std::string>{f.TryTo(), "InitAgent(loadb) : SEND [17|cust]",
                                               "InitAgent(loadb) : RECV [10.20.30.40|7001]",
                                               "manager: 10.20.30.40.7001, version: 900000, filoset-new, 00010003"}));
}

TEST(LoadBalancing, AnswersThatFail) {
  struct Case {
    const char* name;
    Reply reply;
    // Whether the agent logs a RECV line before rejecting the answer; the silent, closed-at-once
    // and fieldless replies log none.
    bool logs_recv;
  };
  auto lines = [](std::vector<std::string> l) {
    Reply r;
    r.lines = std::move(l);
    return r;
  };
  auto mode = [](Mode m) {
    Reply r;
    r.lines = std::vector<std::string>{"AAAA 10.0.0.9|7001\n"};
    r.mode = m;
    return r;
  };
  const std::vector<Case> cases = {
      {"refusal", lines({"FFFF no manager for you\n"}), true},
      {"silence", mode(Mode::kSilent), false},
      {"close at once", mode(Mode::kCloseAfterRead), false},
      {"close mid-line", mode(Mode::kCloseMidLine), true},
      {"no port", mode(Mode::kNoPort), true},
      {"lower-case code", mode(Mode::kLowerCase), true},
      {"unknown code", mode(Mode::kUnknownCode), true},
      {"oversized line", mode(Mode::kOversized), true},
      {"port without digits", lines({"AAAA 10.0.0.9|http\n"}), true},
      {"port out of range", lines({"AAAA 10.0.0.9|70000\n"}), true},
      {"no address", lines({"AAAA |7001\n"}), true},
      {"no fields", lines({"AAAA\n"}), false},
  };
  for (const Case& c : cases) {
    LbFixture f;
    f.lb.SetScript("L000", c.reply);
    EXPECT_EQ(f.Run(), 1) << c.name;
    // The record keeps the previous manager.
    EXPECT_EQ(f.conf.GetManager().address, "old.example") << c.name;
    EXPECT_EQ(f.conf.GetManager().port, 4444) << c.name;
    std::vector<std::string> log = f.Log();
    ASSERT_GE(log.size(), 2u) << c.name;
    EXPECT_EQ(log[0], f.TryTo()) << c.name;
    EXPECT_EQ(log[1], "InitAgent(loadb) : SEND [17|cust]") << c.name;
    // A failure logs only the attempt line and the SEND line, plus one RECV line when logs_recv is
    // set.
    EXPECT_EQ(log.size(), c.logs_recv ? 3u : 2u) << c.name;
    if (log.size() == 3) {
      EXPECT_EQ(log[2].rfind("InitAgent(loadb) : RECV [", 0), 0u) << c.name;
    }
  }
}

TEST(LoadBalancing, PortWithTrailingCharactersKeepsItsDigits) {
  LbFixture f;
  // Port parsing keeps the leading digits: "7002xyz" gives 7002.
  f.lb.SetReply("L000", {"AAAA mgr.local|7002xyz\n"});
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.conf.GetManager().address, "mgr.local");
  EXPECT_EQ(f.conf.GetManager().port, 7002);
}

TEST(LoadBalancing, ANameThatDidNotResolveIsResolvedAgainBeforeEachAttempt) {
  // Started before the name service: the configured name did not resolve.
  LbFixture f;
  // Clearing the address leaves only the name, so the agent must look it up.
  f.conf.SetLoadBalancerAddress("");
  f.conf.SetLoadBalancerName("lb.boot.test");
  std::vector<std::string> asked;
  f.ctx.resolve_host = [&asked](const std::string& name) -> std::string {
    asked.push_back(name);
    // The first two look-ups return an empty address, so the first two runs fail before any L000
    // line reaches the fake; the third returns loopback.
    return asked.size() >= 3 ? "127.0.0.1" : "";
  };
  f.lb.SetReply("L000", {"AAAA 10.20.30.40|7001\n"});
  EXPECT_EQ(f.Run(), 1);
  EXPECT_EQ(f.Run(), 1);
  EXPECT_TRUE(f.lb.LinesWithCode("L000").empty());
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.lb.LinesWithCode("L000"), std::vector<std::string>{"L000 17|cust\n"});
  EXPECT_EQ(f.conf.GetManager().address, "10.20.30.40");
  // The name that resolved keeps its address: no further look-up.
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(asked, std::vector<std::string>(3, "lb.boot.test"));
  EXPECT_EQ(f.conf.GetLoadBalancerAddress(), "127.0.0.1");
  // With the name unresolved the address is empty, so the attempt line reads "try to: ." followed
  // by the port.
  const std::string unresolved = "try to: ." + std::to_string(f.lb.Port());
  std::vector<std::string> log = f.Log();
  // The ten lines are made up of 2 from the failed runs (each logs only its attempt) and 8 from
  // the two successful runs (four lines each).
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), (std::vector<std::string>{
                                                                         unresolved, unresolved, f.TryTo()}));
}

TEST(LoadBalancing, UnreachableLoadBalancerLogsOnlyTheAttempt) {
  LbFixture f;
  f.conf.SetLoadBalancerPort(Central::UnusedPort());
  EXPECT_EQ(f.Run(), 1);
  EXPECT_EQ(f.Log(), std::vector<std::string>{"try to: 127.0.0.1." + std::to_string(f.conf.GetLoadBalancerPort())});
}

TEST(LoadBalancing, CustomerIdCannotAddFields) {
  LbFixture f;
  f.conf.SetCustomerId("a|b\nL000 1|x");
  CAgentRegistrar r(&f.conf, f.ctx);
  EXPECT_EQ(r.InitAgent(), 0);
  // The "|" and the newline in the customer id become spaces, so the fake sees a single L000 line
  // whose customer field holds all the text.
  EXPECT_EQ(f.lb.LinesWithCode("L000"), std::vector<std::string>{"L000 17|a b L000 1 x\n"});
}

}  // namespace
}  // namespace orv
