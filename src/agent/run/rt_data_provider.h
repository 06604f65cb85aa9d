// CRTDataProvider: the real-time request channel. One long-lived connection
// to the manager, opened with "R000", on which the manager's requests are
// answered one at a time by a thread of its own. The object owns a second
// set of pollers that only sample for its replies, the directory lister and
// the rule fetcher. Once an hour the thread asks the load balancer again
// whether the manager has moved.
//
// Lifetime: the destructor stops the thread and waits for it, so the object
// is never freed under its thread. A channel that the scheduler has retired
// (Retire()) no longer raises the record's channel-down flag when its thread
// ends, so a replaced channel can never cause a second start of the new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/run/rt_requests.h"
#include "common/agent_log.h"
#include "common/numbers.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace orv {

class CCpuPoller;
class CMemPoller;
class CDiskPoller;
class CIfPoller;
class CProcessPoller;
class CDirLister;
class CConfFetcher;

namespace platform {
class CounterSource;
class MemorySource;
class VolumeSource;
class AdapterSource;
class ProcessSource;
class DirSource;
}  // namespace platform

// The connection the channel serves: a wait for bytes, a read buffer that
// the line reader fills and takes from (see ReadLineFrom), and a sender.
// The channel's socket is served through it; a scripted one can stand in.
class RequestConnection {
 public:
  virtual ~RequestConnection() = default;
  // 1 readable (buffered bytes, data or end of stream), 0 time-out, -1 error.
  virtual int WaitReadable(int timeout_ms) = 0;
  virtual platform::RecvStatus Fill(std::size_t n, int timeout_ms) = 0;
  virtual std::string_view Buffered() const = 0;
  virtual void Consume(std::size_t n) = 0;
  virtual bool SendAll(std::string_view data) = 0;
  // Bytes that go out together with the next ones, in writes of at most
  // platform::Socket::kMaxBatch (see platform::Socket::Queue); Flush writes
  // what is queued.
  virtual void Queue(std::string_view data) = 0;
  virtual bool Flush() = 0;
};

// Where the channel's replies take their values from. A null source is the
// running host's. Every given source must outlive the channel.
struct RTHostSources {
  platform::CounterSource* counters = nullptr;
  platform::MemorySource* memory = nullptr;
  platform::VolumeSource* volumes = nullptr;
  platform::AdapterSource* adapters = nullptr;
  platform::ProcessSource* processes = nullptr;
  platform::DirSource* dirs = nullptr;
};

// The rules a rule request ("S001" to "S007") fetches, numbered as the
// requests are.
enum class RuleSet {
  kNone = 0,
  kGeneral = 1,       // S001: thresholds and periods
  kDrives = 2,        // S002
  kInterfaces = 3,    // S003
  kProcesses = 4,     // S004: process counts, then watched processes
  kEvents = 5,        // S005
  kWatchedFiles = 6,  // S006
  kLogFiles = 7,      // S007
};

// What the job and rule requests start once answered. An empty starter is
// the real one: a job thread, or the rule fetch (given the request's
// number, as RuleSet numbers it) that runs once more when it fails.
struct RTJobStarters {
  std::function<void(const CommandRequest&)> command;
  std::function<void(const TransferRequest&)> download;
  std::function<void(const TransferRequest&)> upload;
  std::function<void(int)> fetch;
};

class CRTDataProvider {
 public:
  // Runs "ORVService /stop" for "QG04"; returns what StopService returns.
  using StopServiceFn = std::function<int()>;

  CRTDataProvider(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx, StopServiceFn stop_service = nullptr);
  CRTDataProvider(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx, StopServiceFn stop_service,
                  const RTHostSources& sources, RTJobStarters starters);
  virtual ~CRTDataProvider();
  CRTDataProvider(const CRTDataProvider&) = delete;
  CRTDataProvider& operator=(const CRTDataProvider&) = delete;

  // Stamps the last check time and starts the request thread. Does nothing
  // while a thread of this object still runs. Returns 0.
  int Start();
  // Asks the thread to leave its loop; it closes the channel and ends.
  void Stop();
  // Marks the object as replaced: its ending raises no channel-down flag.
  void Retire();
  // True when no thread of this object runs.
  bool HasEnded() const { return !thread_running_.load(); }
  // Waits for the thread to end.
  void Join();

  // The last check: seconds since 1970 for the record, and the monotonic
  // clock's milliseconds, which the watchdog measures against so that a
  // wall-clock jump neither fires it nor silences it.
  std::int64_t GetLastCheckTime() const { return last_check_.load(); }
  std::uint32_t GetLastCheckMs() const { return last_check_ms_.load(); }
  // Stamps the last check with the context clock's now.
  void StampLastCheck();

  static double CalcPercent(double total, double part) { return ::orv::CalcPercent(total, part); }

  // One request line of the channel: at most 2047 bytes, the line feed kept.
  // The count of bytes read, or 0 or less when none was read. A line
  // without its line feed (cut at the bound or by the peer's close) still
  // has a count; callers never act on it.
  int ReadLine(std::string* line, platform::Socket& socket);
  // The load balancer's answer.
  int ReadLbLine(platform::Socket& socket, std::string* line);

  // Serves the requests of an opened channel on the calling thread until
  // the channel ends (a failure, a strange request, a control request, a
  // move of the manager or Stop()). The request thread serves its socket
  // through this.
  void ServeConnection(RequestConnection& conn);

 private:
  void ThreadFunc();
  void Serve(RequestConnection& conn);
  void ReBalance();
  // One request the channel serves (a row of the table in the .cpp): its
  // code, the name its replies are logged under, what serves it and, for a
  // rule request, the rules it fetches.
  struct Request;
  // Handles one request; false when the code matches no request.
  bool Handle(RequestConnection& conn, const std::string& line);
  // The requests, one per row of the table.
  void ServeCheck(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeProcessor(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeMemory(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeDiskRates(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeDrives(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeInterfaces(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeProcesses(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeDirectory(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeCommand(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeDownload(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeUpload(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeRules(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeAgentDownload(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeRestart(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeDebugMode(RequestConnection& conn, const std::string& line, const Request& r);
  void ServeStopService(RequestConnection& conn, const std::string& line, const Request& r);
  void Reply(RequestConnection& conn, const char* name, const std::string& line);
  void ReplyRows(RequestConnection& conn, const char* name, const std::vector<std::string>& rows);
  void RunFetch(const std::function<int()>& fetch);
  void InitFetcher();
  // A rule request's fetch; a failed fetch runs once more.
  void Fetch(RuleSet rules);
  void StartCommand(const CommandRequest& request);
  void StartDownload(const TransferRequest& request);
  void StartUpload(const TransferRequest& request);

  std::shared_ptr<CAgentConf> conf_;
  AgentContext ctx_;
  StopServiceFn stop_service_;
  RTJobStarters starters_;
  CAgentLog log_;
  std::int32_t node_id_;
  std::string customer_id_;

  std::atomic<int> running_{0};
  std::atomic<int> reconnect_{0};
  std::atomic<std::int64_t> last_check_{0};
  std::atomic<std::uint32_t> last_check_ms_{0};
  std::atomic<bool> retired_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> thread_running_{false};
  std::uint32_t last_rebalance_ms_ = 0;  // monotonic
  platform::Sleeper pause_;
  std::mutex thread_mutex_;
  std::thread thread_;

  std::unique_ptr<CCpuPoller> cpu_;
  std::unique_ptr<CMemPoller> mem_;
  std::unique_ptr<CDiskPoller> disk_;
  std::unique_ptr<CIfPoller> if_;
  std::unique_ptr<CProcessPoller> process_;
  std::unique_ptr<CDirLister> lister_;
  std::unique_ptr<CConfFetcher> fetcher_;
};

}  // namespace orv
