/*
 * Runs a TCP server that plays the manager's side of the protocol. An accept thread starts one
 * thread per connection; each thread reads lines and records them, with every byte it sends, in a
 * shared transcript. It answers each request code from a scripted reply or from in-memory tables.
 * Scripts are set per code, either standing or one-shot and queued ahead of the standing one, and
 * pick a reply mode that can refuse, stay silent, corrupt, cut, trickle or flood the answer. mu_
 * guards the tables, records, scripts and outbound queues, and every change bumps generation_ and
 * notifies changed_, which the Wait methods block on.
 */
#include "central/central.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "central/fault_peer.h"
#include "common/line.h"
#include "common/numbers.h"

namespace orv::central {

// The R001 answer's fields in this order. Without DEBUG_MODE there are 31 columns; with it there
// are 32.
const std::vector<std::string> kGeneralColumns = {
    "HOST_NAME",
    "THSH_MEM", "THSH_SWAP", "THSH_CPU", "THSH_RUNQ", "THSH_SCANR", "THSH_BYTES_READ", "THSH_BYTES_WRITE",
    "THSH_MEM_COUNT", "THSH_SWAP_COUNT", "THSH_CPU_COUNT", "THSH_RUNQ_COUNT", "THSH_SCANR_COUNT",
    "THSH_BYTES_READ_COUNT", "THSH_BYTES_WRITE_COUNT",
    "POLL_GATHER", "POLL_REFLECT", "POLL_PROCMON", "POLL_FILEMON", "POLL_LOGMON",
    "POLL_PROCMON_ON", "POLL_FILEMON_ON", "POLL_LOGMON_ON", "POLL_SYSMON_ON",
    "FSTATUS_MEM", "FSTATUS_SWAP", "FSTATUS_CPU", "FSTATUS_RUNQ", "FSTATUS_SCANR",
    "FSTATUS_BYTES_READ", "FSTATUS_BYTES_WRITE",
    "DEBUG_MODE",
};

namespace {

// A received line longer than this is recorded and handled in pieces.
constexpr std::size_t kServerLineBound = 65536;
// Upload bytes kept per transfer; the rest is read and dropped.
constexpr std::size_t kMaxUploadKept = 64u << 20;
// Rows of an R002/R003 request kept; the rest is read and dropped.
constexpr std::size_t kMaxRequestRows = 4096;
// Slice of every wait, so that Stop() is seen quickly.
constexpr int kSliceMs = 20;
// A switch of the listener that the accept loop has not taken by then
// fails: only a loop that no longer turns gets there.
constexpr int kSwitchBoundMs = 10000;

// A line shorter than four characters is its own code, so "AB" gives "AB".
std::string Code(const std::string& line) { return line.substr(0, std::min<std::size_t>(4, line.size())); }

// The text after the code without its line end.
std::string Body(const std::string& line) {
  std::string text(LineText(line));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Table MakeTable(std::vector<std::string> columns) {
  Table t;
  t.columns = std::move(columns);
  return t;
}

// An empty string when the table has no such column; row must be below rows.size().
std::string Cell(const Table& t, std::size_t row, const char* column) {
  int c = t.Column(column);
  return c < 0 ? std::string() : t.rows[row][static_cast<std::size_t>(c)];
}

// One more than the largest parsed id: ids 3 and 7 give "8"; an empty table, or one with no "id"
// column, gives "1".
std::string NextId(const Table& t) {
  int c = t.Column("id");
  std::int64_t top = 0;
  if (c >= 0)
    for (const auto& row : t.rows) top = std::max(top, ParseInt64(row[static_cast<std::size_t>(c)]));
  return std::to_string(top + 1);
}

}  // namespace

// Per-connection state. The accept thread creates it, its serving thread reads and writes it, and
// Send() callers append to outbound under mu_.
struct Central::Conn {
  int id = 0;
  platform::Socket socket;
  std::string pending;               // received, not yet consumed (conn thread only)
  std::deque<std::string> outbound;  // guarded by Central::mu_
  bool channel = false;              // conn thread only
  bool silent = false;               // conn thread only
  bool open = true;                  // guarded by Central::mu_
  std::thread thread;
  // Set last by Serve, after the close is marked, so that the accept loop joins only threads that
  // are finishing.
  std::atomic<bool> done{false};
};

Central::Central() : Central(Options{}) {}

Central::Central(Options options) : options_(std::move(options)) {
  Table gen = MakeTable(kGeneralColumns);
  // One row of defaults in kGeneralColumns order. HOST_NAME is empty, so R001 falls back to the
  // host name the agent sent; DEBUG_MODE is "0", so the answer carries all 32 fields.
  gen.rows.push_back({"",
                      "90", "90", "90", "10", "200", "100000000", "100000000",
                      "3", "3", "3", "3", "3", "3", "3",
                      "60", "60", "60", "60", "60",
                      "1", "1", "1", "1",
                      "0", "0", "0", "0", "0", "0", "0",
                      "0"});
  tables_.Put("orv_gen_req", gen);
  // The other tables start empty but with their columns, so that queries and R002/R003 find them.
  tables_.Put("orv_fs_res", MakeTable({"id", "fs_name", "thsh_used_size_util", "fstatus"}));
  tables_.Put("orv_if_conf",
              MakeTable({"id", "if_name", "if_speed", "thsh_ppsin", "thsh_ppsout", "thsh_bpsin_util", "thsh_bpsout_util",
                         "fault_ppsin_count", "fault_ppsout_count", "fault_bpsin_util_count", "fault_bpsout_util_count",
                         "fstatus_ppsin", "fstatus_ppsout", "fstatus_bpsin_util", "fstatus_bpsout_util"}));
  tables_.Put("orv_procmon_req", MakeTable({"ID", "PROC_ID", "PROC_NAME", "PROC_PATH", "FLAG", "ONOFF", "FSTATUS"}));
  tables_.Put("orv_proccnt_req",
              MakeTable({"id", "name", "proc_args", "thsh_nproc", "fstatus", "thsh_nproc_count", "thsh_nproc_min"}));
  tables_.Put("orv_event_req", MakeTable({"seq", "E_NAME", "E_TYPE", "keyword", "casecomp"}));
  tables_.Put("orv_logmon_req",
              MakeTable({"seq", "full_file_path", "keyword", "is_down_a", "except", "casecomp", "maynot"}));
  tables_.Put("orv_filemon_req", MakeTable({"seq", "FULL_FILE_PATH"}));
  tables_.Put("orv_agent_verinfo", MakeTable({"node_id", "ver_oscode", "ver_imstype", "ver_updated", "restarttime",
                                              "installtime", "onoff"}));
  tables_.Put("orv_proc_list", MakeTable({"proc_id", "proc_name", "proc_args", "proc_path", "node_id"}));
  tables_.Put("orv_uptime", MakeTable({"node_id", "customer_id", "uptime"}));
  tables_.Put("orv_download_server", MakeTable({"download_host", "download_port", "download_root"}));
  tables_.Put("orv_oscode_list", MakeTable({"ver_oscode", "download_dir"}));
  tables_.Put("orv_agent_list", MakeTable({"name", "run_level", "updated", "os_flag"}));
}

// Stopping here joins every thread, so none runs on a freed object.
Central::~Central() { Stop(); }

bool Central::Start() {
  // Only the first call proceeds. started_ stays set even when Listen fails, so a later call also
  // returns false.
  if (started_.exchange(true)) return false;
  {
    std::lock_guard<std::mutex> lk(listener_mu_);
    if (!listener_.Listen(options_.address, options_.port)) return false;
    // port_ is what the listener reports, and it is what the L000 answer gives.
    port_ = listener_.Port();
    accept_running_ = true;
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Central::Stop() {
  // Only the first call does the work; later calls return at once.
  if (stop_.exchange(true)) return;
  {
    // Taking and releasing the mutex before notifying means a SleepMs that has just tested stop_
    // is already waiting and cannot miss the wake.
    std::lock_guard<std::mutex> lk(stop_mu_);
  }
  stop_cv_.notify_all();
  {
    // The same step for the accept loop's refusing wait.
    std::lock_guard<std::mutex> lk(listener_mu_);
  }
  listener_cv_.notify_all();
  // Cuts short an Accept that is waiting for a connection.
  wake_.Signal();
  // The accept thread is joined first so that no connection is added while the list below is
  // copied.
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lk(mu_);
    conns = conns_;
  }
  // The joins happen outside mu_, because serving threads take mu_ to record until they end.
  for (auto& c : conns)
    if (c->thread.joinable()) c->thread.join();
  std::lock_guard<std::mutex> lk(listener_mu_);
  listener_.Close();
}

// False when Stop() was called, before or during the wait; true after the full ms.
bool Central::SleepMs(int ms) {
  std::unique_lock<std::mutex> lk(stop_mu_);
  return !stop_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

// Callers hold listener_mu_. Asking for the current state succeeds without touching the listener;
// a failed Resume leaves refusing_ true.
bool Central::SwitchListener(bool refuse) {
  if (refuse == refusing_) return true;
  if (refuse) {
    // The port stays this side's while refusing: closed, another program's
    // connect could take its number as its own, and listening again would
    // fail. Connects are refused even when it could not be kept.
    listener_.Refuse();
    refusing_ = true;
    return true;
  }
  if (!listener_.Resume()) return false;
  refusing_ = false;
  return true;
}

void Central::AcceptLoop() {
  // Connection ids start at 1 and grow by one per accepted socket, so they order the connections
  // by arrival.
  int next_id = 1;
  while (!stop_) {
    bool accepting = false;
    {
      std::unique_lock<std::mutex> lk(listener_mu_);
      // A switch asked for by RefuseConnections is taken here, its result handed back and the
      // asker woken.
      if (switch_asked_) {
        switch_ok_ = SwitchListener(switch_refuse_);
        switch_asked_ = false;
        listener_cv_.notify_all();
      }
      // Nothing to accept while refusing: a wait that a switch or Stop()
      // cuts short.
      if (refusing_) {
        // The wait is bounded by accept_wait_ms, so the loop still turns and joins ended threads
        // while refusing.
        listener_cv_.wait_for(lk, std::chrono::milliseconds(options_.accept_wait_ms),
                              [this] { return switch_asked_ || stop_; });
      }
      accepting = !refusing_;
    }
    platform::Socket s;
    // The lock is not held here; a switch asked for meanwhile wakes the
    // wait.
    if (accepting) s = listener_.Accept(options_.accept_wait_ms, wake_);
    // A time-out, a wake or a refusing turn leaves the socket closed; such turns only reap
    // finished connections.
    if (!s.IsOpen()) {
      // Join the threads of ended connections so that long runs do not pile them up.
      std::vector<std::shared_ptr<Conn>> ended;
      {
        std::lock_guard<std::mutex> lk(mu_);
        for (auto& c : conns_)
          if (c->done && c->thread.joinable()) ended.push_back(c);
      }
      // The joins happen outside mu_, because a finishing thread may still take mu_ in MarkClosed.
      for (auto& c : ended) c->thread.join();
      continue;
    }
    auto conn = std::make_shared<Conn>();
    conn->id = next_id++;
    conn->socket = std::move(s);
    {
      std::lock_guard<std::mutex> lk(mu_);
      // The record exists before the thread starts, so every later Record or Note for this id
      // finds it, and WaitForConnections counts it.
      ConnectionRecord rec;
      rec.id = conn->id;
      records_[conn->id] = rec;
      conns_.push_back(conn);
      ++generation_;
    }
    changed_.notify_all();
    conn->thread = std::thread([this, conn] { Serve(conn); });
  }
  // From here on a caller switches the listener itself.
  std::lock_guard<std::mutex> lk(listener_mu_);
  // Once this is false, RefuseConnections switches the listener directly instead of waiting for
  // this loop.
  accept_running_ = false;
  listener_cv_.notify_all();
}

// Incoming lines go to received and incoming raw bytes to raw_received. first_code comes from the
// first line only. Each event also lands in the global transcript.
void Central::Record(Conn& conn, Direction dir, bool raw, const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    Event ev{conn.id, dir, raw, bytes};
    ConnectionRecord& rec = records_[conn.id];
    if (dir == Direction::kIn) {
      if (raw) {
        rec.raw_received += bytes;
      } else {
        if (rec.first_code.empty() && rec.received.empty()) rec.first_code = Code(bytes);
        rec.received.push_back(bytes);
      }
    }
    rec.events.push_back(ev);
    events_.push_back(ev);
    ++generation_;
    // The observer runs with mu_ held, so it must not call any method here that locks mu_.
    if (observer_) observer_(ev);
  }
  changed_.notify_all();
}

void Central::MarkClosed(Conn& conn) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    // With open false, Send() refuses this id, and unsent queued bytes are dropped.
    conn.open = false;
    conn.outbound.clear();
    records_[conn.id].closed = true;
    ++closed_count_;
    ++generation_;
  }
  changed_.notify_all();
}

bool Central::SendBytes(Conn& conn, const std::string& bytes, bool raw) {
  // The bytes are recorded even when the send fails.
  bool ok = conn.socket.SendAll(bytes);
  Record(conn, Direction::kOut, raw, bytes);
  return ok;
}

// Sends queued lines, then waits one slice for bytes. False when the peer
// closed, the receive failed or the central side stops.
bool Central::Pump(Conn& conn) {
  // Queued lines go out one per send, and mu_ is released around each send so that Send() callers
  // never wait on the network.
  for (;;) {
    std::string out;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (conn.outbound.empty()) break;
      out = std::move(conn.outbound.front());
      conn.outbound.pop_front();
    }
    if (!SendBytes(conn, out, false)) return false;
  }
  if (stop_) return false;
  char buf[4096];
  std::size_t got = 0;
  // One wait of kSliceMs, so queued lines and stop_ are checked at least every 20 ms. Any status
  // other than data or time-out ends the connection.
  switch (conn.socket.Recv(buf, sizeof buf, kSliceMs, &got)) {
    case platform::RecvStatus::kData:
      conn.pending.append(buf, got);
      return true;
    case platform::RecvStatus::kTimeout:
      return true;
    default:
      return false;
  }
}

// Returns 1 with a line ending in a line feed, or with a piece of kServerLineBound bytes when no
// line feed comes within it. A 70000-byte line arrives as 65536 bytes, then the rest with its line
// feed.
int Central::ReadLine(Conn& conn, std::string* line) {
  for (;;) {
    std::size_t nl = conn.pending.find('\n');
    if (nl != std::string::npos && nl < kServerLineBound) {
      *line = conn.pending.substr(0, nl + 1);
      conn.pending.erase(0, nl + 1);
      Record(conn, Direction::kIn, false, *line);
      return 1;
    }
    if (conn.pending.size() >= kServerLineBound) {
      *line = conn.pending.substr(0, kServerLineBound);
      conn.pending.erase(0, kServerLineBound);
      Record(conn, Direction::kIn, false, *line);
      return 1;
    }
    // When the connection ends, leftover bytes such as "abc" without a line feed are recorded and
    // put in *line, but 0 is returned, so Serve never answers them.
    if (!Pump(conn)) {
      if (!conn.pending.empty()) {
        *line = std::move(conn.pending);
        conn.pending.clear();
        Record(conn, Direction::kIn, false, *line);
      }
      return 0;
    }
  }
}

// Consumes exactly n bytes, or fewer when the connection ends, which returns false. out grows only
// up to keep bytes in all, counting what it held before. One raw event records at most keep bytes.
bool Central::ReadRaw(Conn& conn, std::size_t n, std::string* out, std::size_t keep) {
  std::size_t left = n;
  std::string recorded;
  bool ok = true;
  while (left > 0) {
    if (conn.pending.empty() && !Pump(conn)) {
      ok = false;
      break;
    }
    std::size_t take = std::min(left, conn.pending.size());
    if (out->size() < keep) out->append(conn.pending, 0, std::min(take, keep - out->size()));
    if (recorded.size() < keep) recorded.append(conn.pending, 0, std::min(take, keep - recorded.size()));
    conn.pending.erase(0, take);
    left -= take;
  }
  if (!recorded.empty()) Record(conn, Direction::kIn, true, recorded);
  return ok;
}

void Central::Serve(const std::shared_ptr<Conn>& conn) {
  for (;;) {
    std::string line;
    if (ReadLine(*conn, &line) <= 0) break;
    // Once the connection is a request channel or silent, lines are only recorded; from then on it
    // speaks only through Send().
    if (conn->channel || conn->silent) continue;  // recorded only
    if (!Dispatch(*conn, line)) break;
  }
  // Closing, marking and then setting done, in that order, means a joined thread has already
  // updated its record.
  conn->socket.Close();
  MarkClosed(*conn);
  conn->done = true;
}

// A one-shot reply queued for the code is used first, in push order. Otherwise the standing reply
// is used, and failing that a default Reply without lines, which falls through to the built-in
// answer.
Reply Central::TakeScript(const std::string& code) {
  std::lock_guard<std::mutex> lk(mu_);
  auto q = one_shot_.find(code);
  if (q != one_shot_.end() && !q->second.empty()) {
    Reply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  auto s = standing_.find(code);
  return s == standing_.end() ? Reply{} : s->second;
}

bool Central::Dispatch(Conn& conn, const std::string& line) {
  const std::string code = Code(line);
  Reply reply = TakeScript(code);
  // The script is taken before R002/R003 rows are read, so a refusal closes the connection without
  // reading them.
  if (reply.mode == Mode::kRefuse) return false;

  std::vector<std::string> rows;
  if (code == "R002" || code == "R003") {
    for (;;) {
      std::string row;
      if (ReadLine(conn, &row) <= 0) return false;
      if (HasCode(row, kEnd)) break;
      // Rows past kMaxRequestRows are read to the end marker but not answered.
      if (rows.size() < kMaxRequestRows) rows.push_back(row);
    }
  }
  // Statements run, and D901 queries are logged, even when the mode then closes the connection or
  // stays silent.
  if (code == "D000" || code == "D001") Execute(conn, line);
  if (code == "D901") {
    std::lock_guard<std::mutex> lk(mu_);
    queries_.push_back(Body(line));
  }
  if (reply.mode == Mode::kCloseAfterRead) return false;
  if (reply.mode == Mode::kSilent) {
    conn.silent = true;
    return true;
  }

  Answer answer;
  // Scripted lines win over every built-in answer. A code without a built-in answer gets no lines,
  // and so no bytes at all, while the connection stays open.
  if (reply.lines) {
    answer.lines = *reply.lines;
  } else if (code == "L000") {
    answer.lines = {Format("AAAA %s|%d\n", options_.address.c_str(), port_)};
  } else if (code == "R000" || code == "R004") {
    answer.lines = {"AAAA\n"};
  } else if (code == "R001") {
    answer = AnswerR001(line);
  } else if (code == "R002" || code == "R003") {
    answer = AnswerRows(code, rows);
  } else if (code == "D901") {
    answer = AnswerD901(line);
  } else if (code == "U000") {
    answer = AnswerU000(line);
  } else if (code == "U001") {
    answer.lines = {"AAAA\n", "AAAA\n"};
  }

  // An upload answers in two steps: the first line, then the data, then the second line.
  if (code == "U001") {
    Answer first;
    if (!answer.lines.empty()) first.lines = {answer.lines[0]};
    if (!SendAnswer(conn, reply, first)) return false;
    // A trickled answer is a slow answer, not a wrong one: the upload goes on.
    const bool goes_on = reply.mode == Mode::kNormal || reply.mode == Mode::kTrickle;
    // Without an OK first line, or in a mode other than normal or trickle, no data is read and the
    // connection stays open for further lines.
    if (first.lines.empty() || !HasCode(first.lines[0], kOk) || !goes_on) return true;
    std::string text = Body(line);
    std::size_t bar = text.rfind('|');
    std::string name = bar == std::string::npos ? text : text.substr(0, bar);
    std::int64_t size = bar == std::string::npos ? 0 : ParseInt64(text.substr(bar + 1));
    // The data comes in whole 1024-byte blocks: a size of 1500 reads 2048 bytes, and the stored
    // upload is then cut back to 1500.
    std::uint64_t blocks = size > 0 ? (static_cast<std::uint64_t>(size) + 1023) / 1024 * 1024 : 0;
    std::string data;
    bool whole = ReadRaw(conn, static_cast<std::size_t>(blocks), &data, kMaxUploadKept);
    if (size > 0 && data.size() > static_cast<std::uint64_t>(size)) data.resize(static_cast<std::size_t>(size));
    {
      std::lock_guard<std::mutex> lk(mu_);
      // The upload is stored even when the connection ended partway, holding what arrived.
      uploads_[name] = data;
      ++generation_;
    }
    changed_.notify_all();
    if (!whole) return false;
    if (answer.lines.size() > 1) {
      Answer second;
      second.lines = {answer.lines[1]};
      return SendAnswer(conn, reply, second);
    }
    // A scripted answer with only one line leaves nothing to send after the data, so the
    // connection goes silent.
    conn.silent = true;
    return true;
  }

  if (!SendAnswer(conn, reply, answer)) return false;
  if (code == "U000") return false;  // one file per connection
  const bool answered = reply.mode == Mode::kNormal || reply.mode == Mode::kTrickle;
  // An OK answer to R000 in normal or trickle mode makes this the request channel. Later lines are
  // only recorded, and RequestChannel() finds it.
  if (code == "R000" && answered && !answer.lines.empty() && HasCode(answer.lines[0], kOk)) {
    conn.channel = true;
    {
      std::lock_guard<std::mutex> lk(mu_);
      records_[conn.id].request_channel = true;
      ++generation_;
    }
    changed_.notify_all();
  }
  return true;
}

bool Central::SendAnswer(Conn& conn, const Reply& reply, const Answer& answer) {
  std::vector<std::string> lines = answer.lines;
  // The modes that alter the first line need one, so an empty answer gets "AAAA\n" here.
  auto first = [&]() -> std::string& {
    if (lines.empty()) lines.push_back("AAAA\n");
    return lines[0];
  };
  switch (reply.mode) {
    case Mode::kLowerCase:
      // Only the four code characters of each line are lowered.
      for (auto& l : lines)
        for (std::size_t i = 0; i < l.size() && i < 4; ++i)
          l[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(l[i])));
      break;
    case Mode::kUnknownCode:
      first().replace(0, std::min<std::size_t>(4, first().size()), "ZZZZ");
      break;
    case Mode::kNoPort: {
      std::string& l = first();
      std::size_t bar = l.find('|');
      // "AAAA host|1234\n" becomes "AAAA host\n".
      if (bar != std::string::npos) l = l.substr(0, bar) + "\n";
      break;
    }
    case Mode::kOversized: {
      std::string& l = first();
      std::string code = Code(l);
      // The line becomes the code, a space and x's up to len characters before its line feed: len
      // 10 with "AAAA" gives "AAAA xxxxx\n". len is at least the code's length plus one, so the
      // subtraction never underflows.
      std::size_t len = std::max<std::size_t>(reply.oversized_length, code.size() + 1);
      l = code;
      l += ' ';
      l.append(len - code.size() - 1, 'x');
      l += '\n';
      break;
    }
    case Mode::kCloseMidLine: {
      std::string l = first();
      // Sends only the first n bytes of the first line, never its line feed, then closes. "AAAA\n"
      // with no cut_at sends "AA"; a cut_at of 10 sends "AAAA".
      std::size_t n = reply.cut_at ? reply.cut_at : l.size() / 2;
      if (!l.empty() && l.back() == '\n') n = std::min(n, l.size() - 1);
      n = std::min(n, l.size());
      SendBytes(conn, l.substr(0, n), false);
      return false;
    }
    case Mode::kEndless: {
      const std::string code = Code(first());
      const std::size_t sent = SendEndless(conn.socket, code, [this] { return stop_.load(); });
      // One summary event with the count SendEndless returned takes the place of the bytes
      // themselves.
      Record(conn, Direction::kOut, false, Format("%s ... (%lu bytes, no line feed)", code.c_str(), static_cast<unsigned long>(sent)));
      return false;
    }
    case Mode::kTrickle:
      // One byte per send with gap_ms between them; each line is recorded once fully sent, and
      // Stop() ends the trickle with false.
      for (const auto& l : lines) {
        for (char c : l) {
          if (!conn.socket.SendAll(std::string_view(&c, 1))) return false;
          if (!SleepMs(reply.gap_ms)) return false;
        }
        Record(conn, Direction::kOut, false, l);
      }
      if (!answer.raw.empty()) return SendBytes(conn, answer.raw, true);
      return true;
    default:
      break;
  }
  // One send for the whole answer: separate small sends would wait on the
  // peer's delayed acknowledgement.
  std::string all;
  for (const auto& l : lines) all += l;
  all += answer.raw;
  bool ok = conn.socket.SendAll(all);
  for (const auto& l : lines) Record(conn, Direction::kOut, false, l);
  if (!answer.raw.empty()) Record(conn, Direction::kOut, true, answer.raw);
  return ok;
}

// While a refusal text is set, R001 gets FFFF with that text. Otherwise AAAA with the general
// row's values joined by bars, in kGeneralColumns order.
Central::Answer Central::AnswerR001(const std::string& line) {
  Answer a;
  std::vector<std::string> request;
  SplitFields(LineText(line), &request, 40);
  std::lock_guard<std::mutex> lk(mu_);
  if (refusal_) {
    a.lines = {Format("FFFF %s\n", Sanitize(*refusal_).c_str())};
    return a;
  }
  const Table* gen = tables_.Find("orv_gen_req");
  std::vector<std::string> values;
  for (const auto& column : kGeneralColumns) {
    std::string v;
    if (gen && !gen->rows.empty()) {
      int c = gen->Column(column);
      if (c >= 0) v = gen->rows[0][static_cast<std::size_t>(c)];
    }
    // An empty HOST_NAME takes the request's fourth field.
    if (column == "HOST_NAME" && v.empty() && request.size() > 3) v = request[3];
    // An empty DEBUG_MODE ends the list there, so the answer has 31 fields instead of 32.
    if (column == "DEBUG_MODE" && v.empty()) break;  // 31 fields
    values.push_back(Sanitize(v));
  }
  std::string text = "AAAA ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += '|';
    text += values[i];
  }
  a.lines = {text + "\n"};
  return a;
}

// Each request row whose name is in the table gets a BBBB line, and CCCC ends the list. An unknown
// name is added with default thresholds only while auto_register_ is on; otherwise it gets no
// line.
Central::Answer Central::AnswerRows(const std::string& code, const std::vector<std::string>& rows) {
  Answer a;
  const bool fs = code == "R002";
  const char* name = fs ? "orv_fs_res" : "orv_if_conf";
  const char* key_column = fs ? "fs_name" : "if_name";
  std::lock_guard<std::mutex> lk(mu_);
  Table* t = tables_.FindMutable(name);
  if (!t) {
    tables_.Put(name, MakeTable({"id", key_column}));
    t = tables_.FindMutable(name);
  }
  int key = t->AddColumn(key_column);
  for (const auto& row : rows) {
    if (!HasCode(row, kRow)) continue;
    std::vector<std::string> fields;
    if (SplitFields(LineText(row), &fields, 40) == 0) continue;
    // The first field is the filesystem or interface name, matched exactly against the key column.
    const std::string& wanted = fields[0];
    std::size_t at = t->rows.size();
    for (std::size_t i = 0; i < t->rows.size(); ++i)
      if (t->rows[i][static_cast<std::size_t>(key)] == wanted) {
        at = i;
        break;
      }
    if (at == t->rows.size()) {
      if (!auto_register_) continue;
      if (fs) {
        t->AddRow({{"id", NextId(*t)}, {key_column, wanted}, {"thsh_used_size_util", "90"}, {"fstatus", "0"}});
      } else {
        // The fifth field sets the speed when it parses above 0; otherwise 100000000.
        std::string speed = fields.size() > 4 && ParseInt64(fields[4]) > 0 ? fields[4] : "100000000";
        t->AddRow({{"id", NextId(*t)}, {key_column, wanted}, {"if_speed", speed},
                   {"thsh_ppsin", "100000"}, {"thsh_ppsout", "100000"},
                   {"thsh_bpsin_util", "80"}, {"thsh_bpsout_util", "80"},
                   {"fault_ppsin_count", "3"}, {"fault_ppsout_count", "3"},
                   {"fault_bpsin_util_count", "3"}, {"fault_bpsout_util_count", "3"},
                   {"fstatus_ppsin", "0"}, {"fstatus_ppsout", "0"},
                   {"fstatus_bpsin_util", "0"}, {"fstatus_bpsout_util", "0"}});
      }
      key = t->Column(key_column);
    }
    std::vector<std::string> out;
    if (fs) {
      out = {Cell(*t, at, "id"), wanted, Cell(*t, at, "thsh_used_size_util"), Cell(*t, at, "fstatus")};
    } else {
      // Nineteen fields, with "0" in the eighth, ninth, fourteenth and fifteenth places.
      out = {Cell(*t, at, "id"), wanted, Cell(*t, at, "if_speed"),
             Cell(*t, at, "thsh_ppsin"), Cell(*t, at, "thsh_ppsout"),
             Cell(*t, at, "thsh_bpsin_util"), Cell(*t, at, "thsh_bpsout_util"), "0", "0",
             Cell(*t, at, "fault_ppsin_count"), Cell(*t, at, "fault_ppsout_count"),
             Cell(*t, at, "fault_bpsin_util_count"), Cell(*t, at, "fault_bpsout_util_count"), "0", "0",
             Cell(*t, at, "fstatus_ppsin"), Cell(*t, at, "fstatus_ppsout"),
             Cell(*t, at, "fstatus_bpsin_util"), Cell(*t, at, "fstatus_bpsout_util")};
    }
    std::string text = "BBBB ";
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i) text += '|';
      text += Sanitize(out[i]);
    }
    a.lines.push_back(text + "\n");
  }
  a.lines.push_back("CCCC\n");
  return a;
}

Central::Answer Central::AnswerD901(const std::string& line) {
  Answer a;
  std::string query = Body(line);
  std::string now = NowText();
  std::lock_guard<std::mutex> lk(mu_);
  // A scripted reply for the statement's table wins over running the query.
  auto scripted = query_replies_.find(StatementTable(query));
  if (scripted != query_replies_.end()) {
    a.lines = scripted->second;
    return a;
  }
  QueryResult r = tables_.Query(query, now);
  if (!r.ok) {
    // A failed query still ends its list with CCCC after the FFFF line.
    a.lines = {Format("FFFF %s\n", Sanitize(r.error).c_str()), "CCCC\n"};
    return a;
  }
  for (const auto& row : r.rows) {
    std::string text = "BBBB ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) text += '|';
      text += Sanitize(row[i]);
    }
    a.lines.push_back(text + "\n");
  }
  a.lines.push_back("CCCC\n");
  return a;
}

void Central::Execute(Conn& conn, const std::string& line) {
  int y, mo, d, h, mi;
  // Date macros in the statement are filled from the clock's local date and time before it runs.
  DateParts(&y, &mo, &d, &h, &mi);
  std::string statement = ReplaceDateMacros(Body(line), y, mo, d, h, mi);
  std::string now = NowText();
  std::string refused;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Every statement is kept, whether it ran or not; executed_ and statement_errors_ tell the two
    // apart.
    statements_.push_back(statement);
    std::string error;
    if (tables_.Execute(statement, now, &error)) {
      ++executed_;
    } else {
      refused = error + ": " + statement;
      statement_errors_.push_back(refused);
    }
  }
  // A statement the tables cannot take is a remark of the transcript, next
  // to the line that carried it.
  if (!refused.empty()) Note(conn.id, "not executed: " + refused);
}

Central::Answer Central::AnswerU000(const std::string& line) {
  Answer a;
  std::string name = Body(line);
  std::lock_guard<std::mutex> lk(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) {
    a.lines = {"FFFF No such file\n"};
    return a;
  }
  // A non-negative announced size is reported in place of the real length, so the line may promise
  // more or fewer bytes than follow.
  std::int64_t size = it->second.announced >= 0 ? it->second.announced : static_cast<std::int64_t>(it->second.bytes.size());
  a.lines = {Format("AAAA %lld\n", static_cast<long long>(size))};
  // The file's bytes follow the AAAA line as raw bytes in the same send.
  a.raw = it->second.bytes;
  return a;
}

void Central::DateParts(int* y, int* mo, int* d, int* h, int* mi) {
  // The clock from the options when one is given, otherwise the real one.
  platform::Clock& clock = options_.clock ? *options_.clock : platform::RealClock();
  std::tm tm = clock.LocalTime(clock.Now());
  *y = tm.tm_year + 1900;
  *mo = tm.tm_mon + 1;
  *d = tm.tm_mday;
  *h = tm.tm_hour;
  *mi = tm.tm_min;
}

std::string Central::NowText() {
  platform::Clock& clock = options_.clock ? *options_.clock : platform::RealClock();
  std::tm tm = clock.LocalTime(clock.Now());
  // Zero-padded year-month-day and hours:minutes:seconds of local time.
  return Format("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
}

// ---- scripting ----

void Central::SetReply(const std::string& code, std::vector<std::string> lines) {
  Reply r;
  r.lines = std::move(lines);
  // A standing reply of fixed lines in the default mode.
  SetScript(code, std::move(r));
}

void Central::SetMode(const std::string& code, Mode mode, int gap_ms) {
  Reply r;
  // No lines are set, so the built-in answer goes out in the given mode.
  r.mode = mode;
  r.gap_ms = gap_ms;
  SetScript(code, std::move(r));
}

void Central::SetScript(const std::string& code, Reply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  // Replaces any earlier standing reply for the code.
  standing_[code] = std::move(reply);
}

void Central::PushScript(const std::string& code, Reply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  // Each queued reply is used once, in order, before the standing reply applies again.
  one_shot_[code].push_back(std::move(reply));
}

void Central::ClearScripts() {
  std::lock_guard<std::mutex> lk(mu_);
  standing_.clear();
  one_shot_.clear();
  // Tables, files, the refusal text and auto-registration are left as they are.
  query_replies_.clear();
}

void Central::SetQueryReply(const std::string& table, std::vector<std::string> lines) {
  std::string key = table;
  // Table names are kept lowercased as the keys of query replies.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> lk(mu_);
  query_replies_[key] = std::move(lines);
}

bool Central::RefuseConnections(bool refuse) {
  // switch_mu_ keeps one switch at a time in flight, since switch_asked_ and switch_ok_ hold only
  // one request.
  std::lock_guard<std::mutex> one(switch_mu_);
  std::unique_lock<std::mutex> lk(listener_mu_);
  // Before Start() or after the loop ended, no accept thread owns the listener, so the switch
  // happens here.
  if (!accept_running_) return SwitchListener(refuse);
  switch_refuse_ = refuse;
  switch_asked_ = true;
  listener_cv_.notify_all();
  wake_.Signal();
  // The accept thread takes the switch as soon as it wakes; the bound is
  // for a loop that no longer turns.
  listener_cv_.wait_for(lk, std::chrono::milliseconds(kSwitchBoundMs),
                        [this] { return !switch_asked_ || !accept_running_; });
  // The accept thread took it; its result is the answer.
  if (!switch_asked_) return switch_ok_;
  switch_asked_ = false;
  // The loop ended (Stop) before it took the switch: the listener is the
  // caller's now.
  if (!accept_running_) return SwitchListener(refuse);
  // The loop still runs but did not take the switch within the bound.
  return false;
}

void Central::SetGeneral(const std::string& column, const std::string& value) {
  std::lock_guard<std::mutex> lk(mu_);
  Table* gen = tables_.FindMutable("orv_gen_req");
  if (!gen) {
    tables_.Put("orv_gen_req", MakeTable(kGeneralColumns));
    gen = tables_.FindMutable("orv_gen_req");
  }
  // A missing row is created with an empty value per column.
  if (gen->rows.empty()) gen->rows.emplace_back(gen->columns.size());
  int c = gen->AddColumn(column);
  gen->rows[0][static_cast<std::size_t>(c)] = value;
}

void Central::SetRegistrationRefusal(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lk(mu_);
  // While set, R001 answers FFFF with this text; nullopt restores normal answers.
  refusal_ = std::move(text);
}

void Central::SetAutoRegister(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  // Governs whether R002/R003 add rows for names not yet in their tables.
  auto_register_ = on;
}

void Central::PutTable(const std::string& name, Table table) {
  std::lock_guard<std::mutex> lk(mu_);
  tables_.Put(name, std::move(table));
}

std::optional<Table> Central::GetTable(const std::string& name) const {
  std::lock_guard<std::mutex> lk(mu_);
  const Table* t = tables_.Find(name);
  if (!t) return std::nullopt;
  return *t;
}

QueryResult Central::Query(const std::string& select) const {
  std::lock_guard<std::mutex> lk(mu_);
  return tables_.Query(select);
}

std::vector<std::string> Central::Statements() const {
  std::lock_guard<std::mutex> lk(mu_);
  return statements_;
}

std::size_t Central::StatementsExecuted() const {
  std::lock_guard<std::mutex> lk(mu_);
  return executed_;
}

std::vector<std::string> Central::StatementErrors() const {
  std::lock_guard<std::mutex> lk(mu_);
  return statement_errors_;
}

std::vector<std::string> Central::Queries() const {
  std::lock_guard<std::mutex> lk(mu_);
  return queries_;
}

void Central::PutFile(const std::string& name, std::string bytes, std::int64_t announced_size) {
  std::lock_guard<std::mutex> lk(mu_);
  files_[name] = File{std::move(bytes), announced_size};
}

std::optional<std::string> Central::Upload(const std::string& name) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = uploads_.find(name);
  if (it == uploads_.end()) return std::nullopt;
  // The last upload under this name, which may be partial when its connection ended early.
  return it->second;
}

int Central::RequestChannel() const {
  std::lock_guard<std::mutex> lk(mu_);
  // Searches from the last record back, so the latest open channel in the records' order is found.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it)
    if (it->second.request_channel && !it->second.closed) return it->first;
  return -1;
}

std::vector<int> Central::RequestChannels() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<int> ids;
  for (const auto& [id, rec] : records_)
    if (rec.request_channel && !rec.closed) ids.push_back(id);
  return ids;
}

int Central::WaitForRequestChannel(int timeout_ms) {
  int id = -1;
  // Returns -1 when no open request channel appears in time.
  WaitUntil([&] { return (id = RequestChannel()) >= 0; }, timeout_ms);
  return id;
}

bool Central::Send(int connection, std::string bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& c : conns_) {
    if (c->id != connection) continue;
    if (!c->open) return false;
    // The serving thread sends the bytes at its next Pump, within about one kSliceMs slice. False
    // for an unknown or closed id.
    c->outbound.push_back(std::move(bytes));
    return true;
  }
  return false;
}

std::vector<ConnectionRecord> Central::Connections() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<ConnectionRecord> out;
  for (const auto& [id, rec] : records_) out.push_back(rec);
  return out;
}

std::optional<ConnectionRecord> Central::Connection(int id) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::vector<Event> Central::Transcript() const {
  std::lock_guard<std::mutex> lk(mu_);
  return events_;
}

std::vector<Event> Central::TranscriptSince(std::size_t from) const {
  std::lock_guard<std::mutex> lk(mu_);
  if (from >= events_.size()) return {};
  // Events from index from onward; an index at or past the end gives none.
  return std::vector<Event>(events_.begin() + static_cast<std::ptrdiff_t>(from), events_.end());
}

void Central::Note(int connection, const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    Event ev{connection, Direction::kNote, false, text};
    auto rec = records_.find(connection);
    // A note for an unknown id still goes into the global transcript.
    if (rec != records_.end()) rec->second.events.push_back(ev);
    events_.push_back(ev);
    ++generation_;
    if (observer_) observer_(ev);
  }
  changed_.notify_all();
}

std::vector<std::string> Central::LinesWithCode(std::string_view code) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out;
  for (const auto& ev : events_)
    if (ev.direction == Direction::kIn && !ev.raw && HasCode(ev.bytes, code)) out.push_back(ev.bytes);
  return out;
}

void Central::SetObserver(std::function<void(const Event&)> observer) {
  std::lock_guard<std::mutex> lk(mu_);
  observer_ = std::move(observer);
}

bool Central::WaitForConnections(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lk(mu_);
  // True when the count was reached before the time-out.
  return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return records_.size() >= n; });
}

bool Central::WaitForClosed(std::size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> lk(mu_);
  return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return closed_count_ >= n; });
}

bool Central::WaitForLine(std::string_view code, int timeout_ms, std::size_t count) {
  std::unique_lock<std::mutex> lk(mu_);
  // Counts matching incoming lines across all connections together.
  return changed_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
    std::size_t k = 0;
    for (const auto& ev : events_)
      if (ev.direction == Direction::kIn && !ev.raw && HasCode(ev.bytes, code)) ++k;
    return k >= count;
  });
}

bool Central::WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    // generation_ is read before pred runs, so a change made while pred runs ends the next wait at
    // once instead of being missed.
    std::uint64_t seen = generation_;
    // pred runs without mu_, so it can call the accessors here that lock mu_.
    lk.unlock();
    bool ok = pred();
    lk.lock();
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    changed_.wait_until(lk, deadline, [&] { return generation_ != seen; });
  }
}

int Central::UnusedPort() {
  platform::NetInit net;
  platform::Listener l;
  // Port 0 lets the system pick a free loopback port, which is read and then released; 0 when
  // listening fails.
  if (!l.Listen("127.0.0.1", 0)) return 0;
  int port = l.Port();
  l.Close();
  return port;
}

// Shows bytes on one line: line feeds and carriage returns as \n and \r, other control bytes as \x
// followed by two hex digits, so "a\tb\n" shows as a\x09b\n. Backslashes are doubled only with
// kDoubled, which keeps the shown text unambiguous.
std::string ShownBytes(std::string_view bytes, Backslash backslash) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\' && backslash == Backslash::kDoubled) {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace orv::central
