#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/new_socket.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace orv::platform {

// WSAStartup/WSACleanup count their calls, so objects may nest and overlap
// across threads; the library stays loaded while any of them lives.
NetInit::NetInit() {
  WSADATA data;
  ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

NetInit::~NetInit() {
  if (ok_) ::WSACleanup();
}

namespace {

SOCKET AsSocket(std::intptr_t h) { return static_cast<SOCKET>(h); }
std::intptr_t AsHandle(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s); }

// Waits until s is readable (data, end of stream or error pending).
// 1 readable, 0 time-out, -1 error. A negative time-out waits for ever.
int WaitOne(SOCKET s, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{};
  timeval* ptv = nullptr;
  if (timeout_ms >= 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    ptv = &tv;
  }
  // The first argument is ignored by Winsock.
  int rc = ::select(0, &set, nullptr, nullptr, ptv);
  if (rc == SOCKET_ERROR) return -1;
  return rc == 0 ? 0 : 1;
}

// True when the connection whose receive just brought the end of the stream
// was in fact reset: its error condition is set. Windows fails that receive
// itself; Wine may hand the reset to its own poller and give the receive the
// end of the stream, with the error left in the poll. Either way the caller
// sees a broken connection as an error, never as the peer's clean close.
bool ResetAtEnd(SOCKET s) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return ::WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// Waits for a non-blocking connect on s to finish: true when it succeeded
// within timeout_ms. A failed attempt shows in the exception set.
bool FinishConnect(SOCKET s, int timeout_ms, const std::function<bool()>& given_up, int poll_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  fd_set writable, failed;
  for (;;) {
    if (given_up && given_up()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    if (given_up && left > poll_ms) left = poll_ms > 0 ? poll_ms : 1;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = static_cast<long>(left / 1000);
    tv.tv_usec = static_cast<long>((left % 1000) * 1000);
    int rc = ::select(0, nullptr, &writable, &failed, &tv);
    if (rc == SOCKET_ERROR) return false;
    if (rc == 0) {
      if (std::chrono::steady_clock::now() < until) continue;
      return false;  // time-out
    }
    break;
  }
  if (FD_ISSET(s, &failed) || !FD_ISSET(s, &writable)) return false;
  int err = 0;
  int len = sizeof err;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
}

// A dotted text as it is; a name through the process's bounded lookup,
// waited for at most timeout_ms and while given_up does not say so.
bool ToAddress(const std::string& host, in_addr* out, int timeout_ms, const std::function<bool()>& given_up,
               int poll_ms) {
  if (IsDottedIPv4(host)) return ::inet_pton(AF_INET, host.c_str(), out) == 1;
  const std::string dotted = AddressFor(host, {}, timeout_ms, WaitStop{given_up, poll_ms});
  return !dotted.empty() && ::inet_pton(AF_INET, dotted.c_str(), out) == 1;
}

}  // namespace

bool Socket::Connect(const std::string& host, int port, int timeout_ms) {
  return Connect(host, port, timeout_ms, nullptr, timeout_ms);
}

bool Socket::Connect(const std::string& host, int port, int timeout_ms, const std::function<bool()>& given_up,
                     int poll_ms) {
  Close();
  if (port < 1 || port > 65535) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(static_cast<u_short>(port));
  if (!ToAddress(host, &sa.sin_addr, timeout_ms, given_up, poll_ms)) return false;
  // Kept out of programs this one starts.
  SOCKET s = NewTcpSocket();
  if (s == INVALID_SOCKET) return false;
  // Non-blocking while connecting, so that the wait has a bound of ours
  // rather than the system's (about 21 s for a peer that drops the attempt).
  u_long nonblocking = 1;
  bool ok = ::ioctlsocket(s, FIONBIO, &nonblocking) == 0;
  if (ok && ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
    ok = ::WSAGetLastError() == WSAEWOULDBLOCK && FinishConnect(s, timeout_ms, given_up, poll_ms);
  }
  u_long blocking = 0;
  if (!ok || ::ioctlsocket(s, FIONBIO, &blocking) != 0) {
    ::closesocket(s);
    return false;
  }
  handle_ = AsHandle(s);
  return true;
}

bool Socket::RawSend(std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
    int n = ::send(AsSocket(handle_), data.data() + sent, chunk, 0);
    if (n == SOCKET_ERROR) {
      if (::WSAGetLastError() == WSAEINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int Socket::RawWaitReadable(int timeout_ms) {
  return WaitOne(AsSocket(handle_), timeout_ms);
}

RecvStatus Socket::RawRecv(char* buf, std::size_t n, int timeout_ms, std::size_t* got) {
  *got = 0;
  int w = RawWaitReadable(timeout_ms);
  if (w == 0) return RecvStatus::kTimeout;
  if (w < 0) return RecvStatus::kError;
  int want = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
  for (;;) {
    int r = ::recv(AsSocket(handle_), buf, want, 0);
    if (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR) continue;
    if (r == SOCKET_ERROR) return RecvStatus::kError;
    if (r == 0) return ResetAtEnd(AsSocket(handle_)) ? RecvStatus::kError : RecvStatus::kClosed;
    *got = static_cast<std::size_t>(r);
    return RecvStatus::kData;
  }
}

void Socket::RawClose() { ::closesocket(AsSocket(handle_)); }

void Socket::SetAbortiveClose() {
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(AsSocket(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void Socket::SetNoDelay() {
  BOOL one = TRUE;
  ::setsockopt(AsSocket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

Listener::~Listener() { Close(); }

namespace {

// A TCP socket bound to address:port and not listening, or INVALID_SOCKET.
// SO_EXCLUSIVEADDRUSE, not SO_REUSEADDR: on Windows the latter would let a
// second socket steal a port that is in use.
SOCKET BoundSocket(const std::string& address, int port) {
  if (port < 0 || port > 65535) return INVALID_SOCKET;
  SOCKET s = NewTcpSocket();
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

bool Listener::Listen(const std::string& address, int port, int backlog) {
  Close();
  SOCKET s = BoundSocket(address, port);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in sa{};
  int len = sizeof sa;
  if (::listen(s, backlog < 0 ? 0 : backlog) == SOCKET_ERROR ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) {
    ::closesocket(s);
    return false;
  }
  port_ = ::ntohs(sa.sin_port);
  address_ = address;
  handle_ = AsHandle(s);
  listening_ = true;
  return true;
}

bool Listener::Refuse() {
  if (!listening_) return handle_ != -1;
  // A listening socket cannot stop listening, and an exclusive one shares
  // its port with no other socket: the port is free from closing the
  // listener to binding the socket that keeps it, two calls apart. Then
  // connects find no listener: refused.
  ::closesocket(AsSocket(handle_));
  listening_ = false;
  SOCKET s = BoundSocket(address_, port_);
  handle_ = s == INVALID_SOCKET ? -1 : AsHandle(s);
  return handle_ != -1;
}

bool Listener::Resume(int backlog) {
  if (listening_) return true;
  if (handle_ == -1) return !address_.empty() && Listen(std::string(address_), port_, backlog);
  if (::listen(AsSocket(handle_), backlog < 0 ? 0 : backlog) == SOCKET_ERROR) return false;
  listening_ = true;
  return true;
}

Socket Listener::Accept(int timeout_ms) {
  if (!listening_) return Socket();
  if (WaitOne(AsSocket(handle_), timeout_ms) <= 0) return Socket();
  SOCKET s = ::accept(AsSocket(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Socket();
  // An accepted socket inherits the listener's attributes; make sure it is
  // not inherited by programs this one starts either.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return Socket::Adopt(AsHandle(s));
}

Socket Listener::Accept(int timeout_ms, Wakeup& wake) {
  if (!wake.ok()) return Accept(timeout_ms);
  fd_set set;
  FD_ZERO(&set);
  FD_SET(AsSocket(wake.handle_), &set);
  // Without a listener only a signal or the time-out ends the wait.
  if (listening_) FD_SET(AsSocket(handle_), &set);
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  // The first argument is ignored by Winsock.
  if (::select(0, &set, nullptr, nullptr, timeout_ms >= 0 ? &tv : nullptr) <= 0) return Socket();
  if (FD_ISSET(AsSocket(wake.handle_), &set)) {
    wake.Drain();
    return Socket();
  }
  if (!listening_ || !FD_ISSET(AsSocket(handle_), &set)) return Socket();
  SOCKET s = ::accept(AsSocket(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Socket();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return Socket::Adopt(AsHandle(s));
}

Wakeup::Wakeup() {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  u_long nonblocking = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR ||
      ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR ||
      ::ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    ::closesocket(s);
    return;
  }
  handle_ = AsHandle(s);
}

Wakeup::~Wakeup() {
  if (handle_ != -1) ::closesocket(AsSocket(handle_));
}

void Wakeup::Signal() {
  if (handle_ == -1) return;
  // A full buffer already holds a signal.
  const char one = 1;
  (void)::send(AsSocket(handle_), &one, 1, 0);
}

void Wakeup::Drain() {
  char buf[64];
  while (::recv(AsSocket(handle_), buf, sizeof buf, 0) > 0) {
  }
}

void Listener::Close() {
  if (handle_ != -1) {
    ::closesocket(AsSocket(handle_));
    handle_ = -1;
  }
  listening_ = false;
}

std::string ResolveFirstIPv4(const std::string& host) {
  if (host.empty()) return {};
  // Resolution needs Winsock even when the caller has not started it.
  NetInit net;
  if (!net.ok()) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  std::string out;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* sa = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
    if (::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr) out = text;
    break;
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace orv::platform
