// Blocking TCP client and a loopback listener.
//
// Every connection the programs make goes through Socket: connect to a
// dotted IPv4 text or a host name (first IPv4 address) within a time-out,
// send all of a buffer, and receive with a time-out that applies to each
// single receive.
// Sends never raise SIGPIPE. The handle is closed by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  // its first IPv4 address. Ports outside 1..65535 fail. A connection that
  // is not established within timeout_ms (a peer that drops the attempt, a
  // full accept queue) fails exactly as a refused one does; the socket is
  // then closed. Once connected, the socket is blocking again.
  bool Connect(const std::string& host, int port, int timeout_ms = kDefaultConnectTimeoutMs);
  bool IsOpen() const { return handle_ != kInvalid; }
  // Sends the whole buffer; false when the connection failed part-way.
  bool SendAll(std::string_view data);
  // Receives up to n bytes, waiting at most timeout_ms for the first one.
  // On kData, *got is the number of bytes stored (at least 1).
  RecvStatus Recv(char* buf, std::size_t n, int timeout_ms, std::size_t* got);
  // 1 readable (data or end of stream), 0 time-out, -1 error.
  int WaitReadable(int timeout_ms);
  void Close();

  // For Listener: adopts an accepted handle.
  static Socket Adopt(std::intptr_t handle);

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;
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
  Socket Accept(int timeout_ms);
  void Close();

 private:
  std::intptr_t handle_ = -1;
  int port_ = 0;
};

// True when text is a dotted IPv4 address (four decimal parts 0..255).
bool IsDottedIPv4(const std::string& text);
// First IPv4 address of a host name in dotted form; empty when it does not
// resolve.
std::string ResolveFirstIPv4(const std::string& host);

}  // namespace orv::platform
