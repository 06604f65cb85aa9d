// The service's side of the manager line protocol: its line reader, its
// row splitter, its strict number conversion and one client connection.
// Every connect and every receive of the service has a time-out, so a peer
// that accepts and never answers cannot hold the service.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads one line byte by byte until a line feed (kept) or until a receive
// does not deliver a byte (the peer closed, or timeout_ms passed without a
// byte: a failed receive). At most buffer_size - 1 bytes
// are kept, as in a zero-terminated buffer of that size; the rest of a
// longer line is read and dropped up to its line feed, so the next read
// starts at the next line.
std::string ReadServiceLine(platform::Socket& socket, std::size_t buffer_size,
                            int timeout_ms = kServiceRecvTimeoutMs);
// The same reader, telling a peer that closed (the line ends, no error)
// from a receive that failed (the connection broke): false then, with the
// error's text in *error and the bytes read before it in *line.
bool ReadServiceLine(platform::Socket& socket, std::size_t buffer_size, std::string* line, std::string* error,
                     int timeout_ms = kServiceRecvTimeoutMs);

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
  explicit ServiceClient(int connect_timeout_ms = kServiceConnectTimeoutMs,
                         int recv_timeout_ms = kServiceRecvTimeoutMs)
      : connect_timeout_ms_(connect_timeout_ms), recv_timeout_ms_(recv_timeout_ms) {}

  // address: a dotted IPv4 text (no name lookup); port: a decimal text.
  bool Connect(const std::string& address, const std::string& port, std::string* error);
  // Sends the line whole; a line longer than buffer_size - 1 is refused.
  bool Send(const std::string& line, std::size_t buffer_size, std::string* error);
  // One reply line; false when a receive failed (an error of the exchange).
  bool ReadLine(std::string* line, std::string* error, std::size_t buffer_size = kReplyBuffer) {
    return ReadServiceLine(socket_, buffer_size, line, error, recv_timeout_ms_);
  }
  int recv_timeout_ms() const { return recv_timeout_ms_; }
  platform::Socket& socket() { return socket_; }
  void Close() { socket_.Close(); }

 private:
  int connect_timeout_ms_;
  int recv_timeout_ms_;
  platform::NetInit net_;
  platform::Socket socket_;
};

}  // namespace orv::service
