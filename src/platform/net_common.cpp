#include "platform/net.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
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

namespace {

// One name's lookup on a thread of its own. done and address are guarded by
// the table's mutex.
struct Lookup {
  explicit Lookup(std::string name) : host(std::move(name)) {}
  const std::string host;
  bool done = false;
  std::string address;
};

// The process's running lookups, one per name. A caller looks a name up and
// claims its entry (or takes part in the one there) under the one lock, so
// no two callers each start a lookup of one name, and the count of running
// lookups never passes kMaxNameLookups. Every lookup thread owns the table
// with its callers, so a thread that outlives them all (even the program's
// static objects, at exit) still finds it.
struct LookupTable {
  std::mutex m;
  std::condition_variable cv;  // notified when a lookup ends
  std::map<std::string, std::shared_ptr<Lookup>> running;
};

std::shared_ptr<LookupTable> TheLookupTable() {
  static const std::shared_ptr<LookupTable> table = std::make_shared<LookupTable>();
  return table;
}

}  // namespace

std::string SystemResolve(const std::string& host) {
  NetInit net;
  return net.ok() ? ResolveFirstIPv4(host) : std::string();
}

std::string LookUpBounded(const HostResolver& inner, const std::string& host, int timeout_ms, const WaitStop& stop,
                          const ThreadStarter& start_thread) {
  using SteadyClock = std::chrono::steady_clock;
  const auto until = SteadyClock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  const std::shared_ptr<LookupTable> table = TheLookupTable();
  std::unique_lock<std::mutex> lock(table->m);
  // Waits until ready() holds: false when the time-out passes or stop gives
  // up first. The stop is asked under the table's lock: it only reads flags.
  // It is asked before ready(), so a stop asked for before the call starts
  // no lookup.
  auto wait = [&](const auto& ready) {
    for (;;) {
      if (stop.Requested()) return false;
      if (ready()) return true;
      const auto now = SteadyClock::now();
      if (now >= until) return false;
      auto next = until;
      if (stop.given_up) next = std::min(until, now + std::chrono::milliseconds(std::max(stop.poll_ms, 1)));
      table->cv.wait_until(lock, next);
    }
  };
  // The name's lookup under way, or a free place for one.
  auto running = table->running.end();
  const bool placed = wait([&] {
    running = table->running.find(host);
    return running != table->running.end() || table->running.size() < kMaxNameLookups;
  });
  if (!placed) return {};
  std::shared_ptr<Lookup> lookup;
  std::thread worker;
  if (running != table->running.end()) {
    lookup = running->second;
  } else {
    try {
      lookup = std::make_shared<Lookup>(host);
      // Counted as running before it starts.
      running = table->running.emplace(host, lookup).first;
    } catch (...) {
      return {};  // nothing claimed
    }
    try {
      std::function<void()> body = [table, lookup, resolve = inner ? inner : HostResolver(SystemResolve)] {
        std::string address;
        try {
          address = resolve(lookup->host);
        } catch (...) {
          address.clear();  // a lookup that found nothing
        }
        std::lock_guard<std::mutex> done(table->m);
        lookup->address = std::move(address);
        lookup->done = true;
        const auto mine = table->running.find(lookup->host);
        if (mine != table->running.end() && mine->second == lookup) table->running.erase(mine);
        table->cv.notify_all();
      };
      worker = start_thread ? start_thread(std::move(body)) : std::thread(std::move(body));
    } catch (...) {
      // No thread started: the resolver's copy, the thread or its start
      // failed, memory exhausted included.
    }
    if (!worker.joinable()) {
      // No thread to wait on, whatever kept it from starting: no lookup, and
      // its place is free again at once rather than taken for good.
      table->running.erase(running);
      table->cv.notify_all();
      return {};
    }
  }
  const bool answered = wait([&] { return lookup->done; });
  std::string address;
  try {
    if (answered) address = lookup->address;
  } catch (...) {
    address.clear();  // no memory for the answer: no address, and the thread is still joined
  }
  lock.unlock();
  // The starter joins a lookup that answered; one that outlives the wait
  // runs on by itself and frees its place when it ends.
  if (worker.joinable()) {
    if (answered) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  return address;
}

HostResolver BoundedLookup(HostResolver inner, int timeout_ms) {
  return [inner = std::move(inner), timeout_ms](const std::string& host) {
    return LookUpBounded(inner, host, timeout_ms);
  };
}

HostResolver SystemLookup(int timeout_ms) { return BoundedLookup(SystemResolve, timeout_ms); }

std::string AddressFor(const std::string& host, const HostResolver& resolve, int timeout_ms, const WaitStop& stop) {
  if (host.empty()) return {};
  if (IsDottedIPv4(host)) return host;
  return LookUpBounded(resolve, host, timeout_ms, stop);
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
