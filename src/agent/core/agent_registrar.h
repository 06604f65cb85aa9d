// CAgentRegistrar: load balancing ("L000") and host registration. One
// object per use; each exchange opens its own connection and closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

class CAgentRegistrar {
 public:
  static constexpr std::size_t kFieldSlots = 40;

  CAgentRegistrar(CAgentConf* conf, const AgentContext& ctx);

  // One load-balancing exchange. 0 when the manager's address and port are
  // stored in the record, 1 otherwise (the record is then unchanged).
  int InitAgent();

  // Reads one line of at most 2048 bytes from the current connection.
  int ReadLine(std::string* line);
  // Splits a row's text into m_Fields (40 slots); returns the count stored.
  int SplitFields(std::string_view text);

  const std::vector<std::string>& Fields() const { return m_Fields; }

 private:
  platform::NetInit net_;
  CAgentLog m_Log;
  CAgentConf* m_Conf;
  AgentContext ctx_;
  platform::Socket m_Socket;
  std::string m_ManagerAddress;
  std::int32_t m_ManagerPort = 0;
  std::int32_t m_NodeId;
  std::string m_CustomerId;
  std::string m_Code;
  std::string m_Text;
  std::vector<std::string> m_Fields;
};

}  // namespace orv
