#include "platform/net.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace orv::platform {

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    if (i == start || value > 255) return false;
    ++parts;
    if (parts == 4) break;
    if (i >= text.size() || text[i] != '.') return false;
    ++i;
  }
  return i == text.size();
}

HostResolver BoundedLookup(HostResolver inner, int timeout_ms) {
  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    std::string address;
  };
  // Lookups whose caller stopped waiting and that have not ended yet: one
  // at a time, shared by every resolver made here.
  static std::atomic<int> running_on{0};
  return [inner = std::move(inner), timeout_ms](const std::string& host) -> std::string {
    if (running_on.load() > 0) return {};
    auto lookup = std::make_shared<Lookup>();
    std::thread worker;
    try {
      worker = std::thread([lookup, inner, host] {
        std::string address = inner(host);
        std::lock_guard<std::mutex> lock(lookup->m);
        lookup->address = std::move(address);
        lookup->done = true;
        if (lookup->abandoned) running_on.fetch_sub(1);
        lookup->cv.notify_all();
      });
    } catch (const std::system_error&) {
      return {};  // no thread to wait on: no lookup
    }
    std::unique_lock<std::mutex> lock(lookup->m);
    if (lookup->cv.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)), [&] { return lookup->done; })) {
      std::string address = std::move(lookup->address);
      lock.unlock();
      worker.join();
      return address;
    }
    lookup->abandoned = true;
    running_on.fetch_add(1);
    lock.unlock();
    worker.detach();
    return {};
  };
}

HostResolver SystemLookup(int timeout_ms) {
  return BoundedLookup(
      [](const std::string& host) -> std::string {
        // Its own start of the socket library: the lookup may outlive the
        // caller's.
        NetInit net;
        return net.ok() ? ResolveFirstIPv4(host) : std::string();
      },
      timeout_ms);
}

}  // namespace orv::platform

namespace orv::platform {

Socket::~Socket() { Close(); }

Socket::Socket(Socket&& other) noexcept
    : handle_(other.handle_),
      rbuf_(std::move(other.rbuf_)),
      rpos_(other.rpos_),
      wbuf_(std::move(other.wbuf_)),
      options_set_(other.options_set_) {
  other.handle_ = kInvalid;
  other.rbuf_.clear();
  other.rpos_ = 0;
  other.wbuf_.clear();
  other.options_set_ = false;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    rbuf_ = std::move(other.rbuf_);
    rpos_ = other.rpos_;
    wbuf_ = std::move(other.wbuf_);
    options_set_ = other.options_set_;
    other.handle_ = kInvalid;
    other.rbuf_.clear();
    other.rpos_ = 0;
    other.wbuf_.clear();
    other.options_set_ = false;
  }
  return *this;
}

Socket Socket::Adopt(std::intptr_t handle) {
  Socket s;
  s.handle_ = handle;
  return s;
}

bool Socket::Flush() {
  if (wbuf_.empty()) return true;
  return SendAll({});
}

bool Socket::SendAll(std::string_view data) {
  if (handle_ == kInvalid) {
    wbuf_.clear();
    return false;
  }
  if (!options_set_) {
    SetNoDelay();
    options_set_ = true;
  }
  bool ok = true;
  if (!wbuf_.empty()) {
    ok = RawSend(wbuf_);
    wbuf_.clear();  // the capacity stays for the next batch
  }
  if (!data.empty()) ok = RawSend(data) && ok;
  return ok;
}

void Socket::Queue(std::string_view data) {
  if (!wbuf_.empty() && wbuf_.size() + data.size() > kMaxBatch) Flush();
  if (data.size() >= kMaxBatch) {
    SendAll(data);
    return;
  }
  if (wbuf_.capacity() < kMaxBatch) wbuf_.reserve(kMaxBatch);
  wbuf_.append(data);
}

RecvStatus Socket::Recv(char* buf, std::size_t n, int timeout_ms, std::size_t* got) {
  *got = 0;
  if (n == 0) return RecvStatus::kError;
  std::string_view held = Buffered();
  if (!held.empty()) {
    std::size_t take = held.size() < n ? held.size() : n;
    held.copy(buf, take);
    Consume(take);
    *got = take;
    return RecvStatus::kData;
  }
  if (handle_ == kInvalid) return RecvStatus::kError;
  Flush();
  return RawRecv(buf, n, timeout_ms, got);
}

RecvStatus Socket::Recv(char* buf, std::size_t n, int timeout_ms, std::size_t* got,
                        const std::function<bool()>& given_up, int poll_ms) {
  if (!given_up) return Recv(buf, n, timeout_ms, got);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    *got = 0;
    if (given_up()) return RecvStatus::kTimeout;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, std::max(poll_ms, 1)));
    const RecvStatus st = Recv(buf, n, wait_ms, got);
    if (st != RecvStatus::kTimeout || std::chrono::steady_clock::now() >= until) return st;
  }
}

RecvStatus Socket::Fill(std::size_t n, int timeout_ms) {
  if (!Buffered().empty()) return RecvStatus::kData;
  if (handle_ == kInvalid || n == 0) return RecvStatus::kError;
  Flush();
  rbuf_.resize(n);
  rpos_ = 0;
  std::size_t got = 0;
  RecvStatus st = RawRecv(rbuf_.data(), n, timeout_ms, &got);
  rbuf_.resize(st == RecvStatus::kData ? got : 0);
  return st;
}

void Socket::Consume(std::size_t n) {
  rpos_ += n < rbuf_.size() - rpos_ ? n : rbuf_.size() - rpos_;
  if (rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  }
}

int Socket::WaitReadable(int timeout_ms) {
  if (!Buffered().empty()) return 1;
  if (handle_ == kInvalid) return -1;
  Flush();
  return RawWaitReadable(timeout_ms);
}

void Socket::Abort() {
  wbuf_.clear();
  if (handle_ != kInvalid) SetAbortiveClose();
  Close();
}

void Socket::Close() {
  if (handle_ != kInvalid) {
    Flush();
    RawClose();
    handle_ = kInvalid;
  }
  rbuf_.clear();
  rpos_ = 0;
  std::string().swap(wbuf_);  // a closed socket holds no batch buffer
  options_set_ = false;
}

}  // namespace orv::platform
