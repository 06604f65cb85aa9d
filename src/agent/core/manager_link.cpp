#include "agent/core/manager_link.h"

#include "agent/core/exchange.h"
#include "common/line.h"
#include "platform/net.h"

namespace orv {

int SendToManager(const CAgentConf& conf, const AgentContext& ctx, CAgentLog& log, std::string_view tag,
                  const std::vector<std::string>& lines) {
  (void)ctx;
  platform::NetInit net;
  platform::Socket socket;
  if (!socket.Connect(conf.GetManagerAddress(), conf.GetManagerPort())) return 2;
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

}  // namespace orv
