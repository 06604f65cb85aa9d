// A loopback listener that silently drops new connects, as a firewall or a
// host that went away does: its accept queue (backlog 0) is filled with
// connections it never accepts, so a further connect gets no answer and
// stays pending until the connecting side gives up.
#pragma once

#include <vector>

#include "platform/net.h"

namespace orv::test {

class FullListener {
 public:
  FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // True when the queue is full: a connect was seen to stay pending.
  bool ok() const { return full_; }
  int Port() const { return listener_.Port(); }

 private:
  platform::NetInit net_;
  platform::Listener listener_;
  std::vector<platform::Socket> held_;
  bool full_ = false;
};

}  // namespace orv::test
