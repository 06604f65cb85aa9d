// A loopback peer that accepts one connection, waits until the request has
// arrived and closes it abortively: the client's next receive fails as a
// reset instead of seeing the end of the stream, the broken connection that
// a clean close is not. The same on both platforms.
#pragma once

#include <string>
#include <thread>

#include "platform/net.h"

namespace orv::service::test_support {

class ResettingPeer {
 public:
  ResettingPeer() {
    listening_ = listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      platform::Socket s = listener_.Accept(10000);
      if (s.IsOpen() && s.WaitReadable(10000) == 1) s.Abort();
    });
  }
  ~ResettingPeer() { thread_.join(); }
  ResettingPeer(const ResettingPeer&) = delete;
  ResettingPeer& operator=(const ResettingPeer&) = delete;

  bool ok() const { return listening_; }
  std::string Port() const { return std::to_string(listener_.Port()); }

 private:
  platform::NetInit net_;
  platform::Listener listener_;
  bool listening_ = false;
  std::thread thread_;
};

}  // namespace orv::service::test_support
