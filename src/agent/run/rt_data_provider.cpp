#include "agent/run/rt_data_provider.h"

#include <vector>

#include "agent/core/agent_registrar.h"
#include "agent/core/control_command.h"
#include "agent/core/dir_lister.h"
#include "agent/core/download_file.h"
#include "agent/core/upload_file.h"
#include "agent/core/exchange.h"
#include "agent/core/manager_link.h"
#include "agent/run/rt_requests.h"
#include "agent/monitors/conf_fetcher.h"
#include "agent/monitors/cpu_poller.h"
#include "agent/monitors/disk_poller.h"
#include "agent/monitors/if_poller.h"
#include "agent/monitors/mem_poller.h"
#include "agent/monitors/process_poller.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "common/numbers.h"
#include "common/texts.h"

namespace orv {

namespace {
const char kRebalanceTag[] = "Re LoadBalancing";
// A line is acted on only when it arrived whole, with its line feed.
bool EndsWithLineFeed(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// The channel's socket as a request connection.
class SocketConnection final : public RequestConnection {
 public:
  explicit SocketConnection(platform::Socket& socket) : socket_(socket) {}
  int WaitReadable(int timeout_ms) override { return socket_.WaitReadable(timeout_ms); }
  platform::RecvStatus Fill(std::size_t n, int timeout_ms) override { return socket_.Fill(n, timeout_ms); }
  std::string_view Buffered() const override { return socket_.Buffered(); }
  void Consume(std::size_t n) override { socket_.Consume(n); }
  bool SendAll(std::string_view data) override { return socket_.SendAll(data); }
  void Queue(std::string_view data) override { socket_.Queue(data); }
  bool Flush() override { return socket_.Flush(); }

 private:
  platform::Socket& socket_;
};
}  // namespace

CRTDataProvider::CRTDataProvider(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx,
                                 StopServiceFn stop_service)
    : CRTDataProvider(std::move(conf), ctx, std::move(stop_service), RTHostSources{}, RTJobStarters{}) {}

CRTDataProvider::CRTDataProvider(std::shared_ptr<CAgentConf> conf, const AgentContext& ctx,
                                 StopServiceFn stop_service, const RTHostSources& sources, RTJobStarters starters)
    : conf_(std::move(conf)),
      ctx_(ctx),
      stop_service_(std::move(stop_service)),
      starters_(std::move(starters)),
      log_(ctx.MakeLog()),
      node_id_(conf_->GetNodeId()),
      customer_id_(conf_->GetCustomerId()) {
  if (!stop_service_) {
    CAgentConf* c = conf_.get();
    stop_service_ = [c] { return c->StopService(); };
  }
  platform::CounterSource& counters = sources.counters ? *sources.counters : platform::HostCounters();
  cpu_ = std::make_unique<CCpuPoller>(conf_.get(), ctx_, 1, counters);
  mem_ = std::make_unique<CMemPoller>(conf_.get(), ctx_, 1, counters,
                                      sources.memory ? *sources.memory : platform::HostMemory());
  disk_ = std::make_unique<CDiskPoller>(conf_.get(), ctx_, 1, counters,
                                        sources.volumes ? *sources.volumes : platform::HostVolumes());
  if_ = std::make_unique<CIfPoller>(conf_.get(), ctx_, 1,
                                    sources.adapters ? *sources.adapters : platform::HostAdapters());
  process_ = sources.processes ? std::make_unique<CProcessPoller>(ctx_, 1, *sources.processes)
                               : std::make_unique<CProcessPoller>(ctx_, 1);
  lister_ = sources.dirs ? std::make_unique<CDirLister>(*sources.dirs) : std::make_unique<CDirLister>();
  InitFetcher();
}

CRTDataProvider::~CRTDataProvider() {
  Stop();
  Join();
}

int CRTDataProvider::Start() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_running_.load()) return 0;
  if (thread_.joinable()) thread_.join();
  StampLastCheck();
  stop_requested_.store(false);
  pause_.Reset();
  thread_running_.store(true);
  thread_ = std::thread([this] { ThreadFunc(); });
  return 0;
}

void CRTDataProvider::Stop() {
  // A stop that comes while the thread is still opening the channel must
  // hold too: the thread checks this flag before it starts serving.
  stop_requested_.store(true);
  running_.store(0);
  reconnect_.store(0);
  pause_.Interrupt();
}

void CRTDataProvider::Retire() { retired_.store(true); }

void CRTDataProvider::StampLastCheck() {
  last_check_.store(ctx_.clock->Now());
  last_check_ms_.store(ctx_.clock->MonotonicMs());
}

void CRTDataProvider::Join() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

int CRTDataProvider::ReadLine(std::string* line, platform::Socket& socket) {
  return orv::ReadLine(socket, line, kRequestBound, ctx_.timing.recv_timeout_ms);
}

int CRTDataProvider::ReadLbLine(platform::Socket& socket, std::string* line) {
  return orv::ReadLine(socket, line, kLineBound, ctx_.timing.recv_timeout_ms);
}

void CRTDataProvider::ThreadFunc() {
  platform::NetInit net;
  for (;;) {
    reconnect_.store(0);
    platform::Socket socket;
    if (!ConnectToManager(socket, *conf_, ctx_)) {
      log_.Write("Real Time is Disconnection");
    } else {
      socket.SendAll(Format("R000 %d|%s\n", node_id_, Sanitize(customer_id_).c_str()));
      std::string line;
      if (ReadLine(&line, socket) > 0 && EndsWithLineFeed(line) && HasCode(line, kOk) && !stop_requested_.load()) {
        SocketConnection conn(socket);
        ServeConnection(conn);
      }
      socket.Close();
    }
    if (reconnect_.load() == 0 || stop_requested_.load()) break;
  }
  log_.Write("Thread is exit at Real Time");
  // The thread counts as ended before the flag goes up, so a Start that the
  // flag leads to always starts a new thread (it joins this one first).
  thread_running_.store(false);
  if (!retired_.load()) conf_->SetRealTimeDown(1);
}

void CRTDataProvider::ServeConnection(RequestConnection& conn) {
  running_.store(1);
  last_rebalance_ms_ = ctx_.clock->MonotonicMs();
  Serve(conn);
}

void CRTDataProvider::Serve(RequestConnection& conn) {
  while (running_.load() != 0 && !stop_requested_.load()) {
    int w = conn.WaitReadable(static_cast<int>(ctx_.timing.select_ms));
    if (w == 0) {
      // Measured on the monotonic clock: a wall-clock jump neither brings
      // the re-balancing forward nor holds it back. Only this thread stamps
      // the re-balancing time.
      if (OwnStampElapsedMs(ctx_.clock->MonotonicMs(), last_rebalance_ms_) > ctx_.timing.rebalance_ms) ReBalance();
      continue;
    }
    if (w < 0) {
      log_.Write("Real Time is Socket Error");
      running_.store(0);
      break;
    }
    std::string line;
    int n = ReadLineFrom(conn, &line, kRequestBound, ctx_.timing.recv_timeout_ms);
    if (n <= 0) {
      log_.Write("Read Buffer Error at Real Time");
      running_.store(0);
      break;
    }
    if (!HasCode(line, "Q000")) log_.Write(Format("CRTDataProvider::requested: %d bytes, '%s'", n, line.c_str()));
    // A cut line (no line feed: the bound or the peer's close ended it) is
    // never acted on; it ends the channel as a request of no known code.
    if (!EndsWithLineFeed(line) || !Handle(conn, line)) {
      log_.Write(texts::kStrangeRequest);
      running_.store(0);
      break;
    }
    if (running_.load() != 0) pause_.Sleep(ctx_.timing.request_pause_ms);
  }
}

void CRTDataProvider::ReBalance() {
  last_rebalance_ms_ = ctx_.clock->MonotonicMs();
  const ManagerEndpoint current = conf_->GetManager();
  std::string address = current.address;
  std::int32_t port = current.port;
  platform::Socket lb;
  if (ConnectTo(lb, LoadBalancerAddressForAttempt(*conf_, ctx_), conf_->GetLoadBalancerPort(), ctx_)) {
    std::string request = Format("L000 %d|%s\n", conf_->GetNodeId(), Sanitize(conf_->GetCustomerId()).c_str());
    lb.SendAll(request);
    bool debug = conf_->IsDebugMode() != 0;
    if (debug) LogSend(log_, kRebalanceTag, request, LineShown::kFromSixth);
    std::string answer;
    ReadLbLine(lb, &answer);
    if (debug) LogRecv(log_, kRebalanceTag, answer, LineShown::kFromSixth);
    if (HasCode(answer, kOk) && IsWholeLine(answer, kLineBound)) {
      std::string text(LineText(answer));
      std::size_t bar = text.find('|');
      if (bar != std::string::npos) {
        std::string new_address = text.substr(0, bar);
        std::int32_t new_port = ParseInt32(std::string_view(text).substr(bar + 1));
        // An answer without an address or a usable port names no manager.
        if (!new_address.empty() && new_port >= 1 && new_port <= 65535) {
          address = new_address;
          port = new_port;
        }
      }
    }
    lb.Close();
  }
  // Compared with and replaced as one value: the main thread's
  // registration may write the pair meanwhile, never half of it.
  if (address != current.address || port != current.port) {
    conf_->SetManager(address, port);
    log_.Write(Format("Re LoadBalancing : New Manager: %s.%d, version: %s, %s, %s", address.c_str(), port, "900000",
                      "filoset-new", conf_->m_Version));
    running_.store(0);
    reconnect_.store(1);
  }
}

void CRTDataProvider::Reply(RequestConnection& conn, const char* name, const std::string& line) {
  conn.SendAll(line);
  if (conf_->IsDebugMode()) LogSend(log_, std::string("CRTDataProvider(") + name + ")", line, LineShown::kWhole);
}

void CRTDataProvider::ReplyRows(RequestConnection& conn, const char* name, const std::vector<std::string>& rows) {
  // The rows leave in writes of at most a batch, not one segment per row.
  const bool debug = conf_->IsDebugMode() != 0;
  const std::string tag = std::string("CRTDataProvider(") + name + ")";
  auto queue = [&](const std::string& line) {
    conn.Queue(line);
    if (debug) LogSend(log_, tag, line, LineShown::kWhole);
  };
  for (const std::string& row : rows) queue(row);
  queue("CCCC\n");
  conn.Flush();
}

void CRTDataProvider::RunFetch(const std::function<int()>& fetch) {
  // A fetch that failed runs once more; a second failure is dropped.
  if (fetch() != 0) fetch();
}

void CRTDataProvider::StartCommand(const CommandRequest& r) {
  if (starters_.command) return starters_.command(r);
  CControlCommand::Start(std::make_unique<CControlCommand>(conf_, ctx_), r.id, r.text, r.mode);
}

void CRTDataProvider::StartDownload(const TransferRequest& r) {
  if (starters_.download) return starters_.download(r);
  CDownloadFile::Start(std::make_unique<CDownloadFile>(conf_, ctx_), r.address, r.port, r.id, r.remote_name,
                       r.local_path);
}

void CRTDataProvider::StartUpload(const TransferRequest& r) {
  if (starters_.upload) return starters_.upload(r);
  CUploadFile::Start(std::make_unique<CUploadFile>(conf_, ctx_), r.address, r.port, r.id, r.local_path,
                     r.remote_name);
}

void CRTDataProvider::InitFetcher() { fetcher_ = std::make_unique<CConfFetcher>(conf_.get(), ctx_); }

void CRTDataProvider::Fetch(RuleSet rules) {
  if (starters_.fetch) return starters_.fetch(static_cast<int>(rules));
  CConfFetcher* f = fetcher_.get();
  switch (rules) {
    case RuleSet::kGeneral: RunFetch([f] { return f->GetGenConf(); }); break;
    case RuleSet::kDrives: RunFetch([this, f] { return f->GetFileConf(disk_.get()); }); break;
    case RuleSet::kInterfaces: RunFetch([this, f] { return f->GetIfConf(if_.get()); }); break;
    case RuleSet::kProcesses:
      RunFetch([f] { return f->GetProcCntConf(); });
      RunFetch([f] { return f->GetProcessConf(); });
      break;
    case RuleSet::kEvents: RunFetch([f] { return f->GetEventConf(); }); break;
    case RuleSet::kWatchedFiles: RunFetch([f] { return f->GetFileMonConf(); }); break;
    case RuleSet::kLogFiles: RunFetch([f] { return f->GetLogMonConf(); }); break;
    case RuleSet::kNone: break;
  }
}

struct CRTDataProvider::Request {
  const char* code;
  const char* name;  // replies are logged as "CRTDataProvider(<name>)"
  void (CRTDataProvider::*serve)(RequestConnection& conn, const std::string& line, const Request& r);
  RuleSet rules = RuleSet::kNone;
};

bool CRTDataProvider::Handle(RequestConnection& conn, const std::string& line) {
  // Every request the channel serves. A new request is a row here and the
  // member that serves it.
  static const Request kRequests[] = {
      {"Q000", "CHECK_A", &CRTDataProvider::ServeCheck},
      {"Q001", "CPU_R", &CRTDataProvider::ServeProcessor},
      {"Q002", "MEM_R", &CRTDataProvider::ServeMemory},
      {"Q003", "DISK_R", &CRTDataProvider::ServeDiskRates},
      {"Q004", "FILE_R", &CRTDataProvider::ServeDrives},
      {"Q005", "IF_R", &CRTDataProvider::ServeInterfaces},
      {"Q006", "PROCESS_R", &CRTDataProvider::ServeProcesses},
      {"Q007", "DIRECT", &CRTDataProvider::ServeDirectory},
      {"E001", "COMMAND", &CRTDataProvider::ServeCommand},
      {"E002", "DOWNFILE", &CRTDataProvider::ServeDownload},
      {"E003", "UPLOADFILE", &CRTDataProvider::ServeUpload},
      {"S001", "GEN_CONF", &CRTDataProvider::ServeRules, RuleSet::kGeneral},
      {"S002", "DISK_CONF", &CRTDataProvider::ServeRules, RuleSet::kDrives},
      {"S003", "IF_CONF", &CRTDataProvider::ServeRules, RuleSet::kInterfaces},
      {"S004", "PROCESS_CONF", &CRTDataProvider::ServeRules, RuleSet::kProcesses},
      {"S005", "EVENT_CONF", &CRTDataProvider::ServeRules, RuleSet::kEvents},
      {"S006", "FILEMON_CONF", &CRTDataProvider::ServeRules, RuleSet::kWatchedFiles},
      {"S007", "LOGMON_CONF", &CRTDataProvider::ServeRules, RuleSet::kLogFiles},
      {"QG06", "DOWNLOAD", &CRTDataProvider::ServeAgentDownload},
      {"QG07", "RESTART", &CRTDataProvider::ServeRestart},
      {"QG08", "DEBUGMODE", &CRTDataProvider::ServeDebugMode},
      {"QG04", "KILL", &CRTDataProvider::ServeStopService},
  };
  const std::string_view code = LineCode(line);
  for (const Request& r : kRequests) {
    if (code != r.code) continue;
    (this->*r.serve)(conn, line, r);
    return true;
  }
  return false;
}

void CRTDataProvider::ServeCheck(RequestConnection& conn, const std::string&, const Request& r) {
  StampLastCheck();
  Reply(conn, r.name, Format("AAAA %d|%d\n", 1, 1));
}

void CRTDataProvider::ServeProcessor(RequestConnection& conn, const std::string&, const Request& r) {
  cpu_->Sample();
  Reply(conn, r.name,
        Format("AAAA %f|%f|%f|%f|%f|%f\n", cpu_->GetTotalCpuUtil(), cpu_->GetSysCpuUtil(), cpu_->GetUsrCpuUtil(),
               cpu_->GetWioCpuUtil(), cpu_->GetIdleCpuUtil(), cpu_->GetRunq()));
}

void CRTDataProvider::ServeMemory(RequestConnection& conn, const std::string&, const Request& r) {
  mem_->Sample();
  Reply(conn, r.name,
        Format("AAAA %f|%f|%f|%f|%f|%f|%f|%f|%f|%f|%f\n", mem_->GetTotalMem(), mem_->GetUsedMem(),
               CalcPercent(mem_->GetTotalMem(), mem_->GetUsedMem()), mem_->GetTotalSwap(), mem_->GetUsedSwap(),
               CalcPercent(mem_->GetTotalSwap(), mem_->GetUsedSwap()), mem_->GetSwapIn(), mem_->GetSwapOut(),
               mem_->GetPageIn(), mem_->GetPageOut(), mem_->GetScanRate()));
}

void CRTDataProvider::ServeDiskRates(RequestConnection& conn, const std::string&, const Request& r) {
  disk_->Sample();
  Reply(conn, r.name,
        Format("AAAA %f|%f|%f|%f\n", disk_->GetReadBytes(), disk_->GetWriteBytes(), disk_->GetReadCount(),
               disk_->GetWriteCount()));
}

void CRTDataProvider::ServeDrives(RequestConnection& conn, const std::string&, const Request& r) {
  disk_->Sample();
  std::vector<std::string> rows;
  for (int i = 0; i < disk_->GetCount(); ++i) {
    double total = disk_->GetTotalSize(i), used = disk_->GetUsedSize(i);
    rows.push_back(ComposeFitted(
        [&](const std::vector<std::string>& t) {
          return Format("BBBB %s|%f|%f|%f|%f|%f|%f\n", t[0].c_str(), total, used, CalcPercent(total, used), 0.0, 0.0,
                        0.0);
        },
        {Sanitize(disk_->GetDriveName(i))}, ctx_.lead_bytes));
  }
  ReplyRows(conn, r.name, rows);
}

void CRTDataProvider::ServeInterfaces(RequestConnection& conn, const std::string&, const Request& r) {
  if_->Sample();
  std::vector<std::string> rows;
  for (int i = 0; i < if_->GetCount(); ++i) {
    rows.push_back(ComposeFitted(
        [&](const std::vector<std::string>& t) {
          return Format("BBBB %s|%f|%f|%f|%f|%f|%f|%f\n", t[0].c_str(), if_->GetInBytes(i), if_->GetOutBytes(i),
                        if_->GetInPackets(i), if_->GetOutPackets(i), 1.0, 1.0, 1.0);
        },
        {Sanitize(if_->GetIfName(i))}, ctx_.lead_bytes));
  }
  ReplyRows(conn, r.name, rows);
}

void CRTDataProvider::ServeProcesses(RequestConnection& conn, const std::string&, const Request& r) {
  process_->ScanProcesses(0);
  std::vector<std::string> rows;
  for (const ProcessRecord& p : process_->Processes()) {
    rows.push_back(ComposeFitted(
        [&](const std::vector<std::string>& t) {
          return Format("BBBB %d|%s|[%s]|%s\n", static_cast<int>(p.pid), t[0].c_str(), t[0].c_str(), t[0].c_str());
        },
        {p.name}, ctx_.lead_bytes));
  }
  ReplyRows(conn, r.name, rows);
}

void CRTDataProvider::ServeDirectory(RequestConnection& conn, const std::string& line, const Request& r) {
  std::vector<std::string> rows;
  for (const std::string& entry : lister_->List(RequestArgument(line))) {
    // Entries are rows of the lister's own fields; their names are already
    // free of line breaks and bars.
    rows.push_back(ComposeFitted([](const std::vector<std::string>& t) { return "BBBB " + t[0] + "\n"; }, {entry},
                                 ctx_.lead_bytes));
  }
  ReplyRows(conn, r.name, rows);
}

void CRTDataProvider::ServeCommand(RequestConnection& conn, const std::string& line, const Request& r) {
  Reply(conn, r.name, "AAAA OK\n");
  StartCommand(ParseCommandRequest(line));
}

void CRTDataProvider::ServeDownload(RequestConnection& conn, const std::string& line, const Request& r) {
  Reply(conn, r.name, "AAAA OK\n");
  StartDownload(ParseTransferRequest(line));
}

void CRTDataProvider::ServeUpload(RequestConnection& conn, const std::string& line, const Request& r) {
  Reply(conn, r.name, "AAAA OK\n");
  StartUpload(ParseTransferRequest(line));
}

void CRTDataProvider::ServeRules(RequestConnection& conn, const std::string&, const Request& r) {
  // Answered first: the fetch talks to the manager on its own connection.
  Reply(conn, r.name, "AAAA OK\n");
  Fetch(r.rules);
}

void CRTDataProvider::ServeAgentDownload(RequestConnection& conn, const std::string&, const Request& r) {
  Reply(conn, r.name, "AAAA OK\n");
  conf_->SetDownloadRequested(1);
  running_.store(0);
}

void CRTDataProvider::ServeRestart(RequestConnection& conn, const std::string&, const Request& r) {
  Reply(conn, r.name, "AAAA OK\n");
  conf_->SetRestartRequested(1);
  running_.store(0);
}

void CRTDataProvider::ServeDebugMode(RequestConnection& conn, const std::string& line, const Request& r) {
  Reply(conn, r.name, "AAAA ok\n");
  std::string arg = RequestArgument(line);
  if (arg == "on") conf_->SetDebugMode(1);
  else if (arg == "off") conf_->SetDebugMode(0);
}

void CRTDataProvider::ServeStopService(RequestConnection& conn, const std::string&, const Request& r) {
  // The answer goes out unlogged, before the stop.
  conn.SendAll("AAAA OK\n");
  if (stop_service_() != 0) stop_service_();
  if (conf_->IsDebugMode()) log_.Write(std::string("CRTDataProvider(") + r.name + ")");
}

}  // namespace orv
