/*
 * Sends one local file to a file server on a thread of its own, then reports the result code to
 * the manager. Start stores the parameters through Prepare and hands the job, moved into a
 * shared_ptr, to a job thread that runs ThreadFunc. ThreadFunc connects, runs Transfer and closes
 * the socket. Transfer announces the name and size, waits for an acknowledgement, sends fixed-size
 * blocks and waits for a second acknowledgement. Every outcome ends in one transfer statement sent
 * to the manager.
 */
#include "agent/core/upload_file.h"

#include <cstring>

#include "agent/core/job_report.h"
#include "agent/core/job_thread.h"
#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "platform/file_io.h"

namespace orv {

namespace {
constexpr std::size_t kBlock = 1024;
}  // namespace

CUploadFile::CUploadFile(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx)
    : conf_(std::move(conf)), ctx_(ctx), log_(ctx.MakeLog()) {
  ctx_.sleeper = nullptr;  // the job may outlive the owner of the sleeper
  // The node id is read once here, so later changes to the record do not reach a job that is
  // already built.
  m_NodeId = conf_->GetNodeId();
}

CUploadFile::~CUploadFile() = default;

int CUploadFile::Start(std::unique_ptr<CUploadFile> job, std::string server_address, std::int32_t server_port,
                       std::int32_t transfer_id, std::string local_path, std::string remote_name) {
  job->Prepare(std::move(server_address), server_port, transfer_id, std::move(local_path), std::move(remote_name));
  // The lambda holds the shared_ptr, which keeps the job alive until ThreadFunc returns. Start
  // returns 0 without waiting for the outcome.
  StartJobThread([j = std::shared_ptr<CUploadFile>(std::move(job))] { j->ThreadFunc(); });
  return 0;
}

void CUploadFile::Prepare(std::string server_address, std::int32_t server_port, std::int32_t transfer_id,
                          std::string local_path, std::string remote_name) {
  m_ServerAddress = std::move(server_address);
  m_ServerPort = server_port;
  m_TransferId = transfer_id;
  m_LocalPath = std::move(local_path);
  m_RemoteName = std::move(remote_name);
}

int CUploadFile::ReadLine(platform::Socket& socket, std::string* line) {
  // Each answer line is bounded by kTransferBound and waits at most the context's receive timeout.
  return orv::ReadLine(socket, line, kTransferBound, ctx_.timing.recv_timeout_ms);
}

bool CUploadFile::Acknowledged(platform::Socket& socket, int wait_ms) {
  // Any result of WaitReadable other than 1, such as a timeout or an error, counts as no
  // acknowledgement.
  if (socket.WaitReadable(wait_ms) != 1) return false;
  std::string line;
  // Only a whole answer, ended by its line feed, acknowledges: a line that
  // the peer's close or the bound cut off does not.
  if (ReadLine(socket, &line) <= 0 || line.back() != '\n') return false;
  return HasCode(line, kOk);
}

std::int32_t CUploadFile::Transfer(platform::Socket& socket) {
  log_.Write("Upload Manager Socket open success at Upload ");
  std::unique_ptr<platform::JobFile> file = platform::JobFile::OpenForReading(m_LocalPath);
  log_.Write("Path is " + m_LocalPath);
  std::uint64_t size = 0;
  // A file that cannot be opened and a size that cannot be read both fail with kLocalFileFailed
  // before anything is sent.
  if (!file || !file->Size(&size)) {
    log_.Write("File open Fail");
    return kLocalFileFailed;
  }
  log_.Write(Format("file_size is %llu", static_cast<unsigned long long>(size)));
  // The remote name is sanitised so it cannot add fields or lines. A 2500-byte file named
  // report.txt is announced as "U001 report.txt|2500\n".
  socket.SendAll(Format("U001 %s|%llu\n", Sanitize(m_RemoteName).c_str(), static_cast<unsigned long long>(size)));
  if (!Acknowledged(socket, ctx_.timing.upload_ack_ms)) return kUploadNotAcknowledged;

  log_.Write("--- 1 ---");
  // Exactly the announced length goes out, whatever happens to the file
  // meanwhile: the server counts the blocks by the announced size.
  char block[kBlock];
  std::uint64_t remaining = size;
  while (remaining > 0) {
    // For a size of 2500, the blocks want 1024, 1024 and then 452 bytes.
    std::size_t want = remaining < kBlock ? static_cast<std::size_t>(remaining) : kBlock;
    std::size_t len = 0;
    // Short reads are gathered until the block holds want bytes; a read of 0 or less stops the
    // gathering early.
    while (len < want) {
      std::int64_t n = file->Read(block + len, want - len);
      if (n <= 0) break;
      len += static_cast<std::size_t>(n);
    }
    if (len < want) return kLocalFileFailed;  // the file shrank or could not be read
    log_.Write("------------- S -----------");
    log_.Write(Format("len is %ul", static_cast<unsigned>(len)));
    // Every block goes out at the full kBlock size, with the short last block padded with zeros.
    // For 2500 announced bytes, 3072 bytes are sent.
    std::memset(block + len, 0, kBlock - len);
    socket.SendAll(std::string_view(block, kBlock));
    remaining -= len;
  }
  log_.Write("------------- F -----------");
  if (!Acknowledged(socket, ctx_.timing.upload_done_ms)) return kUploadNotAcknowledged;
  return kJobSuccess;
}

int CUploadFile::ThreadFunc() {
  // The code stays kServerUnreachable when the connection cannot be made.
  std::int32_t code = kServerUnreachable;
  {
    platform::NetInit net;
    platform::Socket socket;
    if (ConnectTo(socket, m_ServerAddress, m_ServerPort, ctx_)) code = Transfer(socket);
    socket.Close();
  }
  if (code == kJobSuccess) {
    log_.Write("Upload is success");
  } else {
    log_.Write("Upload is fail");
    log_.Write(Format("Error code is %d", code));
  }
  // The statement is sent for every outcome, success included, and carries the code from the
  // transfer.
  SendStatement(*conf_, ctx_, TransferStatement("orv_file_ch_st", m_NodeId, m_TransferId, code));
  return code;
}

}  // namespace orv
