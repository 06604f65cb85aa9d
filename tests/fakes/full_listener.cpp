#include "fakes/full_listener.h"

namespace orv::test {

namespace {
// Long enough for any loopback connect that the queue still takes; a
// connect still pending after it has been dropped.
constexpr int kPendingMs = 500;
// The system may take a few connections beyond the backlog of 0.
constexpr int kMaxHeld = 64;
}  // namespace

FullListener::FullListener() {
  if (!listener_.Listen("127.0.0.1", 0, 0)) return;
  for (int i = 0; i < kMaxHeld; ++i) {
    platform::Socket s;
    // The listener is there, so a failed connect is one that stayed pending.
    if (!s.Connect("127.0.0.1", listener_.Port(), kPendingMs)) {
      full_ = true;
      return;
    }
    held_.push_back(std::move(s));
  }
}

}  // namespace orv::test
