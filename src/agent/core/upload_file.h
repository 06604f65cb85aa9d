// CUploadFile: sends one local file to a file server ("U001") and reports
// the outcome to the manager ("orv_file_ch_st"). Logs its progress always.
//
// The file goes in blocks of 1024 bytes, the last filled up with zeros;
// exactly the announced length is sent even if the file changes meanwhile,
// and a file that ends before its announced length fails without waiting
// for the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "common/agent_log.h"
#include "platform/net.h"

namespace orv {

class CUploadFile {
 public:
  CUploadFile(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx);
  virtual ~CUploadFile();
  CUploadFile(const CUploadFile&) = delete;
  CUploadFile& operator=(const CUploadFile&) = delete;

  // Stores the values and runs the job on a thread of its own, which owns
  // the job from then on. Logs nothing. Returns 0. The local path comes
  // before the remote name, the other way round from the download.
  static int Start(std::unique_ptr<CUploadFile> job, std::string server_address, std::int32_t server_port,
                   std::int32_t transfer_id, std::string local_path, std::string remote_name);

  // The two halves of Start, for running a job on the caller's thread.
  // ThreadFunc returns the failure code it reported (-1 for success).
  void Prepare(std::string server_address, std::int32_t server_port, std::int32_t transfer_id,
               std::string local_path, std::string remote_name);
  int ThreadFunc();

  // Reads one answer line of the file server (at most 4095 bytes).
  int ReadLine(platform::Socket& socket, std::string* line);

 private:
  // Waits up to wait_ms for an answer line; true when it begins "AAAA".
  bool Acknowledged(platform::Socket& socket, int wait_ms);
  // From the open connection on; returns the failure code (-1 for success).
  std::int32_t Transfer(platform::Socket& socket);

  std::shared_ptr<CAgentConf> conf_;
  AgentContext ctx_;
  CAgentLog log_;
  std::int32_t m_NodeId = 0;
  std::string m_ServerAddress;
  std::int32_t m_ServerPort = 0;
  std::int32_t m_TransferId = 0;
  std::string m_LocalPath;
  std::string m_RemoteName;
};

}  // namespace orv
