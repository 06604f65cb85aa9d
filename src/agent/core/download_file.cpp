#include "agent/core/download_file.h"

#include <atomic>

#include "agent/core/job_report.h"
#include "agent/core/job_thread.h"
#include "agent/core/manager_link.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/staged_download.h"
#include "platform/file_io.h"
#include "platform/files.h"

namespace orv {

namespace {

constexpr std::size_t kBlock = 1024;

// A name beside the target that no other download of this program uses.
std::string PartName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + Format(".%u.orvpart", ++counter);
}

// True when the text holds a decimal digit after optional blanks and sign.
bool HasNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

bool IsWritableDownloadPath(const std::string& path) {
  if (path.empty()) return false;
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = path.find_first_of("/\\", start);
    std::string_view part = std::string_view(path).substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (part == "..") return false;
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return !platform::IsDirectory(path);
}

CDownloadFile::CDownloadFile(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx)
    : conf_(std::move(conf)), ctx_(ctx), log_(ctx.MakeLog()) {
  ctx_.sleeper = nullptr;  // the job may outlive the owner of the sleeper
  m_NodeId = conf_->GetNodeId();
}

CDownloadFile::~CDownloadFile() = default;

int CDownloadFile::Start(std::unique_ptr<CDownloadFile> job, std::string server_address, std::int32_t server_port,
                         std::int32_t transfer_id, std::string remote_name, std::string local_path) {
  job->Prepare(std::move(server_address), server_port, transfer_id, std::move(remote_name), std::move(local_path));
  StartJobThread([j = std::shared_ptr<CDownloadFile>(std::move(job))] { j->ThreadFunc(); });
  return 0;
}

void CDownloadFile::Prepare(std::string server_address, std::int32_t server_port, std::int32_t transfer_id,
                            std::string remote_name, std::string local_path) {
  m_ServerAddress = std::move(server_address);
  m_ServerPort = server_port;
  m_TransferId = transfer_id;
  m_RemoteName = std::move(remote_name);
  m_LocalPath = std::move(local_path);
}

int CDownloadFile::ReadLine(platform::Socket& socket, std::string* line) {
  return orv::ReadLine(socket, line, kTransferBound, ctx_.timing.recv_timeout_ms);
}

std::int32_t CDownloadFile::Transfer(platform::Socket& socket) {
  if (!IsWritableDownloadPath(m_LocalPath)) return kLocalFileFailed;
  const std::string part = PartName(m_LocalPath);
  std::unique_ptr<platform::JobFile> file = platform::JobFile::CreateNew(part);
  if (!file) return kLocalFileFailed;

  // Everything below ends with the part file closed and either put in the
  // target's place (every byte arrived) or removed.
  auto fail = [&](std::int32_t code) {
    file.reset();
    platform::RemoveFile(part);
    return code;
  };

  socket.SendAll(Format("U000 %s\n", Sanitize(m_RemoteName).c_str()));
  std::string line;
  ReadLine(socket, &line);
  if (!HasCode(line, kOk) || line.back() != '\n') return fail(kServerRefused);
  std::string_view size_text = LineText(line);
  std::int64_t size = ParseInt64(size_text);
  // "AAAA" alone announces an empty file; a text that is no number, a
  // negative or an absurd size is refused.
  bool no_size = size_text.empty() || size_text == "\n" || size_text == "\r\n";
  if (!no_size && !HasNumber(size_text)) return fail(kServerRefused);
  if (size < 0 || size > kMaxDownloadBytes) return fail(kServerRefused);

  // Exactly the announced bytes are read; what follows them stays unread.
  StagedReceive how;
  how.size = size;
  how.block = kBlock;
  how.silence_ms = ctx_.timing.recv_timeout_ms;
  std::int64_t received = 0;
  switch (ReceiveStaged(socket, *file, how, &received)) {
    case StagedEnd::kComplete: break;
    case StagedEnd::kWriteFailed: return fail(kLocalFileFailed);
    default: return fail(kServerRefused);  // closed, failed or silent before the announced size
  }
  const PublishResult published = PublishStaged(std::move(file), received, size, part, m_LocalPath);
  return published.end == PublishEnd::kPublished ? kJobSuccess : kLocalFileFailed;
}

int CDownloadFile::ThreadFunc() {
  std::int32_t code = kServerUnreachable;
  {
    platform::NetInit net;
    platform::Socket socket;
    if (ConnectTo(socket, m_ServerAddress, m_ServerPort, ctx_)) code = Transfer(socket);
    socket.Close();
  }
  SendStatement(*conf_, ctx_, TransferStatement("orv_file_st", m_NodeId, m_TransferId, code));
  return code;
}

}  // namespace orv
