// The service program's utility object: its version text, the paths of its
// conf folder and configuration file, its log writer, its configuration
// reader and the three conversations with the central side that the
// upgrade needs. One object per process, created by the service object.
//
// Every operation first clears the fields it fills, so after a failure they
// hold what was read before the failure, or nothing. No operation throws:
// every failure is logged and turned into false. The fields are written
// only by the upgrade worker, one run at a time; other threads read only
// Version and ConfDir, fixed at construction.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/timing.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "service/service_lines.h"

namespace orv::service {

class TORVUtil {
 public:
  struct DLEntry {
    std::string name;       // file name of an agent program file
    std::string run_level;  // kept and logged only
    std::string updated;    // the version text the file must have
  };
  static constexpr int kMaxDownloads = 10;

  // exe_path: the service program's full path.
  explicit TORVUtil(const std::string& exe_path, platform::Clock& clock = platform::RealClock());

  // Appends one line "[yyyy-mm-dd hh:nn:ss] message" to the day's log file;
  // line feeds inside the message stay. The line is lost silently when the
  // file cannot be written. Nothing is ever pruned.
  void WriteLog(const std::string& message);

  bool ReadConfig();
  bool GetORVManager();
  // True when upgrades are on for the node; false when off and on errors,
  // UpgradeOnOffFailed telling the two apart.
  bool GetUpgradeOnOff();
  bool GetDownloadInfo();

  std::string Version;
  std::string Node_id;
  std::string Customer_id;
  std::string LoadBalancer_ip;
  std::string LoadBalancer_port;
  std::string Manager_ip;
  std::string Manager_port;
  std::string DLServer_ip;
  std::string DLServer_port;
  std::string DLServer_path;
  std::string DLServer_osdir;
  std::int32_t DLCount = 0;
  std::array<DLEntry, kMaxDownloads> DLList;
  std::string ConfDir;   // program folder + "conf" + separator
  std::string ConfFile;  // ConfDir + "confData.txt"
  // Set by GetUpgradeOnOff when the question failed (no answer, a refusal
  // or an unknown code) rather than finding upgrades off.
  bool UpgradeOnOffFailed = false;
  // The connect and receive time-outs of the conversations; set once by the
  // service object before the upgrade worker starts.
  Timing timing;
  // What the conversations' waits look at: the upgrade worker's stop while
  // it runs (set and cleared by the worker), none otherwise.
  StopCheck stop;
  // The name lookup of a load balancer named by a host name, run by the
  // process's bounded lookup, which looks at stop while it waits; empty: the
  // system's.
  platform::HostResolver resolve_host;

 private:
  platform::Clock* clock_;
  // LoadBalancer_ip resolved, and the text it was resolved from. Empty
  // while that text names a host that has not resolved: each manager query
  // then looks it up again.
  std::string lb_resolved_;
  std::string lb_resolved_from_;
};

// "%04u%04u" of a file's version words; 6553565535 when the file has no
// version (or does not exist).
std::string ServiceVersionText(const std::string& path);

}  // namespace orv::service
