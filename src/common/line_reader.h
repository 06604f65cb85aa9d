// Reads protocol lines from a connection. A receive takes what has arrived
// (up to the reader's bound) into the connection's read buffer; a line is
// taken from that buffer up to and including its line feed, and whatever
// follows stays there for the next line, or for the raw bytes of a file
// transfer, which the connection hands out from its buffer first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace orv {

// Bounds of the readers that use it.
inline constexpr std::size_t kLineBound = 2048;         // answers and rule replies
inline constexpr std::size_t kRequestBound = 2047;      // requests on the request channel
inline constexpr std::size_t kTransferBound = 4095;     // file-transfer answers

// Reads bytes into *line until a line feed (kept), the bound, the end of the
// connection or a failed receive; each single receive waits at most
// timeout_ms. Result: the number of bytes stored (> 0); 0 when the
// connection ended before the first byte; -1 when a receive failed or timed
// out (the bytes read before stay in *line).
int ReadLine(platform::Socket& socket, std::string* line, std::size_t bound, int timeout_ms);

// The same over any connection with a read buffer:
//   platform::RecvStatus Fill(std::size_t n, int timeout_ms)  one receive of
//       at most n bytes when the buffer is empty (kData at once otherwise);
//   std::string_view Buffered()  the bytes received and not yet taken;
//   void Consume(std::size_t n)  takes the first n of them.
template <class Connection>
int ReadLineFrom(Connection& conn, std::string* line, std::size_t bound, int timeout_ms) {
  line->clear();
  while (line->size() < bound) {
    if (conn.Buffered().empty()) {
      platform::RecvStatus st = conn.Fill(bound, timeout_ms);
      if (st == platform::RecvStatus::kClosed) return line->empty() ? 0 : static_cast<int>(line->size());
      if (st != platform::RecvStatus::kData) return -1;
      if (conn.Buffered().empty()) return -1;  // a receive that brought nothing
    }
    std::string_view held = conn.Buffered();
    std::size_t take = std::min(held.size(), bound - line->size());
    std::size_t feed = held.substr(0, take).find('\n');
    if (feed != std::string_view::npos) take = feed + 1;
    line->append(held.data(), take);
    conn.Consume(take);
    if (feed != std::string_view::npos) break;
  }
  return static_cast<int>(line->size());
}

// True when a line read with the given bound can be used as a reply or a
// request: it ends with a line feed, or it was cut at the bound (its rest is
// read as the next line). A line that ended because the peer closed or a
// receive failed is never usable.
bool IsWholeLine(const std::string& line, std::size_t bound);

}  // namespace orv
