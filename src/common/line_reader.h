// Reads one protocol line from a connection, one byte at a time, so that
// nothing after the line feed is taken from the connection (raw file bytes
// may follow a header line).
#pragma once

#include <cstddef>
#include <string>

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

// True when a line read with the given bound can be used as a reply or a
// request: it ends with a line feed, or it was cut at the bound (its rest is
// read as the next line). A line that ended because the peer closed or a
// receive failed is never usable.
bool IsWholeLine(const std::string& line, std::size_t bound);

}  // namespace orv
