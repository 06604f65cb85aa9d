// CConfFetcher: reloads the agent's monitoring rules from the manager while
// the agent runs, on the manager's "S001" to "S007" requests.
//
// Each fetch opens its own connection to the manager that the record names
// at that moment, sends one "D901" query and reads "BBBB" rows until the
// reply ends. The rows are gathered into a local copy of the rule table; the
// table is committed to the record whole, and then its modify flag raised,
// only when the reply ends with "CCCC". Any other ending (a refusal, a
// broken or timed-out line, an unknown code, a reply that never ends) leaves
// the record exactly as it was. Every fetch returns 0 for a reply ended by
// "CCCC" and 1 otherwise; nothing is logged but, in debug mode, the query
// and every line read.
//
// Used by the request thread only, one fetch at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

class CDiskPoller;
class CIfPoller;

class CConfFetcher {
 public:
  static constexpr std::size_t kFieldSlots = 30;
  static constexpr std::size_t kLineBuffer = 2048;
  // A reply with this many rows and still no end is not a reply.
  static constexpr int kMaxReplyRows = 10000;

  static constexpr int kDone = 0;
  static constexpr int kFailed = 1;

  // Copies the node id and the customer id from the record.
  CConfFetcher(CAgentConf* conf, const AgentContext& ctx);
  CConfFetcher(const CConfFetcher&) = delete;
  CConfFetcher& operator=(const CConfFetcher&) = delete;

  // "S001": thresholds, fault counts, periods, switches and initial states
  // of the system monitors; raises the processor, disk-I/O and memory flags.
  int GetGenConf();
  // "S002": usage threshold and initial state of each drive whose rule id
  // (record, at the disk poller's positions) the row names.
  int GetFileConf(const CDiskPoller* disk);
  // "S003": the same for interfaces, with the interface poller's positions.
  int GetIfConf(const CIfPoller* ifp);
  // The general, file-system and interface fetches over one connection, in
  // that order. Each reply's rows are stored as its own fetch stores them
  // when that reply ends with "CCCC"; the first reply that ends otherwise
  // ends the exchange. Once the general reply has ended with "CCCC" the
  // processor, disk-I/O, memory, file-system and interface flags are raised,
  // after every value is written. 0 when all three replies ended with
  // "CCCC", 1 otherwise. Logged in debug mode as "GetTemplateConf".
  int GetTemplateConf(const CDiskPoller* disk, const CIfPoller* ifp);
  // "S004": process-count rules, then watched processes.
  int GetProcCntConf();
  int GetProcessConf();
  // "S005" to "S007".
  int GetEventConf();
  int GetFileMonConf();
  int GetLogMonConf();

  // Reads one reply line (at most 2048 bytes, the line feed kept) from the
  // fetch's connection. The count read, or 0 or less when no usable line
  // arrived (end of connection, failed or timed-out receive, a line broken
  // off before its line feed).
  int ReadLine(std::string* line);
  // Splits a row's text into the field array (30 slots, empty fields kept,
  // positions without a field empty); returns the number of fields stored.
  int SplitFields(std::string_view body);

  const std::vector<std::string>& Fields() const { return m_Fields; }
  const std::string& ReplyCode() const { return m_Code; }
  const std::string& ReplyBody() const { return m_Body; }

 private:
  // One exchange: connect, send the query, read rows (each handed to
  // on_row), true when the reply ended with "CCCC".
  bool Exchange(const char* name, const std::string& query,
                const std::function<void(const std::vector<std::string>&)>& on_row);
  // Sends the query on the open connection and reads its reply's rows;
  // true when the reply ended with "CCCC".
  bool Ask(const char* name, const std::string& query,
           const std::function<void(const std::vector<std::string>&)>& on_row);

  platform::NetInit m_Net;
  CAgentConf* conf_;
  const CDiskPoller* m_pDisk = nullptr;
  const CIfPoller* m_pIf = nullptr;
  AgentContext ctx_;
  CAgentLog log_;
  platform::Socket m_Socket;
  std::int32_t m_NodeId;
  std::string m_CustomerId;
  std::string m_Code;
  std::string m_Body;
  std::vector<std::string> m_Fields;
};

}  // namespace orv
