// A loopback peer that accepts one connection, waits until the request has
// arrived and closes without reading it. The unread bytes turn the close
// into a reset, so the client's next receive fails instead of seeing the
// end of the stream: the broken connection that a clean close is not.
#pragma once

#include <string>
#include <thread>

#include "platform/net.h"

namespace orv::service::test_support {

class ResettingPeer {
 public:
  // Wine closes such a socket gracefully (the client sees the end of the
  // stream), so the reset cannot be produced in the Windows test run; the
  // receive path it checks is the same on both platforms.
  static bool Supported() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
  }

  ResettingPeer() {
    listening_ = listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      platform::Socket s = listener_.Accept(10000);
      if (s.IsOpen() && s.WaitReadable(10000) == 1) s.Close();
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
