#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/line_reader.h"
#include "platform/net.h"

namespace orv {
namespace {

// A peer on loopback that runs a script on its end of one connection.
class Peer {
 public:
  explicit Peer(std::function<void(platform::Socket&)> script) {
    EXPECT_TRUE(listener_.Listen("127.0.0.1", 0));
    thread_ = std::thread([this, script] {
      platform::Socket s = listener_.Accept(5000);
      if (s.IsOpen()) script(s);
    });
    EXPECT_TRUE(client_.Connect("127.0.0.1", listener_.Port()));
  }
  ~Peer() { thread_.join(); }
  platform::Socket& client() { return client_; }

 private:
  platform::NetInit net_;
  platform::Listener listener_;
  platform::Socket client_;
  std::thread thread_;
};

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(LineReader, ReadsUpToAndIncludingTheLineFeed) {
  Peer peer([](platform::Socket& s) { s.SendAll("AAAA 1|2\nBBBB x\n"); });
  std::string line;
  EXPECT_EQ(ReadLine(peer.client(), &line, kLineBound, 2000), 9);
  EXPECT_EQ(line, "AAAA 1|2\n");
  EXPECT_TRUE(IsWholeLine(line, kLineBound));
  EXPECT_EQ(ReadLine(peer.client(), &line, kLineBound, 2000), 7);
  EXPECT_EQ(line, "BBBB x\n");
}

TEST(LineReader, CutsAtTheBoundAndReadsTheRestNext) {
  std::string big(3000, 'x');
  Peer peer([&](platform::Socket& s) { s.SendAll(big + "\n"); });
  std::string line;
  EXPECT_EQ(ReadLine(peer.client(), &line, kLineBound, 2000), 2048);
  EXPECT_EQ(line, big.substr(0, 2048));
  EXPECT_TRUE(IsWholeLine(line, kLineBound));  // cut at the bound: still read on
  EXPECT_EQ(ReadLine(peer.client(), &line, kLineBound, 2000), 953);
  EXPECT_EQ(line, std::string(952, 'x') + "\n");
  // The request channel's bound is one byte less.
  Peer peer2([&](platform::Socket& s) { s.SendAll(big + "\n"); });
  EXPECT_EQ(ReadLine(peer2.client(), &line, kRequestBound, 2000), 2047);
}

TEST(LineReader, EndOfConnectionAndFailures) {
  std::string line = "stale";
  {
    Peer closes([](platform::Socket& s) { s.Close(); });
    EXPECT_EQ(ReadLine(closes.client(), &line, kLineBound, 2000), 0);
    EXPECT_EQ(line, "");
  }
  {
    // A line cut by the peer's close is read, but is not usable.
    Peer half([](platform::Socket& s) { s.SendAll("AAAA 10.0.0.1|70"); });
    EXPECT_EQ(ReadLine(half.client(), &line, kLineBound, 2000), 16);
    EXPECT_FALSE(IsWholeLine(line, kLineBound));
  }
  {
    // A silent peer: the single receive times out.
    Peer silent([](platform::Socket& s) {
      std::string ignored;
      ReadLine(s, &ignored, 10, 3000);  // waits for the client to give up
    });
    EXPECT_EQ(ReadLine(silent.client(), &line, kLineBound, 100), -1);
    silent.client().Close();
  }
  {
    // Bytes before the time-out stay in the buffer.
    Peer stalls([](platform::Socket& s) {
      s.SendAll("AAAA");
      std::string ignored;
      ReadLine(s, &ignored, 10, 3000);
    });
    EXPECT_EQ(ReadLine(stalls.client(), &line, kLineBound, 150), -1);
    EXPECT_EQ(line, "AAAA");
    EXPECT_FALSE(IsWholeLine(line, kLineBound));
    stalls.client().Close();
  }
}

TEST(LineReader, TheTimeOutAppliesToEachReceiveNotTheLine) {
  // Every byte arrives within the time-out, the whole line well after it.
  Peer trickle([](platform::Socket& s) {
    for (char c : std::string("AAAA 1|2\n")) {
      s.SendAll(std::string(1, c));
      Pause(40);
    }
  });
  std::string line;
  EXPECT_EQ(ReadLine(trickle.client(), &line, kLineBound, 200), 9);
  EXPECT_EQ(line, "AAAA 1|2\n");
}

}  // namespace
}  // namespace orv
