// CDownloadFile: fetches one file from a file server ("U000") into a local
// path and reports the outcome to the manager ("orv_file_st").
//
// The bytes go to a new file beside the target, which replaces the target
// only when every announced byte arrived, so a failed or cut transfer never
// damages a good file. The local path comes from the network: it must be a
// non-empty path without control characters and without ".." parts, and
// must not name a folder; anything else fails as a local file that cannot
// be opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

// Larger announced sizes are refused as absurd.
inline constexpr std::int64_t kMaxDownloadBytes = std::int64_t{1} << 40;

class CDownloadFile {
 public:
  CDownloadFile(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx);
  virtual ~CDownloadFile();
  CDownloadFile(const CDownloadFile&) = delete;
  CDownloadFile& operator=(const CDownloadFile&) = delete;

  // Stores the values and runs the job on a thread of its own, which owns
  // the job from then on. Logs nothing. Returns 0.
  static int Start(std::unique_ptr<CDownloadFile> job, std::string server_address, std::int32_t server_port,
                   std::int32_t transfer_id, std::string remote_name, std::string local_path);

  // The two halves of Start, for running a job on the caller's thread.
  // ThreadFunc returns the failure code it reported (-1 for success).
  void Prepare(std::string server_address, std::int32_t server_port, std::int32_t transfer_id,
               std::string remote_name, std::string local_path);
  int ThreadFunc();

  // Reads the file server's answer line (at most 4095 bytes, one byte at a
  // time so that the file's bytes behind it stay on the connection).
  int ReadLine(platform::Socket& socket, std::string* line);

 private:
  // The transfer itself; returns the failure code (-1 for success).
  std::int32_t Transfer(platform::Socket& socket);

  std::shared_ptr<CAgentConf> conf_;
  AgentContext ctx_;
  CAgentLog log_;
  std::int32_t m_NodeId = 0;
  std::string m_ServerAddress;
  std::int32_t m_ServerPort = 0;
  std::int32_t m_TransferId = 0;
  std::string m_RemoteName;
  std::string m_LocalPath;
};

// True when a local path from a request may be written by a download.
bool IsWritableDownloadPath(const std::string& path);

}  // namespace orv
