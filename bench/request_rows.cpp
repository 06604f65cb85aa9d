// How long the request channel takes to answer "Q006" (every process as a
// row), from the request to the "CCCC" that ends the reply, over loopback:
// the channel's rows leaving in batches of at most 64 KiB (as the agent
// sends them) beside the same rows written one per row (as they went out
// before), on the same processes in the same run. At the host's process
// count and with 5,000 scripted processes.
//
//   orv-bench-request-rows [requests]      (default 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/run/rt_data_provider.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/processes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The agent's end of the channel; per_row writes each queued row at once.
class Connection final : public orv::RequestConnection {
 public:
  Connection(orv::platform::Socket& socket, bool per_row) : socket_(socket), per_row_(per_row) {}
  int WaitReadable(int timeout_ms) override { return socket_.WaitReadable(timeout_ms); }
  orv::platform::RecvStatus Fill(std::size_t n, int timeout_ms) override { return socket_.Fill(n, timeout_ms); }
  std::string_view Buffered() const override { return socket_.Buffered(); }
  void Consume(std::size_t n) override { socket_.Consume(n); }
  bool SendAll(std::string_view data) override { return socket_.SendAll(data); }
  void Queue(std::string_view data) override {
    if (per_row_) {
      socket_.SendAll(data);
    } else {
      socket_.Queue(data);
    }
  }
  bool Flush() override { return socket_.Flush(); }

 private:
  orv::platform::Socket& socket_;
  bool per_row_;
};

class ManyProcesses final : public orv::platform::ProcessSource {
 public:
  explicit ManyProcesses(std::uint32_t n) : n_(n) {}
  bool Snapshot(std::vector<orv::platform::ProcessEntry>* out) override {
    out->clear();
    for (std::uint32_t pid = 1; pid <= n_; ++pid) out->push_back({pid, "process" + std::to_string(pid) + ".exe"});
    return true;
  }
  bool Times(std::uint32_t, orv::platform::ProcessTimes*) override { return false; }

 private:
  std::uint32_t n_;
};

// Median ms from "Q006" to "CCCC" over the requests; -1 on a failure.
double Measure(orv::platform::ProcessSource* source, bool per_row, int requests, std::size_t* rows) {
  orv::platform::NetInit net;
  orv::platform::Listener listener;
  if (!listener.Listen("127.0.0.1", 0)) return -1;
  orv::platform::Socket manager;
  if (!manager.Connect("127.0.0.1", listener.Port(), 5000)) return -1;
  orv::platform::Socket agent = listener.Accept(5000);
  if (!agent.IsOpen()) return -1;

  // The channel's log lines go where the agent's would, beside this program.
  orv::AgentContext ctx = orv::AgentContext::ForFolder(orv::platform::ProgramFolder());
  ctx.timing.request_pause_ms = 0;
  auto conf = std::make_shared<orv::CAgentConf>();
  orv::RTHostSources sources;
  sources.processes = source;
  orv::CRTDataProvider rt(conf, ctx, nullptr, sources, orv::RTJobStarters{});
  Connection conn(agent, per_row);
  std::thread serve([&] { rt.ServeConnection(conn); });

  std::vector<double> ms;
  char buf[65536];
  for (int r = 0; r < requests; ++r) {
    const Clock::time_point t0 = Clock::now();
    manager.SendAll("Q006\n");
    std::string tail;
    std::size_t lines = 0;
    bool done = false;
    while (!done) {
      std::size_t got = 0;
      if (manager.Recv(buf, sizeof buf, 10000, &got) != orv::platform::RecvStatus::kData) break;
      tail.append(buf, got);
      lines += static_cast<std::size_t>(std::count(buf, buf + got, '\n'));
      done = tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "CCCC\n") == 0;
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
    if (!done) break;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    *rows = lines - 1;
  }
  manager.Close();
  serve.join();
  if (ms.size() != static_cast<std::size_t>(requests)) return -1;
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  orv::platform::SystemProcessSource host;
  ManyProcesses many(5000);
  struct Case {
    const char* what;
    orv::platform::ProcessSource* source;
  } cases[] = {{"the host's processes", &host}, {"5,000 processes", &many}};
  for (const Case& c : cases) {
    std::size_t rows = 0;
    const double before = Measure(c.source, true, requests, &rows);
    const double after = Measure(c.source, false, requests, &rows);
    if (before < 0 || after < 0) {
      std::printf("orv-bench-request-rows: %s: no whole reply\n", c.what);
      return 1;
    }
    std::printf("%s (%zu rows): one write per row %.2f ms, in batches %.2f ms (median of %d), ratio %.1fx\n", c.what,
                rows, before, after, requests, before / after);
  }
  return 0;
}
