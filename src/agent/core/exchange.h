// Logging of protocol exchanges: the operation's tag, " : SEND [" or
// " : RECV [", the line (from its sixth character, or whole) and "]".
#pragma once

#include <string>
#include <string_view>

#include "common/agent_log.h"

namespace orv {

enum class LineShown { kFromSixth, kWhole };

void LogSend(CAgentLog& log, std::string_view tag, std::string_view line, LineShown shown);
// Logs a received line only when it is longer than five characters.
void LogRecv(CAgentLog& log, std::string_view tag, std::string_view line, LineShown shown);
// "<tag> : [<line from its sixth character>]", for the version record.
void LogPlain(CAgentLog& log, std::string_view tag, std::string_view line);

}  // namespace orv
