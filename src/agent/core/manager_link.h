// Statements and alarms that the manager executes without a reply ("D000",
// "D001", "F000"): one connection for a batch of lines, closed afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "common/timing.h"
#include "platform/net.h"

namespace orv {

// Connects socket to host:port, as every connection of the agent is made:
// a dotted IPv4 address at once; a host name (a manager, a file server or a
// load balancer named so) through the process's bounded lookup
// (ctx.resolve_host, or the system's), waited for at most lookup_timeout_ms;
// then the connect, waiting at most connect_timeout_ms. Both waits end
// early once stop gives up. False, as for a refused connection, when the
// name gives no address in time or the connection does not complete.
bool ConnectTo(platform::Socket& socket, const std::string& host, int port, const AgentContext& ctx,
               const platform::WaitStop& stop = {});

// ConnectTo the manager that the record names at this moment (its address
// and port read once, together).
bool ConnectToManager(platform::Socket& socket, const CAgentConf& conf, const AgentContext& ctx,
                      const platform::WaitStop& stop = {});

// Sends each line to the manager named in the record, on one connection,
// written together (the manager answers none of them).
// In debug mode each line is logged whole as "<tag> : SEND [<line>]".
// Lines longer than the protocol allows are not sent. Returns 0 when the
// manager was reached, 2 when it was not.
int SendToManager(const CAgentConf& conf, const AgentContext& ctx, CAgentLog& log, std::string_view tag,
                  const std::vector<std::string>& lines);

// A monitor's check-up stamp: "D001 UPDATE <table> SET checkuptime =
// CURRENT_TIMESTAMP WHERE <key> in (<ids>)", sent as SendToManager sends
// (tag names the caller in the debug lines). 1 when sent or when ids is
// empty (nothing to stamp); 0 when there is no record or the manager cannot
// be reached. The monitors' own stamp methods call it.
int SendCheckupStamp(const CAgentConf* conf, const AgentContext& ctx, CAgentLog& log, const char* tag,
                     const char* table, const char* key, const std::string& ids);

// Joins ids as "%u" then ",%u" (the id lists of the check-up stamps).
std::string JoinIds(const std::vector<unsigned>& ids);

}  // namespace orv
