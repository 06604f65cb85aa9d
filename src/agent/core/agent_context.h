// What every agent component needs from its surroundings: where the program
// and its log live, the time sources, the periods and the lead bytes of the
// code page its texts are in. Production code uses ForProgram(); tests point
// the folders at a temporary tree, shrink the periods and script the name
// lookup.
#pragma once

#include <string>

#include "common/agent_log.h"
#include "common/conf_file.h"
#include "common/text_cut.h"
#include "common/timing.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/processes.h"

namespace orv {

struct AgentContext {
  std::string program_folder;
  std::string log_folder;
  platform::Clock* clock = &platform::RealClock();
  platform::Sleeper* sleeper = nullptr;  // the agent's stop sleeper; may be null
  Timing timing;
  // The name lookup of every address the agent connects to that is a host
  // name (load balancer, manager, file servers), run by the process's
  // bounded lookup; empty: the system's.
  platform::HostResolver resolve_host;
  // The double-byte lead bytes of the system code page, and whether it is
  // UTF-8: every text cut to a length ends on a character boundary. All
  // false (no double-byte characters, not UTF-8) unless set; ForProgram
  // takes the host's.
  LeadByteTable lead_bytes{};

  CAgentLog MakeLog() const { return CAgentLog(log_folder, *clock); }
  // Sleeps ms on the context's sleeper; false when interrupted.
  bool Sleep(std::int64_t ms) const {
    if (sleeper) return sleeper->Sleep(ms);
    platform::Sleeper s;
    return s.Sleep(ms);
  }

  // The program folder as the system names the running program's file:
  // the service program in it is searched for among the processes on the
  // basis their program paths are read on.
  static AgentContext ForProgram() {
    AgentContext c;
    c.program_folder = platform::FolderOf(platform::OwnImagePath());
    c.log_folder = LogFolder(c.program_folder);
    c.lead_bytes.lead = platform::DoubleByteLeadBytes();
    c.lead_bytes.utf8 = platform::CodePageIsUtf8();
    return c;
  }
  static AgentContext ForFolder(const std::string& folder) {
    AgentContext c;
    c.program_folder = folder;
    c.log_folder = LogFolder(folder);
    return c;
  }
};

}  // namespace orv
