#include "central/fault_peer.h"

namespace orv::central {

const std::vector<FaultCell>& FaultCells() {
  static const std::vector<FaultCell> cells = {
      {Fault::kRefuse, "refuse"},
      {Fault::kSilence, "silence"},
      {Fault::kCloseAtOnce, "close at once"},
      {Fault::kCloseMidLine, "close mid-line"},
      {Fault::kTrickleWithin, "trickle within the time-out"},
      {Fault::kTricklePast, "trickle past the time-out"},
      {Fault::kOversized, "oversized line"},
      {Fault::kUnknownCode, "unknown code"},
      {Fault::kEndless, "endless reply"},
  };
  return cells;
}

int TrickleGapMs(Fault fault, int recv_timeout_ms) {
  if (fault == Fault::kTricklePast) return 2 * recv_timeout_ms;
  // Each gap a twentieth of the time-out: a line of a few dozen bytes then
  // takes longer than one time-out in all, yet no single receive waits long.
  return recv_timeout_ms / 20 > 0 ? recv_timeout_ms / 20 : 1;
}

void ApplyFault(Central& central, const std::string& code, Fault fault, int recv_timeout_ms) {
  Reply reply;
  switch (fault) {
    case Fault::kRefuse:
      central.RefuseConnections(true);
      return;
    case Fault::kSilence: reply.mode = Mode::kSilent; break;
    case Fault::kCloseAtOnce: reply.mode = Mode::kRefuse; break;
    case Fault::kCloseMidLine:
      // All of the first line but its line feed: the cut a reader most
      // easily takes for a whole line.
      reply.mode = Mode::kCloseMidLine;
      reply.cut_at = static_cast<std::size_t>(-1);
      break;
    case Fault::kTrickleWithin:
    case Fault::kTricklePast:
      reply.mode = Mode::kTrickle;
      reply.gap_ms = TrickleGapMs(fault, recv_timeout_ms);
      break;
    case Fault::kOversized: reply.mode = Mode::kOversized; break;
    case Fault::kUnknownCode: reply.mode = Mode::kUnknownCode; break;
    case Fault::kEndless: reply.mode = Mode::kEndless; break;
  }
  central.SetScript(code, reply);
}

}  // namespace orv::central
