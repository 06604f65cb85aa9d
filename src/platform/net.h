// Blocking TCP client and a loopback listener.
//
// Every connection the programs make goes through Socket: connect to a
// dotted IPv4 text or a host name (first IPv4 address) within a time-out,
// send all of a buffer, and receive with a time-out that applies to each
// single receive.
// A connection keeps a read buffer (what one receive brought beyond what a
// reader took) and a queue of lines written back to back; every socket that
// sends turns off the delay of small writes. Sends never raise SIGPIPE. The
// handle is closed by the destructor.
#pragma once

#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace orv::platform {

// Initialises the socket library for the life of the object (Winsock on
// Windows, nothing on Linux). Cheap; may be nested.
class NetInit {
 public:
  NetInit();
  ~NetInit();
  NetInit(const NetInit&) = delete;
  NetInit& operator=(const NetInit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

enum class RecvStatus { kData, kClosed, kTimeout, kError };

class Socket {
 public:
  // Largest write of lines queued back to back (see Queue).
  static constexpr std::size_t kMaxBatch = 64 * 1024;

  Socket() = default;
  ~Socket();
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // The connect time-out of callers that name none; the programs pass the
  // one their periods hold.
  static constexpr int kDefaultConnectTimeoutMs = 10000;

  // Connects to host:port. host is a dotted IPv4 text or a name resolved to
  // its first IPv4 address by AddressFor with the system's lookup, waited
  // for at most timeout_ms as well (callers with a lookup of their own pass
  // the address). Ports outside 1..65535 fail. A connection that
  // is not established within timeout_ms (a peer that drops the attempt, a
  // full accept queue) fails exactly as a refused one does; the socket is
  // then closed. Once connected, the socket is blocking again.
  bool Connect(const std::string& host, int port, int timeout_ms = kDefaultConnectTimeoutMs);
  // The same, asking given_up at least every poll_ms while a name is looked
  // up and while the connection is being established: true ends the attempt
  // as a failed one.
  bool Connect(const std::string& host, int port, int timeout_ms, const std::function<bool()>& given_up,
               int poll_ms);
  bool IsOpen() const { return handle_ != kInvalid; }
  // Sends the whole buffer, after any queued lines; false when the
  // connection failed part-way.
  bool SendAll(std::string_view data);
  // Queues bytes that go out back to back without waiting for a reply; they
  // are written together in sends of at most kMaxBatch bytes: when the queue
  // would grow past that, by SendAll, Flush, Close, and before any receive
  // or wait for a reply. Small writes would each wait for the peer's
  // delayed acknowledgement; one write carries them all.
  void Queue(std::string_view data);
  // Writes the queued bytes; false when the connection failed part-way.
  bool Flush();

  // Receives up to n bytes, waiting at most timeout_ms for the first one.
  // Bytes that the read buffer already holds are returned first, at once.
  // On kData, *got is the number of bytes stored (at least 1).
  RecvStatus Recv(char* buf, std::size_t n, int timeout_ms, std::size_t* got);
  // The same, asking given_up before the wait and at least every poll_ms
  // during it: true ends the wait as a time-out does (kTimeout, no bytes).
  RecvStatus Recv(char* buf, std::size_t n, int timeout_ms, std::size_t* got, const std::function<bool()>& given_up,
                  int poll_ms);
  // The per-connection read buffer, for readers that must not take more
  // than they use (a line reader leaves what follows a line feed in it for
  // the next reader). Fill does one receive of at most n bytes into the
  // buffer when it is empty, waiting at most timeout_ms; kData at once when
  // it holds bytes already.
  RecvStatus Fill(std::size_t n, int timeout_ms);
  std::string_view Buffered() const { return std::string_view(rbuf_).substr(rpos_); }
  // Drops the first n buffered bytes (at most all of them).
  void Consume(std::size_t n);
  // 1 readable (buffered bytes, data or end of stream), 0 time-out, -1 error.
  int WaitReadable(int timeout_ms);
  // Writes queued bytes, closes the handle and forgets buffered bytes.
  void Close();
  // Closes the connection abortively (a reset, not the end of the stream):
  // queued bytes are dropped and the peer's next receive fails.
  void Abort();

  // For Listener: adopts an accepted handle.
  static Socket Adopt(std::intptr_t handle);

 private:
  static constexpr std::intptr_t kInvalid = -1;

  // The system's calls, one implementation per platform.
  bool RawSend(std::string_view data);
  RecvStatus RawRecv(char* buf, std::size_t n, int timeout_ms, std::size_t* got);
  int RawWaitReadable(int timeout_ms);
  void RawClose();
  // Makes the next RawClose a reset (linger on, with no time).
  void SetAbortiveClose();
  // Turns off the delay of small writes (Nagle's algorithm): a request's
  // last write must not wait for the acknowledgement of the one before.
  void SetNoDelay();

  std::intptr_t handle_ = kInvalid;
  std::string rbuf_;       // received, not yet taken
  std::size_t rpos_ = 0;   // bytes of rbuf_ already taken
  std::string wbuf_;       // queued, not yet written
  bool options_set_ = false;
};

// Ends another thread's wait for a connection (Listener::Accept) at once: a
// datagram socket on the loopback address that sends to itself. A signal
// given while nobody waits ends the next wait; signals given before one
// wait count as one.
class Wakeup {
 public:
  Wakeup();  // needs a live NetInit
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  // False when the socket could not be made: waits then end by their
  // time-out only.
  bool ok() const { return handle_ != -1; }
  void Signal();

 private:
  friend class Listener;
  void Drain();
  std::intptr_t handle_ = -1;
};

// A TCP listener on 127.0.0.1, for the central side that tests and the demo
// run. Port 0 picks an ephemeral port.
class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // backlog is the accept queue's length (0: the smallest the system has).
  bool Listen(const std::string& address, int port, int backlog = 64);
  int Port() const { return port_; }
  // Waits up to timeout_ms for a connection; an open Socket on success.
  // Not listening (closed, or refusing): a closed Socket at once.
  Socket Accept(int timeout_ms);
  // The same, ended early (without a connection) by a signal of wake; not
  // listening, only the signal or the time-out ends the wait.
  Socket Accept(int timeout_ms, Wakeup& wake);
  // Stops listening but keeps the port: a socket stays bound to it without
  // listening, so every connect is refused and no other socket (another
  // program's connect or listener) takes the number meanwhile. On Linux the
  // port is never free; on Windows it is free only between closing the
  // listener and binding the socket that keeps it. False when the port
  // could not be kept (connects are refused all the same; Resume then binds
  // anew). Nothing to do, and true, while refusing already.
  bool Refuse();
  // Listens again on the address and port of the last Listen, on the
  // socket that Refuse kept (else on a new one). True while listening already.
  bool Resume(int backlog = 64);
  bool Listening() const { return listening_; }
  void Close();

 private:
  std::intptr_t handle_ = -1;
  int port_ = 0;
  std::string address_;     // of the last Listen
  bool listening_ = false;  // handle_ listens; else it only keeps the port, if open
};

// True when text is a dotted IPv4 address (four decimal parts 0..255).
bool IsDottedIPv4(const std::string& text);
// First IPv4 address of a host name in dotted form; empty when it does not
// resolve. No bound of its own: only the bounded lookup below calls it.
std::string ResolveFirstIPv4(const std::string& host);
// A name lookup as SystemResolve makes it: the first IPv4 address in dotted
// form, empty when the name does not resolve. The bounded lookup runs it on
// a thread of its own; tests put a scripted one in.
using HostResolver = std::function<std::string(const std::string& host)>;

// What a bounded wait looks at besides its time-out: given_up is asked when
// the wait starts and at least every poll_ms while it lasts; once it says
// true the wait ends as a failed one. Without given_up the wait runs to its
// time-out.
struct WaitStop {
  std::function<bool()> given_up;
  int poll_ms = 100;
  bool Requested() const { return given_up && given_up(); }
};

// The system's lookup, as the bounded lookup runs it: the socket library
// started for the lookup itself (the lookup may outlive its caller's start),
// then ResolveFirstIPv4. A library that does not start (Winsock not ready at
// an early boot) is a lookup that found nothing: no address, and the next
// lookup starts the library again.
std::string SystemResolve(const std::string& host);

// The most names the process looks up at once: a few, as a program names
// only a few hosts (a load balancer, a manager, file servers). A name whose
// lookup never ends keeps its place: at most this many threads are ever
// stuck so, and other names still get places while fewer are. Once every
// place is held by a name that never answers, a caller of another name waits
// its own bound and gets no address (its connection fails as a refused one
// does, which an operator sees): the price of never piling threads up behind
// a name service that hangs.
inline constexpr std::size_t kMaxNameLookups = 4;

// Starts a thread that runs body, as std::thread(body) does (the default);
// tests put one in whose start fails. It gives a thread that runs body or
// throws having started none; a thread that is not joinable counts as one
// that did not start.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The process's bounded lookup: the lookup of host by inner (SystemResolve
// when empty), made on a thread of its own and waited for at most timeout_ms,
// and only while stop does not give up. Empty when it did not answer in that
// time (a name service that is not ready yet may hold a lookup far longer
// than any wait of ours).
// Each name is looked up on its own, counted as running from before its
// thread starts: a caller that asks for a name being looked up takes part in
// that lookup and gets its answer (the resolver of the caller that started it
// answers); a caller for another name starts its own, while fewer than
// kMaxNameLookups run, and otherwise waits (within its own bound and stop)
// for its name to be looked up or a place to free. A lookup that outlives
// every wait runs on to its end by itself and keeps its place until then. A
// stop asked for before the call starts no lookup.
// Nothing is thrown out of the call: a lookup whose thread does not start
// (whatever the failure, memory exhausted included) frees its place at once
// and gives no address, and a resolver that throws is a lookup that found
// nothing. start_thread starts the lookup's thread (std::thread when empty).
std::string LookUpBounded(const HostResolver& inner, const std::string& host, int timeout_ms,
                          const WaitStop& stop = {}, const ThreadStarter& start_thread = {});
// LookUpBounded of inner with timeout_ms, as a resolver.
HostResolver BoundedLookup(HostResolver inner, int timeout_ms);
// The system's lookup bounded so.
HostResolver SystemLookup(int timeout_ms);

// The address that a connection to host goes to. A dotted IPv4 text is the
// address itself, at once (no lookup, no thread); an empty text has none; a
// name is looked up by LookUpBounded through resolve (the system's lookup
// when empty), giving empty when it did not resolve in time or stop gave up.
// Never the name itself: a failed lookup is tried again at the next call.
std::string AddressFor(const std::string& host, const HostResolver& resolve, int timeout_ms,
                       const WaitStop& stop = {});

}  // namespace orv::platform
