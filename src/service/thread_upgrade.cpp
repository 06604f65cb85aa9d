#include "service/thread_upgrade.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/line.h"
#include "platform/files.h"
#include "service/service_lines.h"

namespace orv::service {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

bool NeedsUpgrade(const std::string& local_version, const std::string& updated) {
  // std::string compares by unsigned code value, a prefix sorting first.
  return Lower(local_version) < Lower(updated);
}

TThreadUpgrade::TThreadUpgrade(std::shared_ptr<TORVUtil> util, std::string exe_path)
    : util_(std::move(util)), exe_path_(std::move(exe_path)) {
  exe_dir_ = platform::FolderOf(exe_path_);
  if (exe_dir_.empty() || (exe_dir_.back() != platform::PathSeparator() && exe_dir_.back() != '/'))
    exe_dir_ += platform::PathSeparator();
}

void TThreadUpgrade::Start(const std::shared_ptr<TThreadUpgrade>& worker) {
  std::thread([worker] {
    worker->Execute();
    {
      std::lock_guard<std::mutex> lock(worker->mu_);
      worker->finished_ = true;
    }
    worker->cv_.notify_all();
  }).detach();
}

bool TThreadUpgrade::WaitFinished(std::int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                      [this] { return finished_.load(); });
}

void TThreadUpgrade::Execute() {
  UpgradeSucceeded = true;
  TORVUtil& u = *util_;
  if (!u.ReadConfig()) {
    u.WriteLog("Error: ReadConfig() !!!");
    return;
  }
  if (!u.GetORVManager()) {
    u.WriteLog("Error: GetORVManager() !!!");
    return;
  }
  if (!u.GetUpgradeOnOff()) {
    u.WriteLog("Upgrade is turned off !!!");
    return;
  }
  if (!u.GetDownloadInfo()) {
    u.WriteLog("Error: GetDownloadInfo() !!!");
    return;
  }
  for (int i = 0; i < u.DLCount && i < TORVUtil::kMaxDownloads; ++i) {
    const TORVUtil::DLEntry& e = u.DLList[static_cast<std::size_t>(i)];
    const std::string number = Format("[%d] ", i + 1);
    // A name that is not a plain file name would write outside the
    // program folder.
    if (!IsPlainFileName(e.name)) {
      u.WriteLog(number + e.name + " : invalid file name");
      UpgradeSucceeded = false;
      continue;
    }
    const std::string remote = u.DLServer_path + "/" + u.DLServer_osdir + "/" + e.name;
    const std::string local = exe_dir_ + e.name;
    const std::string temp = local + ".tmp";
    const std::string version = ServiceVersionText(local);
    if (!NeedsUpgrade(version, e.updated)) {
      u.WriteLog(number + local + ", ver = " + version + " : skip");
      continue;
    }
    u.WriteLog(number + local + ", ver = " + version + " : need upgrade");
    if (!downloadFile(remote, temp)) {
      u.WriteLog("  - fail to download : '" + remote + "' -> '" + temp + "'");
      UpgradeSucceeded = false;
      continue;
    }
    u.WriteLog("  - success to download : '" + remote + "' -> '" + temp + "'");
    if (Lower(local) == Lower(exe_path_)) {
      u.WriteLog("  - skip move : '" + temp + "' -> '" + local + "'");
      continue;
    }
    if (!moveFile(temp, local)) {
      u.WriteLog("  - fail to move : '" + temp + "' -> '" + local + "'");
      UpgradeSucceeded = false;
    } else {
      u.WriteLog("  - success to move : '" + temp + "' -> '" + local + "'");
    }
  }
}

bool TThreadUpgrade::downloadFile(const std::string& remote_path, const std::string& temp_path) {
  TORVUtil& u = *util_;
  if (platform::FileExists(temp_path)) {
    if (!platform::RemoveFile(temp_path)) {
      u.WriteLog("Error: downloadFile(), delete file '" + temp_path + "' !!!");
      return false;
    }
    u.WriteLog("  - delete existing file '" + temp_path + "' !!!");
  }
  ServiceClient client(u.timing.connect_timeout_ms, u.timing.recv_timeout_ms);
  std::string error;
  if (!client.Connect(u.DLServer_ip, u.DLServer_port, &error) ||
      !client.Send(Format("U000 %s\n", LineValue(remote_path).c_str()), kDownloadBuffer, &error)) {
    u.WriteLog("Error: downloadFile(), " + error);
    return false;
  }
  std::string line;
  if (!client.ReadLine(&line, &error, kDownloadBuffer)) {
    u.WriteLog("Error: downloadFile(), " + error);
    return false;
  }
  if (!HasCode(line, kOk)) {
    u.WriteLog("Error: downloadFile(), invalid response - '" + std::string(LineText(line)) + "'");
    return false;
  }
  std::int32_t size = 0;
  if (!ToInt32(FieldAt(SplitServiceFields(LineText(line)), 0), &size, &error)) {
    u.WriteLog("Error: downloadFile(), " + error);
    return false;
  }
  u.WriteLog("  - start download : " + std::to_string(size) + " bytes");
  File file(std::fopen(temp_path.c_str(), "wb"));
  if (!file) {
    u.WriteLog("Error: fopen(" + temp_path + ")");
    return false;
  }
  std::int64_t total = 0;
  std::vector<char> buffer(kDownloadBuffer);
  // The announced size is checked before each receive, so an announced 0
  // needs no receive; a peer that closes early ends the loop.
  while (total < size) {
    std::size_t got = 0;
    platform::RecvStatus st = client.socket().Recv(buffer.data(), buffer.size(), client.recv_timeout_ms(), &got);
    if (st == platform::RecvStatus::kClosed) break;
    if (st != platform::RecvStatus::kData) {
      client.Close();
      file.reset();
      platform::RemoveFile(temp_path);
      u.WriteLog("Error: downloadFile(), Can't receive from the connection");
      return false;
    }
    if (std::fwrite(buffer.data(), 1, got, file.get()) != got) break;
    total += static_cast<std::int64_t>(got);
  }
  client.Close();
  bool flushed = std::fclose(file.release()) == 0;
  if (total == size && flushed) return true;
  u.WriteLog("  - incomplete download : " + std::to_string(total) + " bytes");
  if (!platform::RemoveFile(temp_path)) u.WriteLog("  - fail remove !!!");
  return false;
}

bool TThreadUpgrade::moveFile(const std::string& temp_path, const std::string& local_path) {
  if (!platform::CopyFileReplace(temp_path, local_path)) {
    util_->WriteLog("  - fail copy !!!");
    return false;
  }
  if (!platform::RemoveFile(temp_path)) {
    util_->WriteLog("  - fail remove !!!");
    return false;
  }
  return true;
}

}  // namespace orv::service
