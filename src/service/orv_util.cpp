#include "service/orv_util.h"

#include <mutex>

#include "common/agent_log.h"
#include "common/conf_file.h"
#include "common/line.h"
#include "common/texts.h"
#include "common/version_text.h"
#include "platform/files.h"
#include "service/service_lines.h"

namespace orv::service {

namespace {

// The operating-system code of the agent's files on the download server.
constexpr const char kOsCode[] = "900000";

// At most this many surplus download-server rows are read and dropped.
constexpr int kMaxDroppedRows = 1000;

// Serialises this process's log appends; across processes each line is one
// OS append.
std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string ServiceVersionText(const std::string& path) {
  unsigned major = 0, minor = 0;
  if (!platform::GetFileVersionNumbers(path, &major, &minor)) major = minor = 65535;
  return VersionText(major, minor);
}

TORVUtil::TORVUtil(const std::string& exe_path, platform::Clock& clock) : clock_(&clock) {
  Version = ServiceVersionText(exe_path);
  std::string folder = platform::FolderOf(exe_path);
  ConfDir = platform::JoinPath(folder, "conf") + platform::PathSeparator();
  ConfFile = ConfDir + "confData.txt";
}

void TORVUtil::WriteLog(const std::string& message) {
  const std::tm t = clock_->LocalTime(clock_->Now());
  // The agent's daily file and line; the service keeps the message's line
  // breaks and prunes nothing.
  const std::string file = CAgentLog::DailyFileName(ConfDir, t.tm_mon + 1, t.tm_mday);
  const std::string line = DailyLogLine(t, message, LineFeeds::kKept);
  std::lock_guard<std::mutex> lock(LogMutex());
  platform::AppendToFile(file, line);
}

bool TORVUtil::ReadConfig() {
  Node_id.clear();
  Customer_id.clear();
  LoadBalancer_ip.clear();
  LoadBalancer_port.clear();
  if (!platform::FileExists(ConfFile)) {
    WriteLog("Error: fopen(" + ConfFile + ")");
    return false;
  }
  // A leading UTF-8 byte-order mark is not part of the line.
  constexpr std::size_t kMarkSize = 3, kLineChars = 126;
  std::string content;
  if (!platform::ReadFilePrefix(ConfFile, kMarkSize + kLineChars, &content)) {
    WriteLog("Error: fopen(" + ConfFile + ")");
    return false;
  }
  content = std::string(SkipByteOrderMark(content));
  if (content.size() > kLineChars) content.resize(kLineChars);
  // The first line only, as a 128-byte zero-filled buffer holds it: at most
  // 126 characters, its line feed kept when it fits. Only an empty file
  // reads nothing; a NUL read from the line ends its text, so a line that
  // starts with one reads as a line of empty fields.
  std::size_t lf = content.find('\n');
  if (lf != std::string::npos) content.resize(lf + 1);
  if (content.empty()) {
    WriteLog("Error: fgets(" + ConfFile + ")");
    return false;
  }
  std::size_t nul = content.find('\0');
  if (nul != std::string::npos) content.resize(nul);
  std::vector<std::string> tokens = SplitServiceFields(content);
  Node_id = FieldAt(tokens, 0);
  Customer_id = FieldAt(tokens, 1);
  LoadBalancer_ip = FieldAt(tokens, 2);
  LoadBalancer_port = FieldAt(tokens, 3);
  WriteLog("Upgrade (conf.txt) : Node_id = " + Node_id + ", Customer_id = " + Customer_id +
           ", LoadBalancer_ip = " + LoadBalancer_ip + ", LoadBalancer_port = " + LoadBalancer_port + texts::kPortSuffix);
  return true;
}

bool TORVUtil::GetORVManager() {
  Manager_ip.clear();
  Manager_port.clear();
  // A host name that did not resolve (a start before the name service is
  // ready) is looked up again at each query; one that resolved keeps its
  // address while the configured text stays the same.
  if (lb_resolved_from_ != LoadBalancer_ip) {
    lb_resolved_.clear();
    lb_resolved_from_ = LoadBalancer_ip;
  }
  if (lb_resolved_.empty() && !LoadBalancer_ip.empty()) {
    lb_resolved_ = ResolveLbAddress(LoadBalancer_ip, resolve_host, timing.lookup_timeout_ms, stop.AsWaitStop());
  }
  const std::string& lb_address = lb_resolved_.empty() ? LoadBalancer_ip : lb_resolved_;
  ServiceClient client(timing.connect_timeout_ms, timing.recv_timeout_ms, stop);
  std::string error;
  if (!client.Connect(lb_address, LoadBalancer_port, &error) ||
      !client.Send(Format("L000 %s|%s\n", LineValue(Node_id).c_str(), LineValue(Customer_id).c_str()), kReplyBuffer,
                   &error)) {
    WriteLog("Error: GetORVManager(), " + error);
    return false;
  }
  std::string line;
  if (!client.ReadLine(&line, &error)) {
    WriteLog("Error: GetORVManager(), " + error);
    return false;
  }
  client.Close();
  if (!HasCode(line, kOk)) {
    WriteLog("Error: GetORVManager(), Invalid Header - '" + std::string(LineCode(line)) + "'");
    return false;
  }
  std::vector<std::string> fields = SplitServiceFields(LineText(line));
  // An answer without the manager's address and port names no manager.
  if (fields.size() < 2) {
    WriteLog("Error: GetORVManager(), Response - '" + std::string(LineText(line)) + "'");
    return false;
  }
  Manager_ip = FieldAt(fields, 0);
  Manager_port = FieldAt(fields, 1);
  WriteLog("Upgrade (manager) : Manager_ip = " + Manager_ip + ", Manager_port = " + Manager_port);
  return true;
}

bool TORVUtil::GetUpgradeOnOff() {
  // Every false below is a failed question until the answer says "off".
  UpgradeOnOffFailed = true;
  ServiceClient client(timing.connect_timeout_ms, timing.recv_timeout_ms, stop);
  std::string error;
  if (!client.Connect(Manager_ip, Manager_port, &error) ||
      !client.Send(Format("D901 SELECT onoff FROM orv_agent_verinfo WHERE node_id = %s ORDER BY ver_updated desc\n",
                          NumberValue(Node_id).c_str()),
                   kReplyBuffer, &error)) {
    WriteLog("Error: GetUpgradeOnOff(), " + error);
    return false;
  }
  std::string line, unused;
  if (!client.ReadLine(&line, &error)) {
    WriteLog("Error: GetUpgradeOnOff(), " + error);
    return false;
  }
  // No version row yet: upgrades count as on.
  if (HasCode(line, kEnd)) {
    UpgradeOnOffFailed = false;
    return true;
  }
  // The "CCCC" after one row, or a second row: unused.
  if (!client.ReadLine(&unused, &error)) {
    WriteLog("Error: GetUpgradeOnOff(), " + error);
    return false;
  }
  client.Close();
  if (HasCode(line, kRow)) {
    bool on = FieldAt(SplitServiceFields(LineText(line)), 0) != "0";
    UpgradeOnOffFailed = false;
    WriteLog(std::string("Upgrade (onoff) : Upgrade_onoff = ") + (on ? "on" : "off"));
    return on;
  }
  if (HasCode(line, kRefused)) {
    WriteLog("Error: GetUpgradeOnOff(Server), Response - '" + std::string(LineText(line)) + "'");
  } else {
    WriteLog("Error: GetUpgradeOnOff(Server), Invalid Header - '" + std::string(LineCode(line)) + "'");
  }
  return false;
}

bool TORVUtil::GetDownloadInfo() {
  DLServer_ip.clear();
  DLServer_port.clear();
  DLServer_path.clear();
  DLServer_osdir.clear();
  DLCount = 0;
  for (DLEntry& e : DLList) e = DLEntry{};
  ServiceClient client(timing.connect_timeout_ms, timing.recv_timeout_ms, stop);
  std::string error;
  if (!client.Connect(Manager_ip, Manager_port, &error) ||
      !client.Send(Format("D901 SELECT download_host, download_port, download_root, (select download_dir from "
                          "orv_oscode_list where ver_oscode = '%s') os_dir FROM orv_download_server\n",
                          kOsCode),
                   kReplyBuffer, &error)) {
    WriteLog("Error: GetDownloadInfo(), " + error);
    return false;
  }
  std::string line, unused;
  if (!client.ReadLine(&line, &error)) {
    WriteLog("Error: GetDownloadInfo(), " + error);
    return false;
  }
  // The answer is read to its "CCCC" (or to the peer's close), so that the
  // file-list answer starts on its own first line: the first row is used,
  // further rows are read and dropped. A bounded number of lines.
  if (!HasCode(line, kEnd) && !line.empty()) {
    for (int n = 0; n < kMaxDroppedRows; ++n) {
      if (!client.ReadLine(&unused, &error)) {
        WriteLog("Error: GetDownloadInfo(), " + error);
        return false;
      }
      if (unused.empty() || HasCode(unused, kEnd)) break;
    }
  }
  if (HasCode(line, kRow)) {
    std::vector<std::string> f = SplitServiceFields(LineText(line));
    DLServer_ip = FieldAt(f, 0);
    DLServer_port = FieldAt(f, 1);
    DLServer_path = FieldAt(f, 2);
    DLServer_osdir = FieldAt(f, 3);
    WriteLog("Upgrade (download) : DLServer_ip = " + DLServer_ip + ", DLServer_port = " + DLServer_port +
             ", DLServer_path = " + DLServer_path + ", DLServer_osdir = " + DLServer_osdir);
  } else if (HasCode(line, kRefused)) {
    WriteLog("Error: GetDownloadInfo(Server), Response - '" + std::string(LineText(line)) + "'");
    return false;
  } else {
    WriteLog("Error: GetDownloadInfo(Server), Invalid Header - '" + std::string(LineCode(line)) + "'");
    return false;
  }

  if (!client.Send(Format("D901 SELECT name, run_level, updated FROM orv_agent_list WHERE os_flag = '%s'\n", kOsCode),
                   kReplyBuffer, &error)) {
    WriteLog("Error: GetDownloadInfo(), " + error);
    return false;
  }
  for (int i = 0; i < kMaxDownloads; ++i) {
    if (!client.ReadLine(&line, &error)) {
      WriteLog("Error: GetDownloadInfo(), " + error);
      return false;
    }
    if (HasCode(line, kEnd)) break;
    if (HasCode(line, kRow)) {
      std::vector<std::string> f = SplitServiceFields(LineText(line));
      DLEntry& e = DLList[static_cast<std::size_t>(DLCount)];
      e.name = FieldAt(f, 0);
      e.run_level = FieldAt(f, 1);
      e.updated = FieldAt(f, 2);
      ++DLCount;
      WriteLog("  - DLList[" + std::to_string(DLCount) + "] name = " + e.name + ", level = " + e.run_level +
               ", updated = " + e.updated);
      continue;
    }
    if (HasCode(line, kRefused)) {
      WriteLog("Error: GetDownloadInfo(List), Response - '" + std::string(LineText(line)) + "'");
    } else {
      WriteLog("Error: GetDownloadInfo(List), Invalid Header - '" + std::string(LineCode(line)) + "'");
    }
    return false;
  }
  return true;
}

}  // namespace orv::service
