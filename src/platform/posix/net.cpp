#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::platform {

NetInit::NetInit() : ok_(true) {}
NetInit::~NetInit() = default;

// A dotted text as it is; a name through the process's bounded lookup,
// waited for at most timeout_ms and while given_up does not say so.
static bool ToAddress(const std::string& host, in_addr* out, int timeout_ms,
                      const std::function<bool()>& given_up, int poll_ms) {
  if (IsDottedIPv4(host)) return inet_pton(AF_INET, host.c_str(), out) == 1;
  const std::string dotted = AddressFor(host, {}, timeout_ms, WaitStop{given_up, poll_ms});
  return !dotted.empty() && inet_pton(AF_INET, dotted.c_str(), out) == 1;
}

// Waits for a non-blocking connect on fd to finish: true when it succeeded
// within timeout_ms. given_up, when set, is asked at least every poll_ms.
static bool FinishConnect(int fd, int timeout_ms, const std::function<bool()>& given_up, int poll_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    if (given_up && given_up()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left < 0) left = 0;
    if (given_up && left > poll_ms) left = poll_ms > 0 ? poll_ms : 1;
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return false;
    if (rc == 0) {
      if (std::chrono::steady_clock::now() < until) continue;
      return false;  // time-out
    }
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool Socket::Connect(const std::string& host, int port, int timeout_ms) {
  return Connect(host, port, timeout_ms, nullptr, timeout_ms);
}

bool Socket::Connect(const std::string& host, int port, int timeout_ms, const std::function<bool()>& given_up,
                     int poll_ms) {
  Close();
  if (port < 1 || port > 65535) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (!ToAddress(host, &sa.sin_addr, timeout_ms, given_up, poll_ms)) return false;
  // Non-blocking while connecting, so that the wait has a bound of ours
  // rather than the system's (minutes for a peer that drops the attempt).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  bool ok = rc == 0 || ((errno == EINPROGRESS || errno == EINTR) && FinishConnect(fd, timeout_ms, given_up, poll_ms));
  int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
  if (!ok || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool Socket::RawSend(std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(static_cast<int>(handle_), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

int Socket::RawWaitReadable(int timeout_ms) {
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return -1;
    return rc == 0 ? 0 : 1;
  }
}

RecvStatus Socket::RawRecv(char* buf, std::size_t n, int timeout_ms, std::size_t* got) {
  *got = 0;
  int w = RawWaitReadable(timeout_ms);
  if (w == 0) return RecvStatus::kTimeout;
  if (w < 0) return RecvStatus::kError;
  for (;;) {
    ssize_t r = ::recv(static_cast<int>(handle_), buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return RecvStatus::kError;
    if (r == 0) return RecvStatus::kClosed;
    *got = static_cast<std::size_t>(r);
    return RecvStatus::kData;
  }
}

void Socket::RawClose() { ::close(static_cast<int>(handle_)); }

void Socket::SetAbortiveClose() {
  linger l{1, 0};
  ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void Socket::SetNoDelay() {
  int one = 1;
  ::setsockopt(static_cast<int>(handle_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Listener::~Listener() { Close(); }

namespace {

// Binds fd to address:port; false when the address is no dotted IPv4 text
// or the port is taken.
bool BindTo(int fd, const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

bool Listener::Listen(const std::string& address, int port, int backlog) {
  Close();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!BindTo(fd, address, port) || ::listen(fd, backlog < 0 ? 0 : backlog) < 0) {
    ::close(fd);
    return false;
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  address_ = address;
  handle_ = fd;
  listening_ = true;
  return true;
}

bool Listener::Refuse() {
  if (!listening_) return handle_ >= 0;
  // The socket that keeps the port is bound while the listener still
  // listens, so the port is never free. To bind beside the listener it
  // shares the port for that moment (SO_REUSEPORT on both, one user), and
  // beside the connections the listener accepted, open or ended, as every
  // listener does (SO_REUSEADDR). Then it holds the port with neither, so
  // that another socket's bind of the number fails (short of one of this
  // user that asks to share it), and a connect never picks a bound port as
  // its own. Connects find no listener: refused.
  const int listener = static_cast<int>(handle_);
  int one = 1, zero = 0;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool kept = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    BindTo(fd, address_, port_);
  if (kept) {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &zero, sizeof zero);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof zero);
  } else if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  ::close(listener);
  handle_ = fd;
  listening_ = false;
  return kept;
}

bool Listener::Resume(int backlog) {
  if (listening_) return true;
  if (handle_ < 0) return !address_.empty() && Listen(std::string(address_), port_, backlog);
  // As every listener: the ended connections it accepted hold no later
  // listener off the port.
  int one = 1;
  ::setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::listen(static_cast<int>(handle_), backlog < 0 ? 0 : backlog) < 0) return false;
  listening_ = true;
  return true;
}

Socket Listener::Accept(int timeout_ms) {
  if (!listening_) return Socket();
  pollfd p{static_cast<int>(handle_), POLLIN, 0};
  int rc = ::poll(&p, 1, timeout_ms);
  if (rc <= 0) return Socket();
  int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Socket();
  return Socket::Adopt(fd);
}

Socket Listener::Accept(int timeout_ms, Wakeup& wake) {
  if (!wake.ok()) return Accept(timeout_ms);
  pollfd p[2] = {{static_cast<int>(handle_), POLLIN, 0}, {static_cast<int>(wake.handle_), POLLIN, 0}};
  // Without a listener only a signal or the time-out ends the wait.
  const bool listening = listening_;
  int rc = ::poll(listening ? p : p + 1, listening ? 2 : 1, timeout_ms);
  if (rc <= 0) return Socket();
  if (p[1].revents != 0) {
    wake.Drain();
    return Socket();
  }
  if (!listening || (p[0].revents & POLLIN) == 0) return Socket();
  int fd = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Socket();
  return Socket::Adopt(fd);
}

Wakeup::Wakeup() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void Wakeup::Signal() {
  if (handle_ < 0) return;
  // A full buffer already holds a signal.
  const char one = 1;
  (void)::send(static_cast<int>(handle_), &one, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Wakeup::Drain() {
  char buf[64];
  while (::recv(static_cast<int>(handle_), buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

void Listener::Close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  listening_ = false;
}

std::string ResolveFirstIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  auto* sa = reinterpret_cast<sockaddr_in*>(res->ai_addr);
  inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
  ::freeaddrinfo(res);
  return text;
}

}  // namespace orv::platform
