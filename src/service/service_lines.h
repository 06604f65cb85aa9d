// The service's side of the manager line protocol: its line reader, its
// row splitter, its strict number conversion and one client connection.
// The service reads without a time-out: a peer that never answers blocks
// the caller (the start handler stops waiting for the upgrade worker).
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

// Reads one line byte by byte until a line feed (kept) or until a receive
// does not deliver a byte (the peer closed). At most buffer_size - 1 bytes
// are kept, as in a zero-terminated buffer of that size; the rest of a
// longer line is read and dropped up to its line feed, so the next read
// starts at the next line.
std::string ReadServiceLine(platform::Socket& socket, std::size_t buffer_size);
// The same reader, telling a peer that closed (the line ends, no error)
// from a receive that failed (the connection broke): false then, with the
// error's text in *error and the bytes read before it in *line.
bool ReadServiceLine(platform::Socket& socket, std::size_t buffer_size, std::string* line, std::string* error);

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

// One blocking client connection to the central side. Every failure leaves
// its message in *error.
class ServiceClient {
 public:
  // address: a dotted IPv4 text (no name lookup); port: a decimal text.
  bool Connect(const std::string& address, const std::string& port, std::string* error);
  // Sends the line whole; a line longer than buffer_size - 1 is refused.
  bool Send(const std::string& line, std::size_t buffer_size, std::string* error);
  // One reply line; false when a receive failed (an error of the exchange).
  bool ReadLine(std::string* line, std::string* error, std::size_t buffer_size = kReplyBuffer) {
    return ReadServiceLine(socket_, buffer_size, line, error);
  }
  platform::Socket& socket() { return socket_; }
  void Close() { socket_.Close(); }

 private:
  platform::NetInit net_;
  platform::Socket socket_;
};

}  // namespace orv::service
