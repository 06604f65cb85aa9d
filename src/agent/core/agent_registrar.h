// CAgentRegistrar: load balancing ("L000") and host registration. One
// object per use; each exchange opens its own connection and closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/core/host_inventory.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

// The load balancer's address for one attempt. While the record's resolved
// address is empty (its name did not resolve, e.g. at boot before the name
// service runs), the configured name is resolved again first and a result
// is kept; an address that resolved once is kept for good.
std::string LoadBalancerAddressForAttempt(CAgentConf& conf, const AgentContext& ctx);

class CAgentRegistrar {
 public:
  static constexpr std::size_t kFieldSlots = 40;

  CAgentRegistrar(CAgentConf* conf, const AgentContext& ctx);

  // One load-balancing exchange. 0 when the manager's address and port are
  // stored in the record, 1 otherwise (the record is then unchanged).
  int InitAgent();

  // What RegisterAgent returns.
  static constexpr int kRegistered = 0;
  static constexpr int kUnexpectedAnswer = 1;  // an answer with an unexpected code, or none
  static constexpr int kNoConnection = 2;      // a connection to the manager failed
  static constexpr int kRefusedId = 3;         // the manager refused the node with "FFFF"

  // Registers the host with the manager on two connections; one of the
  // results above.
  int RegisterAgent(const HostInventory& inventory);
  // Records the agent's version on the manager. 1 sent, 0 no connection.
  int RegisterAgentVersion();

  // part / total * 100; 0 when the total is 0 or less.
  static double CalcPercent(double total, double part);

  // Reads one line of at most 2048 bytes from the current connection.
  int ReadLine(std::string* line);
  // Splits a row's text into m_Fields (40 slots); returns the count stored.
  int SplitFields(std::string_view text);

  const std::vector<std::string>& Fields() const { return m_Fields; }

 private:
  // Steps of RegisterAgent; each returns 0 to go on or the result to end with.
  int RegisterBasic(const HostInventory& inv);
  int RegisterDrives(const HostInventory& inv);
  int RegisterInterfaces(const HostInventory& inv);
  int RegisterCpu(const HostInventory& inv);
  void SendProcessList(const HostInventory& inv);
  int PullRules();
  void SendUptime(const HostInventory& inv);

  // Sends a line and logs it with the tag (from its sixth character).
  void SendLogged(const char* tag, const std::string& line);
  // Reads one answer line, logs it when longer than five characters and
  // takes its code and text. False when no whole line arrived.
  bool ReadAnswer(const char* tag);
  // Reads "BBBB" rows until "CCCC", calling on_row with each row's fields.
  // False on any other code, a broken line, or a reply that never ends.
  template <typename OnRow>
  bool ReadRows(const char* tag, OnRow on_row);

  platform::NetInit net_;
  CAgentLog log_;
  CAgentConf* conf_;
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
