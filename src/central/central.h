// The central side in one object: load balancer, manager and file server
// behind a single loopback listener, for tests, the demo and benchmarks.
//
// Every connection is served by a thread of its own. Each line that arrives
// is recorded (raw bytes, line feed included) and answered by its code:
//
//   "L000"  "AAAA <address>|<port>\n" naming this central side itself
//   "R000"  "AAAA\n"; the connection then becomes the request channel: lines
//           queued with Send() go out on it and every line the agent sends
//           back is recorded, never answered (Requester, request_channel.h,
//           keeps channels alive, sends requests and checks the replies)
//   "R001"  "AAAA" with the 32 general fields (row of table "orv_gen_req",
//           see kGeneralColumns), or "FFFF <text>" after
//           SetRegistrationRefusal()
//   "R002"  reads the agent's "BBBB" drive rows up to "CCCC", answers one
//           "BBBB id|name|thsh_used_size_util|fstatus" row per drive it listed
//           (table "orv_fs_res", keyed by column "fs_name"), then "CCCC"
//   "R003"  the same for interfaces: 19-field rows from table "orv_if_conf"
//           keyed by column "if_name"
//   "R004"  "AAAA\n"
//   "D000", "D001"  executed on the tables (see table_store.h), no answer
//   "D901"  the select run on the tables: "BBBB" rows in the select's column
//           order, then "CCCC"; a query that cannot be answered gets
//           "FFFF <reason>" and "CCCC"
//   "F000"  recorded, no answer
//   "U000 <name>"  "AAAA <size>\n" and the bytes of a file put with PutFile(),
//                  or "FFFF No such file\n"
//   "U001 <name>|<size>"  "AAAA\n", then reads the blocks (size rounded up to
//                  1024) and answers "AAAA\n" again; the bytes are kept
//   any other code: recorded, no answer
//
// Replies and misbehaviours are scripted per request code (SetReply,
// SetMode, SetScript, PushScript). A drive or interface that the agent lists
// but the table lacks is added to the table with default rules (new id =
// largest id + 1), as a manager registering a new host would; with
// SetAutoRegister(false) it is skipped instead.
//
// Several Central objects can run side by side (e.g. a load balancer that
// names a second Central as the manager). Every wait inside is cut short by
// Stop(), which returns within a few tens of milliseconds even with silent
// or trickling connections open.
//
// Typical test:
//   orv::central::Central central;
//   ASSERT_TRUE(central.Start());
//   central.SetMode("R004", orv::central::Mode::kSilent);
//   ... run the agent against 127.0.0.1:central.Port() ...
//   ASSERT_TRUE(central.WaitForLine("R004", 5000));
//   auto lines = central.LinesWithCode("D000");
//   central.Stop();
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "central/table_store.h"
#include "platform/clock.h"
#include "platform/net.h"

namespace orv::central {

// How the central side answers a request.
enum class Mode {
  kNormal,          // the scripted lines, or the default answer
  kRefuse,          // close the connection as soon as the request line is read:
                    // nothing more is read (not even R002/R003 rows), nothing sent
  kCloseAfterRead,  // read the whole request (rows up to "CCCC" for R002/R003),
                    // execute statements, then close without answering
  kSilent,          // read the request, answer nothing and keep the connection
                    // open (still recording) until the peer closes or Stop()
  kCloseMidLine,    // send the first cut_at bytes (0: half) of the first answer
                    // line, then close
  kTrickle,         // send the answer one byte at a time, gap_ms between bytes
  kOversized,       // the first answer line becomes its code, a blank and 'x'
                    // filler up to oversized_length characters, then "\n"
  kLowerCase,       // the answer lines' codes in lower case ("aaaa ...")
  kUnknownCode,     // the first answer line's code replaced by "ZZZZ"
  kNoPort,          // the first answer line cut before its first '|', then "\n"
                    // (for L000: "AAAA 127.0.0.1\n")
  kEndless,         // the first answer line's code and a blank, then filler
                    // with no line feed until the peer closes (fault_peer.h)
};

// One scripted reply. Lines are sent byte for byte; give each its "\n".
struct Reply {
  std::optional<std::vector<std::string>> lines;  // replaces the default answer when set;
                                                  // for U001: [first ack, second ack], a
                                                  // missing second ack is never sent
  Mode mode = Mode::kNormal;
  int gap_ms = 20;                      // kTrickle
  std::size_t cut_at = 0;               // kCloseMidLine
  std::size_t oversized_length = 3000;  // kOversized
};

// kNote: a remark of the central side's own checks, not a wire line.
enum class Direction { kIn, kOut, kNote };

// One step of the transcript: a line (or, for kRaw, file bytes) received
// from or sent to a connection. Lines keep their own bytes: "\r", "\n", a
// missing final line feed (peer closed mid-line) are all as on the wire.
struct Event {
  int connection = 0;  // 1, 2, ... in order of acceptance
  Direction direction = Direction::kIn;
  bool raw = false;
  std::string bytes;
};

struct ConnectionRecord {
  int id = 0;
  std::string first_code;               // code of the first line: the role
  std::vector<std::string> received;    // every line received, in order
  std::string raw_received;             // upload bytes received, in order
  std::vector<Event> events;            // this connection's transcript
  bool request_channel = false;         // answered "R000"
  bool closed = false;                  // the central side has closed it
};

// Field order of the "AAAA" answer to "R001": the columns of "orv_gen_req".
// A DEBUG_MODE value of "" sends 31 fields.
extern const std::vector<std::string> kGeneralColumns;

// Bytes made printable, as the transcript and the remarks show them: line
// feed, carriage return and the other control bytes as escapes ("\n",
// "\r", "\x01"). The transcript doubles a backslash too, so that an escape
// is told from the bytes it stands for; a remark keeps it.
enum class Backslash { kDoubled, kAsIs };
std::string ShownBytes(std::string_view bytes, Backslash backslash);

class Central {
 public:
  struct Options {
    std::string address = "127.0.0.1";
    int port = 0;                        // 0: an ephemeral port
    platform::Clock* clock = nullptr;    // date macros and NOW(); null: the real clock
    // The accept loop's wait for a connection, and while refusing for a
    // switch: a switch and Stop() wake it, its end only joins the threads
    // of ended connections. Tests make it long, so that a wait that is not
    // woken shows.
    int accept_wait_ms = 5000;
  };

  Central();
  explicit Central(Options options);
  ~Central();  // Stop()
  Central(const Central&) = delete;
  Central& operator=(const Central&) = delete;

  // Binds the listener and starts accepting. False when the port cannot be
  // bound. Start once per object.
  bool Start();
  int Port() const { return port_; }
  const std::string& Address() const { return options_.address; }
  // Closes every connection and joins every thread. Idempotent.
  void Stop();

  // ---- Scripted replies (per request code, e.g. "L000") ----
  // Standing reply lines for a code (mode normal).
  void SetReply(const std::string& code, std::vector<std::string> lines);
  // Standing misbehaviour for a code, keeping the default answer's lines.
  void SetMode(const std::string& code, Mode mode, int gap_ms = 20);
  // Standing reply for a code.
  void SetScript(const std::string& code, Reply reply);
  // One-shot replies, used in order (first in, first used) before the
  // standing reply.
  void PushScript(const std::string& code, Reply reply);
  // Drops standing and one-shot replies of every code.
  void ClearScripts();
  // The answer lines of "D901" queries on a table (name without case), sent
  // in place of the evaluated rows; the query is still recorded.
  void SetQueryReply(const std::string& table, std::vector<std::string> lines);
  // True: the listener stops listening but keeps its port, so connects are
  // refused and no other program takes the number. False: listen again on
  // the same port.
  bool RefuseConnections(bool refuse);

  // ---- Registration ----
  // Sets one value of the general row (a column of kGeneralColumns). An
  // empty HOST_NAME answers with the computer name the agent sent.
  void SetGeneral(const std::string& column, const std::string& value);
  // "FFFF <text>" for R001 while set; nullopt answers normally again.
  void SetRegistrationRefusal(std::optional<std::string> text);
  void SetAutoRegister(bool on);

  // ---- Tables (D901 answers, D000/D001 effects) ----
  void PutTable(const std::string& name, Table table);
  std::optional<Table> GetTable(const std::string& name) const;
  // Runs a select on the tables as a D901 would (for tests' checks).
  QueryResult Query(const std::string& select) const;
  // D000/D001 statements as executed: text after the code, line end
  // removed, date macros replaced. In arrival order.
  std::vector<std::string> Statements() const;
  // Statements that could not be executed, with the reason; each is also a
  // remark ("not executed: ...") of the transcript.
  std::vector<std::string> StatementErrors() const;
  // How many statements the tables took.
  std::size_t StatementsExecuted() const;
  // D901 query texts (after the code, line end removed), in arrival order.
  std::vector<std::string> Queries() const;

  // ---- File server ----
  // A file for "U000". announced_size >= 0 announces that size instead of
  // the real one (a short or long transfer).
  void PutFile(const std::string& name, std::string bytes, std::int64_t announced_size = -1);
  // Bytes of the last "U001" of that name (cut to the announced size).
  std::optional<std::string> Upload(const std::string& name) const;

  // ---- Request channel ----
  // Id of the newest open request channel, -1 when none.
  int RequestChannel() const;
  // Ids of every open request channel, oldest first.
  std::vector<int> RequestChannels() const;
  int WaitForRequestChannel(int timeout_ms);
  // Queues bytes to send on a connection (normally the request channel);
  // false when the connection is closed or unknown.
  bool Send(int connection, std::string bytes);

  // ---- Transcript ----
  std::vector<ConnectionRecord> Connections() const;
  std::optional<ConnectionRecord> Connection(int id) const;
  std::vector<Event> Transcript() const;
  // The transcript from event number `from` (0-based) on.
  std::vector<Event> TranscriptSince(std::size_t from) const;
  // Adds a remark to the transcript (connection 0: none in particular).
  void Note(int connection, const std::string& text);
  // Every received line with that code (first four bytes), in arrival order.
  std::vector<std::string> LinesWithCode(std::string_view code) const;
  // Called for every event as it is recorded, under the central side's lock:
  // it must not call back into this object.
  void SetObserver(std::function<void(const Event&)> observer);

  // ---- Waits (true when the condition holds before the time-out) ----
  bool WaitForConnections(std::size_t n, int timeout_ms);
  bool WaitForClosed(std::size_t n, int timeout_ms);  // n connections ended
  bool WaitForLine(std::string_view code, int timeout_ms, std::size_t count = 1);
  // Re-evaluates pred (without the lock held) whenever something is recorded.
  bool WaitUntil(const std::function<bool()>& pred, int timeout_ms);

  // A loopback port that nothing listens on at the moment of the call.
  static int UnusedPort();

 private:
  struct Conn;
  struct Answer {
    std::vector<std::string> lines;
    std::string raw;  // U000: file bytes after the first line
    bool channel = false;
  };

  void AcceptLoop();
  // Stops or resumes listening; listener_mu_ held by its owner.
  bool SwitchListener(bool refuse);
  void Serve(const std::shared_ptr<Conn>& conn);
  bool Dispatch(Conn& conn, const std::string& line);
  int ReadLine(Conn& conn, std::string* line);
  bool ReadRaw(Conn& conn, std::size_t n, std::string* out, std::size_t keep);
  bool Pump(Conn& conn);
  bool SendBytes(Conn& conn, const std::string& bytes, bool raw);
  bool SendAnswer(Conn& conn, const Reply& reply, const Answer& answer);
  bool SleepMs(int ms);
  Reply TakeScript(const std::string& code);
  void Record(Conn& conn, Direction dir, bool raw, const std::string& bytes);
  void MarkClosed(Conn& conn);
  std::string NowText();
  void DateParts(int* y, int* mo, int* d, int* h, int* mi);

  Answer AnswerR001(const std::string& line);
  Answer AnswerRows(const std::string& code, const std::vector<std::string>& rows);
  Answer AnswerD901(const std::string& line);
  void Execute(Conn& conn, const std::string& line);
  Answer AnswerU000(const std::string& line);

  Options options_;
  platform::NetInit net_;
  // The listener belongs to the accept thread while that runs: it waits
  // for connections without a lock, and a switch of RefuseConnections is a
  // request that the caller wakes it for (wake_), so it is taken at once,
  // however busy the loop. While no accept thread runs (before Start, after
  // Stop), a caller switches the listener itself.
  platform::Wakeup wake_;
  std::mutex switch_mu_;    // one caller's switch at a time
  std::mutex listener_mu_;  // what follows; never held across a wait for a connection
  std::condition_variable listener_cv_;
  platform::Listener listener_;
  int port_ = 0;
  bool refusing_ = false;
  bool accept_running_ = false;
  bool switch_asked_ = false;   // a caller waits for the accept thread to switch
  bool switch_refuse_ = false;  // to what
  bool switch_ok_ = false;      // the switch's result, once switch_asked_ is false again
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::thread accept_thread_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::map<int, ConnectionRecord> records_;
  std::vector<Event> events_;
  std::size_t closed_count_ = 0;
  std::function<void(const Event&)> observer_;

  std::map<std::string, Reply> standing_;
  std::map<std::string, std::deque<Reply>> one_shot_;
  std::map<std::string, std::vector<std::string>> query_replies_;
  std::optional<std::string> refusal_;
  bool auto_register_ = true;
  TableStore tables_;
  std::vector<std::string> statements_;
  std::vector<std::string> statement_errors_;
  std::size_t executed_ = 0;
  std::vector<std::string> queries_;
  struct File {
    std::string bytes;
    std::int64_t announced = -1;
  };
  std::map<std::string, File> files_;
  std::map<std::string, std::string> uploads_;
};

}  // namespace orv::central
