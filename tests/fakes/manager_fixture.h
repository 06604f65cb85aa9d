// The surroundings most agent tests share: a temporary folder that holds the
// daily log, a hand-set clock, a central side on loopback that the record
// names as the manager (node 17), and a context on all of them.
#pragma once

#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "central/central.h"
#include "fakes/fake_clock.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"

namespace orv::test {

struct ManagerFixture {
  TempDir dir;
  FakeClock clock;
  central::Central manager;
  CAgentConf conf;
  AgentContext ctx;

  ManagerFixture() {
    EXPECT_TRUE(manager.Start());
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    ctx.clock = &clock;
    conf.SetNodeId(17);
    conf.SetManager("127.0.0.1", manager.Port());
  }
  // The record then names a port that nothing listens on.
  void Unreachable() { conf.SetManager("127.0.0.1", central::Central::UnusedPort()); }
  std::vector<std::string> Log() const { return LogMessages(dir.path()); }
};

}  // namespace orv::test
