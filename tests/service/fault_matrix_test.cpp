// The service's exchanges with the central side (finding the manager, the
// upgrade switch, the download information, the file download) against
// every way the central side can fail them: each call comes back on its
// own within its receive time-outs, with its result and its log line.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "central/central.h"
#include "central/fault_peer.h"
#include "common/program_names.h"
#include "fakes/fault_timer.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"
#include "service/orv_util.h"
#include "service/service_lines.h"
#include "service/thread_upgrade.h"

namespace orv::service {
namespace {

using central::Central;
using central::Fault;
using central::Table;

// The service's receive and connect time-outs in these tests.
constexpr int kTimeoutMs = 200;

struct Exchange {
  const char* name;
  const char* code;  // the request the fault hits
  // Runs the exchange against the central side with the given receive
  // time-out; true on success.
  std::function<bool(Central&, const std::string& folder, int receive_ms)> run;
  // Result per cell, in the order of FaultCells().
  std::vector<bool> results;
};

std::shared_ptr<TORVUtil> Util(Central& c, const std::string& folder, int receive_ms) {
  auto u = std::make_shared<TORVUtil>(platform::JoinPath(folder, kServiceProgram));
  u->Node_id = "17";
  u->Customer_id = "cust";
  u->LoadBalancer_ip = "127.0.0.1";
  u->LoadBalancer_port = std::to_string(c.Port());
  u->Manager_ip = "127.0.0.1";
  u->Manager_port = std::to_string(c.Port());
  u->DLServer_ip = "127.0.0.1";
  u->DLServer_port = std::to_string(c.Port());
  u->timing.recv_timeout_ms = receive_ms;
  u->timing.connect_timeout_ms = kTimeoutMs;
  return u;
}

void PutTables(Central& c) {
  Table server{{"download_host", "download_port", "download_root"}, {}};
  server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", "9100"}, {"download_root", "/orv"}});
  c.PutTable("orv_download_server", server);
  Table verinfo{{"node_id", "onoff", "ver_updated"}, {}};
  verinfo.AddRow({{"node_id", "17"}, {"onoff", "1"}, {"ver_updated", "1"}});
  c.PutTable("orv_agent_verinfo", verinfo);
  c.PutFile("/orv/a.exe", std::string(2000, 'b'));
}

std::vector<Exchange> Exchanges() {
  // Only a whole line that fits the reader's buffer is an answer: a line
  // the peer cut off, one longer than the buffer and an endless one are
  // failed receives, so only the slow but whole answer succeeds.
  //  refuse silence close  mid   within past  over   code   endless
  return {
      {"GetORVManager", "L000",
       [](Central& c, const std::string& d, int r) { return Util(c, d, r)->GetORVManager(); },
       {false, false, false, false, true, false, false, false, false}},
      {"GetUpgradeOnOff", "D901",
       [](Central& c, const std::string& d, int r) { return Util(c, d, r)->GetUpgradeOnOff(); },
       {false, false, false, false, true, false, false, false, false}},
      {"GetDownloadInfo", "D901",
       [](Central& c, const std::string& d, int r) { return Util(c, d, r)->GetDownloadInfo(); },
       {false, false, false, false, true, false, false, false, false}},
      {"downloadFile", "U000",
       [](Central& c, const std::string& d, int r) {
         TThreadUpgrade w(Util(c, d, r), platform::JoinPath(d, kServiceProgram));
         return w.downloadFile("/orv/a.exe", platform::JoinPath(d, "a.exe.tmp"));
       },
       {false, false, false, false, true, false, false, false, false}},
  };
}

TEST(ServiceFaultMatrix, EveryExchangeAgainstEveryFault) {
  for (const Exchange& x : Exchanges()) {
    for (std::size_t i = 0; i < central::FaultCells().size(); ++i) {
      const auto& cell = central::FaultCells()[i];
      SCOPED_TRACE(std::string(x.name) + ": " + cell.name);
      test::TempDir dir;
      platform::MakeDirectory(platform::JoinPath(dir.path(), "conf"));
      Central c;
      ASSERT_TRUE(c.Start());
      PutTables(c);
      central::ApplyFault(c, x.code, cell.fault, kTimeoutMs);

      // Against a trickle within the time-out (gaps of a twentieth of
      // kTimeoutMs) each receive waits five times kTimeoutMs, so a
      // scheduling stall of a loaded host cannot pass for a peer that went
      // quiet.
      const int receive_ms = cell.fault == Fault::kTrickleWithin ? 5 * kTimeoutMs : kTimeoutMs;
      auto call = std::async(std::launch::async, [&] { return x.run(c, dir.path(), receive_ms); });
      // Two answers may each wait one time-out; a trickled answer takes its
      // bytes times the gap; an endless one is read a byte at a time up to
      // the peer's limit.
      const int extra_ms = cell.fault == Fault::kTrickleWithin || cell.fault == Fault::kEndless ? 8000 : 0;
      ASSERT_EQ(call.wait_for(std::chrono::milliseconds(2 * kTimeoutMs + test::kFaultSlackMs + extra_ms)),
                std::future_status::ready);
      EXPECT_EQ(call.get(), x.results[i]);
      // A failed exchange leaves its error in the log; a download leaves no
      // partial file behind; no logged value passes the reader's buffer.
      const std::vector<std::string> log = test::LogMessages(platform::JoinPath(dir.path(), "conf"));
      const std::size_t buffer = std::string(x.code) == "U000" ? kDownloadBuffer : kReplyBuffer;
      for (const std::string& l : log) EXPECT_LE(l.size(), buffer + 128) << l.substr(0, 80);
      if (!x.results[i]) {
        ASSERT_FALSE(log.empty());
        bool error = false;
        for (const std::string& l : log) {
          error = error || l.rfind("Error: ", 0) == 0 || l.find("incomplete") != std::string::npos;
        }
        EXPECT_TRUE(error) << (log.empty() ? "" : log.back());
      }
      if (std::string(x.code) == "U000") {
        const std::string tmp = platform::JoinPath(dir.path(), "a.exe.tmp");
        if (x.results[i]) {
          EXPECT_EQ(platform::FileExists(tmp), true);
        } else {
          EXPECT_FALSE(platform::FileExists(tmp));
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::service
