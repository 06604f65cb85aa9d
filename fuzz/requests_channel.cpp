// The request channel serving a scripted connection, with the host sources
// faked and the job, rule and service starters stubbed, so that nothing
// runs and nothing waits. The input's first byte seeds the chunking of the
// rest, which is the manager's request stream as it arrives; its bit 0 makes
// the service stop fail (so it runs twice), its bit 1 gives the host's
// drives, adapters, processes and entries names longer than a line.
//
// Property, from a model that cuts the stream into lines of at most 2047
// bytes:
// - every whole line with a known code gets exactly the replies its code
//   gives, in order: "AAAA 1|1" for the check, one "AAAA" row of numbers
//   for the live values, a row per drive, adapter or process (or entry)
//   ended by "CCCC", "AAAA OK" (or "AAAA ok") for the others;
// - a job or rule request calls its starter once, with what its whole line
//   says; the service stop runs once, or twice when the first run fails;
// - a cut line (no line feed) or an unknown code gets no reply, starts
//   nothing and ends the channel with "Recieve data is strange at Real
//   Time"; the end of the stream ends it with "Read Buffer Error at Real
//   Time"; a download or restart request ends it after its reply;
// - every reply is one write of one line, ending with its line feed, of at
//   most 2047 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core/agent_conf.h"
#include "agent/core/agent_context.h"
#include "agent/run/rt_data_provider.h"
#include "agent/run/rt_requests.h"
#include "check.h"
#include "log_folder.h"
#include "fakes/fake_clock.h"
#include "fakes/scripted_sources.h"
#include "platform/dirs.h"
#include "platform/processes.h"

namespace {

using namespace orv;

constexpr std::size_t kBound = 2047;

// Hands out the stream in chunks whose sizes follow the seed; always
// readable (bytes or the end); records each write.
class ScriptedConnection final : public RequestConnection {
 public:
  ScriptedConnection(std::string_view stream, std::uint32_t seed) : stream_(stream), seed_(seed | 1) {}
  int WaitReadable(int) override { return 1; }
  platform::RecvStatus Fill(std::size_t n, int) override {
    if (pos_ < buf_.size()) return platform::RecvStatus::kData;
    if (stream_.empty()) return platform::RecvStatus::kClosed;
    seed_ = seed_ * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed_ >> 16) % ((seed_ & 0x80) ? 7 : 3000);
    chunk = std::min({chunk, n, stream_.size()});
    buf_.assign(stream_.substr(0, chunk));
    pos_ = 0;
    stream_.remove_prefix(chunk);
    return platform::RecvStatus::kData;
  }
  std::string_view Buffered() const override { return std::string_view(buf_).substr(pos_); }
  void Consume(std::size_t n) override { pos_ += std::min(n, buf_.size() - pos_); }
  bool SendAll(std::string_view data) override {
    sent.emplace_back(data);
    return true;
  }
  // Each queued piece is one reply line: kept as its own entry.
  void Queue(std::string_view data) override { sent.emplace_back(data); }
  bool Flush() override { return true; }

  std::vector<std::string> sent;

 private:
  std::string_view stream_;
  std::uint32_t seed_;
  std::string buf_;
  std::size_t pos_ = 0;
};

class FakeProcesses final : public platform::ProcessSource {
 public:
  bool Snapshot(std::vector<platform::ProcessEntry>* out) override {
    *out = entries;
    return true;
  }
  bool Times(std::uint32_t, platform::ProcessTimes*) override { return false; }
  std::vector<platform::ProcessEntry> entries;
};

class FakeDirs final : public platform::DirSource {
 public:
  bool FixedDrives(std::vector<std::string>* roots) override {
    *roots = {"C:\\", "D:\\"};
    return true;
  }
  bool List(const std::string& path, std::size_t max_entries, std::vector<platform::DirEntry>* out) override {
    out->clear();
    if (path.find('?') != std::string::npos) return false;
    const char* names[] = {"a", "b|c", "line\nfeed", "long"};
    for (const char* name : names) {
      if (out->size() >= max_entries) break;
      platform::DirEntry e;
      e.name = std::string(name) == "long" ? long_name : name;
      e.is_dir = out->size() % 2 == 0;
      e.size = 4096 * out->size();
      out->push_back(e);
    }
    return true;
  }
  std::string long_name;
};

class NoWait final : public platform::Sleeper {
 public:
  bool Sleep(std::int64_t) override { return true; }
};

// Made afresh for each input: sources record what is asked of them.
struct Sources {
  test::ScriptedCounters counters;
  test::ScriptedMemory memory;
  test::ScriptedVolumes volumes;
  test::ScriptedAdapters adapters;
  FakeProcesses processes;
  FakeDirs dirs;

  // Names with bars and line feeds; with long, past the longest line.
  explicit Sources(bool long_names) {
    const std::size_t n = long_names ? 2060 : 8;
    memory.status = {8ull << 30, 3ull << 30, 2ull << 30, 1ull << 30};
    volumes.Add("C:", "sys", 100ull << 30, 40ull << 30);
    volumes.Add("D|\n" + std::string(n, 'd'), "", 1ull << 40, 0);
    adapters.Add("eth0", 2);
    adapters.Add("if|\n" + std::string(n, 'i'), 3);
    processes.entries = {{1, "init"}, {42, "a|b\nc"}, {7, std::string(n, 'p')}};
    dirs.long_name = std::string(n, 'n');
  }
};

struct Host {
  test::FakeClock clock;
  NoWait no_wait;
  orv::fuzz::LogFolder log{"orv-fuzz-rt"};

  Host() {
    clock.now = 1765500000;
    clock.mono_ms = 5000;
  }
};

Host& TheHost() {
  static Host host;
  return host;
}

int CountMessage(const std::vector<std::string>& log, std::string_view message) {
  int n = 0;
  for (const std::string& l : log) {
    // "[YYYY-MM-DD HH:MM:SS] message"
    if (l.size() > 22 && std::string_view(l).substr(22).rfind(message, 0) == 0) ++n;
  }
  return n;
}

// A reply row of count numbers after "AAAA ".
bool IsNumberRow(const std::string& r, int count) {
  if (r.rfind("AAAA ", 0) != 0) return false;
  std::string_view body = std::string_view(r).substr(5, r.size() - 6);
  int fields = 1;
  for (char c : body) {
    if (c == '|') ++fields;
    else if (!(c == '.' || c == '-' || (c >= '0' && c <= '9'))) return false;
  }
  return fields == count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Host& host = TheHost();
  const std::uint32_t seed = data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  AgentContext ctx = AgentContext::ForFolder(host.log.path());
  ctx.log_folder = host.log.path();
  ctx.clock = &host.clock;
  ctx.sleeper = &host.no_wait;
  ctx.timing.request_pause_ms = 0;
  ctx.timing.select_ms = 0;
  ctx.timing.recv_timeout_ms = 0;

  auto conf = std::make_shared<CAgentConf>();
  conf->SetNodeId(17);
  conf->SetCustomerId("cust");

  std::vector<CommandRequest> commands;
  std::vector<std::pair<char, TransferRequest>> transfers;
  std::vector<int> fetches;
  int stop_calls = 0;
  const bool stop_fails = (seed & 1) != 0;
  Sources fake((seed & 2) != 0);
  RTHostSources sources{&fake.counters, &fake.memory, &fake.volumes, &fake.adapters, &fake.processes, &fake.dirs};
  RTJobStarters starters;
  starters.command = [&](const CommandRequest& r) { commands.push_back(r); };
  starters.download = [&](const TransferRequest& r) { transfers.emplace_back('d', r); };
  starters.upload = [&](const TransferRequest& r) { transfers.emplace_back('u', r); };
  starters.fetch = [&](int n) { fetches.push_back(n); };

  ScriptedConnection conn(stream, seed);
  {
    CRTDataProvider rt(
        conf, ctx,
        [&] {
          ++stop_calls;
          return stop_fails ? 1 : 0;
        },
        sources, std::move(starters));
    rt.ServeConnection(conn);
  }
  const std::vector<std::string> log = host.log.TakeLines();

  // Every reply: one line per write, bounded.
  for (const std::string& r : conn.sent) {
    FUZZ_CHECK(!r.empty() && r.size() <= kBound && r.find('\n') == r.size() - 1);
  }

  // The model.
  std::size_t pos = 0, reply = 0, want_commands = 0, want_transfers = 0, want_fetches = 0, logged_requests = 0;
  int want_stops = 0, debug = 0;
  bool strange = false, read_end = false, download = false, restart = false;
  auto next_reply = [&]() -> const std::string& {
    FUZZ_CHECK(reply < conn.sent.size());
    return conn.sent[reply++];
  };
  auto rows = [&](std::size_t count) {
    std::size_t n = 0;
    while (true) {
      const std::string& r = next_reply();
      if (r == "CCCC\n") break;
      FUZZ_CHECK(r.rfind("BBBB ", 0) == 0);
      ++n;
    }
    if (count != SIZE_MAX) FUZZ_CHECK(n == count);
  };
  for (;;) {
    if (pos == stream.size()) {
      read_end = true;
      break;
    }
    std::size_t feed = stream.find('\n', pos);
    std::size_t end = feed == std::string_view::npos ? stream.size() : std::min(feed + 1, stream.size());
    if (end - pos > kBound) end = pos + kBound;
    const std::string line(stream.substr(pos, end - pos));
    pos = end;
    if (line.rfind("Q000", 0) != 0) ++logged_requests;
    if (line.back() != '\n') {
      strange = true;
      break;
    }
    const std::string code = line.substr(0, std::min<std::size_t>(4, line.size()));
    bool ends = false;
    if (code == "Q000") {
      FUZZ_CHECK(next_reply() == "AAAA 1|1\n");
    } else if (code == "Q001") {
      FUZZ_CHECK(IsNumberRow(next_reply(), 6));
    } else if (code == "Q002") {
      FUZZ_CHECK(IsNumberRow(next_reply(), 11));
    } else if (code == "Q003") {
      FUZZ_CHECK(IsNumberRow(next_reply(), 4));
    } else if (code == "Q004") {
      rows(fake.volumes.drives.size());
    } else if (code == "Q005") {
      rows(fake.adapters.adapters.size());
    } else if (code == "Q006") {
      rows(fake.processes.entries.size());
    } else if (code == "Q007") {
      rows(SIZE_MAX);
    } else if (code == "E001") {
      FUZZ_CHECK(next_reply() == "AAAA OK\n");
      const CommandRequest want = ParseCommandRequest(line);
      FUZZ_CHECK(want_commands < commands.size());
      const CommandRequest& got = commands[want_commands++];
      FUZZ_CHECK(got.id == want.id && got.mode == want.mode && got.text == want.text);
    } else if (code == "E002" || code == "E003") {
      FUZZ_CHECK(next_reply() == "AAAA OK\n");
      const TransferRequest want = ParseTransferRequest(line);
      FUZZ_CHECK(want_transfers < transfers.size());
      const auto& [kind, got] = transfers[want_transfers++];
      FUZZ_CHECK(kind == (code == "E002" ? 'd' : 'u'));
      FUZZ_CHECK(got.id == want.id && got.address == want.address && got.port == want.port &&
                 got.remote_name == want.remote_name && got.local_path == want.local_path);
    } else if (code.size() == 4 && code.compare(0, 3, "S00") == 0 && code[3] >= '1' && code[3] <= '7') {
      FUZZ_CHECK(next_reply() == "AAAA OK\n");
      FUZZ_CHECK(want_fetches < fetches.size() && fetches[want_fetches++] == code[3] - '0');
    } else if (code == "QG06" || code == "QG07") {
      FUZZ_CHECK(next_reply() == "AAAA OK\n");
      (code == "QG06" ? download : restart) = true;
      ends = true;
    } else if (code == "QG08") {
      FUZZ_CHECK(next_reply() == "AAAA ok\n");
      const std::string arg = RequestArgument(line);
      if (arg == "on") debug = 1;
      if (arg == "off") debug = 0;
    } else if (code == "QG04") {
      FUZZ_CHECK(next_reply() == "AAAA OK\n");
      want_stops += stop_fails ? 2 : 1;
    } else {
      strange = true;
      break;
    }
    if (ends) break;
  }

  FUZZ_CHECK(reply == conn.sent.size());
  FUZZ_CHECK(want_commands == commands.size() && want_transfers == transfers.size() &&
             want_fetches == fetches.size());
  FUZZ_CHECK(stop_calls == want_stops);
  FUZZ_CHECK(conf->IsDebugMode() == debug);
  FUZZ_CHECK(conf->IsDownloadRequested() == (download ? 1 : 0) && conf->IsRestartRequested() == (restart ? 1 : 0));
  FUZZ_CHECK(CountMessage(log, "Recieve data is strange at Real Time") == (strange ? 1 : 0));
  FUZZ_CHECK(CountMessage(log, "Read Buffer Error at Real Time") == (read_end ? 1 : 0));
  FUZZ_CHECK(CountMessage(log, "CRTDataProvider::requested: ") == static_cast<int>(logged_requests));
  return 0;
}
