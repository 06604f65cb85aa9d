// The service's side of the manager line protocol: its line reader, its
// row splitter, its strict number conversion and one client connection.
// Every connect and every receive of the service has a time-out, so a peer
// that accepts and never answers cannot hold the service.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line.h"
#include "platform/net.h"

namespace orv::service {

// Buffer sizes of the service's reader: replies of the manager queries, and
// the reply line of the file download.
inline constexpr std::size_t kReplyBuffer = 1024;
inline constexpr std::size_t kDownloadBuffer = 10240;
// Time-outs of callers that name none; the service passes its periods'.
inline constexpr int kServiceRecvTimeoutMs = 10000;
inline constexpr int kServiceConnectTimeoutMs = 10000;

// What a wait of the service looks at while it waits: once *stop turns
// true the wait ends as a failed one, within poll_ms. Without a flag a wait
// runs to its time-out.
struct StopCheck {
  const std::atomic<bool>* stop = nullptr;
  int poll_ms = 100;
  bool Requested() const { return stop != nullptr && stop->load(); }
  // The check as the platform's waits take it; empty without a flag.
  std::function<bool()> AsFunction() const {
    if (stop == nullptr) return nullptr;
    return [flag = stop] { return flag->load(); };
  }
  // The check as the bounded name lookup takes it.
  platform::WaitStop AsWaitStop() const { return {AsFunction(), poll_ms}; }
};

// Reads one line byte by byte up to and with its line feed. Only a whole
// line is a line: a receive that delivers no byte (the peer closed, or
// timeout_ms passed without a byte), a line longer than buffer_size - 1
// bytes (what a zero-terminated buffer of that size holds) and a stop are
// failed receives: false, with "Can't receive from the connection" in
// *error and the bytes read before it in *line. Reading stops at the
// failure, so the connection is not used any further.
bool ReadServiceLine(platform::Socket& socket, std::size_t buffer_size, std::string* line, std::string* error,
                     int timeout_ms = kServiceRecvTimeoutMs, const StopCheck& stop = {});

// The row splitter: the runs of characters other than '|', CR and LF;
// empty fields vanish.
std::vector<std::string> SplitServiceFields(std::string_view text);

// Strict decimal conversion (optional sign, digits only, in range); false
// with the error's text in *error otherwise.
bool ToInt32(const std::string& text, std::int32_t* out, std::string* error);

// A text put in a request line: '|', CR, LF and NUL become blanks.
std::string LineValue(std::string_view value);
// A node id put unquoted in a statement: the text when it is a decimal
// number, else the number it starts with, so that it cannot change the
// statement.
std::string NumberValue(const std::string& text);

// One client connection to the central side, with a connect time-out and a
// time-out on each receive. Every failure leaves its message in *error.
class ServiceClient {
 public:
  // stop: the connect and every receive end as failures once a stop is
  // asked for (see StopCheck).
  explicit ServiceClient(int connect_timeout_ms = kServiceConnectTimeoutMs,
                         int recv_timeout_ms = kServiceRecvTimeoutMs, StopCheck stop = {})
      : connect_timeout_ms_(connect_timeout_ms), recv_timeout_ms_(recv_timeout_ms), stop_(stop) {}

  // address: a dotted IPv4 text (no name lookup); port: a decimal text.
  bool Connect(const std::string& address, const std::string& port, std::string* error);
  // Sends the line whole; a line longer than buffer_size - 1 is refused.
  bool Send(const std::string& line, std::size_t buffer_size, std::string* error);
  // One reply line; false when a receive failed (an error of the exchange).
  bool ReadLine(std::string* line, std::string* error, std::size_t buffer_size = kReplyBuffer) {
    return ReadServiceLine(socket_, buffer_size, line, error, recv_timeout_ms_, stop_);
  }
  int recv_timeout_ms() const { return recv_timeout_ms_; }
  const StopCheck& stop() const { return stop_; }
  platform::Socket& socket() { return socket_; }
  void Close() { socket_.Close(); }

 private:
  int connect_timeout_ms_;
  int recv_timeout_ms_;
  StopCheck stop_;
  platform::NetInit net_;
  platform::Socket socket_;
};

}  // namespace orv::service
