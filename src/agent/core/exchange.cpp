#include "agent/core/exchange.h"

#include "common/line.h"

namespace orv {

namespace {

void LogLine(CAgentLog& log, std::string_view tag, std::string_view what, std::string_view line, LineShown shown) {
  std::string msg(tag);
  msg += what;
  msg += shown == LineShown::kFromSixth ? LineText(line) : line;
  msg += "]";
  log.Write(std::move(msg));
}

}  // namespace

void LogSend(CAgentLog& log, std::string_view tag, std::string_view line, LineShown shown) {
  LogLine(log, tag, " : SEND [", line, shown);
}

void LogRecv(CAgentLog& log, std::string_view tag, std::string_view line, LineShown shown) {
  if (line.size() > 5) LogLine(log, tag, " : RECV [", line, shown);
}

void LogPlain(CAgentLog& log, std::string_view tag, std::string_view line) {
  LogLine(log, tag, " : [", line, LineShown::kFromSixth);
}

}  // namespace orv
