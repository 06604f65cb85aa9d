#include "agent/core/agent_registrar.h"

#include "agent/core/exchange.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "common/numbers.h"

namespace orv {

namespace {
constexpr const char kLoadbTag[] = "InitAgent(loadb)";
}  // namespace

CAgentRegistrar::CAgentRegistrar(CAgentConf* conf, const AgentContext& ctx)
    : m_Log(ctx.MakeLog()),
      m_Conf(conf),
      ctx_(ctx),
      m_NodeId(conf->GetNodeId()),
      m_CustomerId(conf->GetCustomerId()),
      m_Fields(kFieldSlots) {}

int CAgentRegistrar::ReadLine(std::string* line) {
  return orv::ReadLine(m_Socket, line, kLineBound, ctx_.timing.recv_timeout_ms);
}

int CAgentRegistrar::SplitFields(std::string_view text) {
  int n = orv::SplitFields(text, &m_Fields, kFieldSlots);
  m_Fields.resize(kFieldSlots);
  return n;
}

int CAgentRegistrar::InitAgent() {
  std::string lb_address = m_Conf->GetLoadBalancerAddress();
  int lb_port = m_Conf->GetLoadBalancerPort();
  m_Log.Write(Format("try to: %s.%d", lb_address.c_str(), lb_port));
  if (!m_Socket.Connect(lb_address, lb_port)) {
    m_Socket.Close();
    return 1;
  }
  std::string request = ComposeFitted(
      [&](const std::vector<std::string>& t) { return Format("L000 %d|%s\n", m_NodeId, t[0].c_str()); },
      {Sanitize(m_CustomerId)});
  m_Socket.SendAll(request);
  LogSend(m_Log, kLoadbTag, request, LineShown::kFromSixth);

  std::string line;
  ReadLine(&line);
  LogRecv(m_Log, kLoadbTag, line, LineShown::kFromSixth);
  m_Code = std::string(LineCode(line));
  m_Text = std::string(LineText(line));
  m_Socket.Close();
  if (m_Code != kOk || !IsWholeLine(line, kLineBound)) return 1;

  std::vector<std::string> parts = SplitAnswer(m_Text);
  // An answer without an address or with no usable port would leave the
  // agent unable to reach any manager: it counts as a failed attempt.
  if (parts.size() < 2) return 1;
  std::string address = parts[0];
  std::int32_t port = ParseInt32(parts[1]);
  if (address.empty() || address == "\n" || port < 1 || port > 65535) return 1;
  m_ManagerAddress = address;
  m_ManagerPort = port;
  m_Log.Write(Format("manager: %s.%d, version: %s, %s, %s", m_ManagerAddress.c_str(), m_ManagerPort, "900000",
                     "filoset-new", m_Conf->m_Version));
  m_Conf->SetManagerAddress(m_ManagerAddress);
  m_Conf->SetManagerPort(m_ManagerPort);
  return 0;
}

}  // namespace orv
