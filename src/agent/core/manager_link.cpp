#include "agent/core/manager_link.h"

#include "agent/core/exchange.h"
#include "common/line.h"
#include "platform/net.h"

namespace orv {

bool ConnectTo(platform::Socket& socket, const std::string& host, int port, const AgentContext& ctx,
               const platform::WaitStop& stop) {
  const std::string address = platform::AddressFor(host, ctx.resolve_host, ctx.timing.lookup_timeout_ms, stop);
  if (address.empty()) {
    socket.Close();
    return false;
  }
  return socket.Connect(address, port, ctx.timing.connect_timeout_ms, stop.given_up, stop.poll_ms);
}

bool ConnectToManager(platform::Socket& socket, const CAgentConf& conf, const AgentContext& ctx,
                      const platform::WaitStop& stop) {
  const ManagerEndpoint manager = conf.GetManager();
  return ConnectTo(socket, manager.address, manager.port, ctx, stop);
}

int SendToManager(const CAgentConf& conf, const AgentContext& ctx, CAgentLog& log, std::string_view tag,
                  const std::vector<std::string>& lines) {
  platform::NetInit net;
  platform::Socket socket;
  if (!ConnectToManager(socket, conf, ctx)) return 2;
  bool debug = conf.IsDebugMode() != 0;
  for (const std::string& line : lines) {
    if (line.size() > kMaxLine) continue;
    socket.Queue(line);
    if (debug) LogSend(log, tag, line, LineShown::kWhole);
  }
  socket.Close();
  return 0;
}

std::string JoinIds(const std::vector<unsigned>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += Format(i == 0 ? "%u" : ",%u", ids[i]);
  return out;
}

int SendCheckupStamp(const CAgentConf* conf, const AgentContext& ctx, CAgentLog& log, const char* tag,
                     const char* table, const char* key, const std::string& ids) {
  if (ids.empty()) return 1;
  if (!conf) return 0;
  const std::string line =
      Format("D001 UPDATE %s SET checkuptime = CURRENT_TIMESTAMP WHERE %s in (%s)\n", table, key, ids.c_str());
  return SendToManager(*conf, ctx, log, tag, {line}) == 0 ? 1 : 0;
}

}  // namespace orv
