// The ways a central side can fail a client, one per cell of the fault
// matrix that the exchange tests run: each scripts a Central so that one
// request code meets that misbehaviour.
//
//   refuse          connects are refused (the listener stops, keeping its port)
//   silence         the request is read and never answered
//   close at once   the connection is closed as soon as the request is read
//   close mid-line  the first answer line without its line feed, then the
//                   close
//   trickle within  the answer one byte at a time, each gap well inside the
//                   client's receive time-out (the answer must still count)
//   trickle past    the same with a gap twice the time-out
//   oversized line  the first answer line far longer than any line bound
//   unknown code    the first answer line's code is "ZZZZ"
//   endless reply   the first answer line's code and a blank, then filler
//                   that never ends the line (until the client closes)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "central/central.h"
#include "platform/net.h"

namespace orv::central {

enum class Fault {
  kRefuse,
  kSilence,
  kCloseAtOnce,
  kCloseMidLine,
  kTrickleWithin,
  kTricklePast,
  kOversized,
  kUnknownCode,
  kEndless,
};

struct FaultCell {
  Fault fault;
  const char* name;
};

// Every cell, in the order above.
const std::vector<FaultCell>& FaultCells();

// Scripts the fault on central for requests with code, against a client
// whose single receives wait recv_timeout_ms. Standing: every later request
// with that code meets it too (a retry fails the same way).
void ApplyFault(Central& central, const std::string& code, Fault fault, int recv_timeout_ms);

// The gap between trickled bytes for the two trickle cells.
int TrickleGapMs(Fault fault, int recv_timeout_ms);

// An endless reply gives up after this many bytes even when the client
// neither reads nor closes, so that the serving thread always ends. Past
// the largest line buffer of any client (10240 bytes): a reader that stops
// at its bound never sees the end, one that does not reads on until the
// close.
inline constexpr std::size_t kEndlessBytes = 16 * 1024;

// Sends code, a blank and filler without a line feed, in small pieces,
// until a send fails (the client closed), stopped() holds or kEndlessBytes
// went out. Returns the number of bytes sent.
template <typename Stopped>
std::size_t SendEndless(platform::Socket& socket, const std::string& code, Stopped stopped) {
  std::string piece = code + " ";
  piece.resize(1024, 'x');
  std::size_t sent = 0;
  while (sent < kEndlessBytes && !stopped()) {
    if (!socket.SendAll(piece)) break;
    sent += piece.size();
    piece.assign(1024, 'x');
  }
  return sent;
}

}  // namespace orv::central
