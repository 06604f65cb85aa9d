#include "service/thread_upgrade.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "common/line.h"
#include "common/staged_download.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "service/service_lines.h"

namespace orv::service {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The staging name of a download into temp_path ("<name>.tmp"):
// "<name>.part".
std::string StagingPath(const std::string& temp_path) {
  const std::string tmp = ".tmp";
  if (temp_path.size() >= tmp.size() && temp_path.compare(temp_path.size() - tmp.size(), tmp.size(), tmp) == 0)
    return temp_path.substr(0, temp_path.size() - tmp.size()) + ".part";
  return temp_path + ".part";
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  // Windows drops a trailing dot or blank, so such a name would write a
  // file other than the one named.
  if (name.back() == '.' || name.back() == ' ') return false;
  return !platform::IsDeviceName(name);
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

TThreadUpgrade::~TThreadUpgrade() {
  RequestStop();
  Join();
}

void TThreadUpgrade::Start(const std::shared_ptr<TThreadUpgrade>& worker) {
  TThreadUpgrade* w = worker.get();
  std::lock_guard<std::mutex> lock(w->join_mu_);
  if (w->thread_.joinable()) return;
  // The thread holds no reference: the object's owner joins it (at the
  // latest in the destructor), so the object never ends on its own thread.
  w->thread_ = std::thread([w] {
    w->Execute();
    {
      std::lock_guard<std::mutex> done(w->mu_);
      w->finished_ = true;
    }
    w->cv_.notify_all();
  });
}

void TThreadUpgrade::Join() {
  std::lock_guard<std::mutex> lock(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TThreadUpgrade::WaitFinished(std::int64_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
               [this] { return finished_.load() || stop_.load(); });
  if (!finished_ && stop_) {
    // The grace counts from the stop, however many wait for it.
    cv_.wait_until(lock, stop_time_ + std::chrono::milliseconds(util_->timing.upgrade_stop_grace_ms),
                   [this] { return finished_.load(); });
  }
  return finished_.load();
}

void TThreadUpgrade::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!stop_) stop_time_ = std::chrono::steady_clock::now();
    stop_ = true;
  }
  cv_.notify_all();
}

void TThreadUpgrade::Execute() {
  TORVUtil& u = *util_;
  // Every conversation of the run looks at this worker's stop while it
  // waits; the util goes back to no stop when the run ends.
  struct StopScope {
    TORVUtil& u;
    StopScope(TORVUtil& util, const std::atomic<bool>* stop, int poll_ms) : u(util) { u.stop = {stop, poll_ms}; }
    ~StopScope() { u.stop = {}; }
  } scope(u, &stop_, util_->timing.stop_poll_ms);
  // A stop asked for before the run starts anything ends it here: nothing
  // is read, asked or logged, and nothing was upgraded.
  UpgradeSucceeded = !StopRequested();
  if (StopRequested()) return;
  // Each step that fails because of a stop ends the run like any failure.
  if (!u.ReadConfig()) {
    u.WriteLog("Error: ReadConfig() !!!");
    return;
  }
  if (StopRequested()) return;
  if (!u.GetORVManager()) {
    u.WriteLog("Error: GetORVManager() !!!");
    return;
  }
  if (StopRequested()) return;
  if (!u.GetUpgradeOnOff()) {
    // A question that failed is no switch that is off.
    u.WriteLog(u.UpgradeOnOffFailed ? "Error: GetUpgradeOnOff() !!!" : "Upgrade is turned off !!!");
    return;
  }
  if (StopRequested()) return;
  if (!u.GetDownloadInfo()) {
    u.WriteLog("Error: GetDownloadInfo() !!!");
    return;
  }
  for (int i = 0; i < u.DLCount && i < TORVUtil::kMaxDownloads; ++i) {
    if (StopRequested()) return;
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
    if (StopRequested()) {
      // Published but not installed: the service is going away.
      platform::RemoveFile(temp);
      UpgradeSucceeded = false;
      return;
    }
    u.WriteLog("  - success to download : '" + remote + "' -> '" + temp + "'");
    // Only a program replaces a program: a download whose version cannot be
    // read (an error page of the announced size, a cut file) would leave no
    // program in the file's place, and its missing version would sort above
    // every listed one, so no later run would repair it. The service's own
    // ".tmp" passes the same test before it is left for the agent.
    unsigned major = 0, minor = 0;
    if (!platform::GetFileVersionNumbers(temp, &major, &minor)) {
      u.WriteLog("  - not a program : '" + temp + "'");
      if (!platform::RemoveFile(temp)) u.WriteLog("  - fail remove !!!");
      u.WriteLog("  - fail to move : '" + temp + "' -> '" + local + "'");
      UpgradeSucceeded = false;
      continue;
    }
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
  // The bytes arrive in the staging file; a stale one from an interrupted
  // run goes first.
  const std::string part = StagingPath(temp_path);
  if (platform::FileExists(part) && !platform::RemoveFile(part)) {
    u.WriteLog("Error: downloadFile(), delete file '" + part + "' !!!");
    return false;
  }
  ServiceClient client(u.timing.connect_timeout_ms, u.timing.recv_timeout_ms, StopCheck{&stop_, util_->timing.stop_poll_ms});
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
  // A program file is never empty: an announced size of 0 or less would
  // install an empty file. The signed 32-bit size keeps it below 2 GiB.
  if (size <= 0) {
    u.WriteLog("Error: downloadFile(), invalid response - '" + std::string(LineText(line)) + "'");
    return false;
  }
  u.WriteLog("  - start download : " + std::to_string(size) + " bytes");
  std::unique_ptr<platform::JobFile> file = platform::JobFile::CreateNew(part);
  if (!file) {
    u.WriteLog("Error: fopen(" + temp_path + ")");
    return false;
  }
  // Every receive takes up to a buffer, so that bytes past the announced
  // size are seen (the transfer is then not complete); every wait is short
  // so that a stop is seen at once, and the receive time-out counts the
  // silence across them. A peer that closes early, a full disk or a stop
  // leave the transfer incomplete.
  StagedReceive how;
  how.size = size;
  how.block = kDownloadBuffer;
  how.read_past_size = true;
  how.silence_ms = client.recv_timeout_ms();
  how.stopped = [this] { return StopRequested(); };
  how.poll_ms = util_->timing.stop_poll_ms;
  std::int64_t total = 0;
  const StagedEnd end = ReceiveStaged(client.socket(), *file, how, &total);
  client.Close();
  if (end == StagedEnd::kPeerFailed) {
    file.reset();
    platform::RemoveFile(part);
    u.WriteLog("Error: downloadFile(), Can't receive from the connection");
    return false;
  }
  const PublishResult published = PublishStaged(std::move(file), total, size, part, temp_path);
  if (published.end == PublishEnd::kPublished) return true;
  if (published.end == PublishEnd::kRenameFailed) {
    u.WriteLog("Error: downloadFile(), rename file '" + part + "' !!!");
  } else {
    u.WriteLog("  - incomplete download : " + std::to_string(total) + " bytes");
  }
  if (!published.staging_removed) u.WriteLog("  - fail remove !!!");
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
