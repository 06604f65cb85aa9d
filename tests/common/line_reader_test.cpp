#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
    // Bytes before the time-out stay in the buffer. The peer's bytes are
    // awaited first, so that only its silence after them is timed.
    Peer stalls([](platform::Socket& s) {
      s.SendAll("AAAA");
      std::string ignored;
      ReadLine(s, &ignored, 10, 3000);
    });
    EXPECT_EQ(stalls.client().WaitReadable(10000), 1);
    EXPECT_EQ(ReadLine(stalls.client(), &line, kLineBound, 150), -1);
    EXPECT_EQ(line, "AAAA");
    EXPECT_FALSE(IsWholeLine(line, kLineBound));
    stalls.client().Close();
  }
}

TEST(LineReader, TheTimeOutAppliesToEachReceiveNotTheLine) {
  // Every byte arrives well within the time-out (gaps of 300 ms against
  // 2,000 ms, so that a stall of a loaded machine is not a quiet peer), the
  // whole line (9 bytes, 2,700 ms) after it. The trickle cells of the fault
  // matrices end within one receive wait; this is the check that a
  // time-out of the whole line would fail.
  Peer trickle([](platform::Socket& s) {
    for (char c : std::string("AAAA 1|2\n")) {
      s.SendAll(std::string(1, c));
      Pause(300);
    }
  });
  std::string line;
  EXPECT_EQ(ReadLine(trickle.client(), &line, kLineBound, 2000), 9);
  EXPECT_EQ(line, "AAAA 1|2\n");
}


// A connection whose receives bring the chunks a test scripts, one per
// receive (cut to the receive's size, the rest brought by the next one); a
// chunk may instead be a time-out or a failure. After the last chunk the
// peer has closed.
class ChunkedConnection {
 public:
  struct Chunk {
    std::string bytes;
    platform::RecvStatus status = platform::RecvStatus::kData;
  };
  explicit ChunkedConnection(std::vector<Chunk> chunks) : chunks_(chunks.begin(), chunks.end()) {}

  platform::RecvStatus Fill(std::size_t n, int) {
    if (!Buffered().empty()) return platform::RecvStatus::kData;
    ++receives;
    if (chunks_.empty()) return platform::RecvStatus::kClosed;
    Chunk c = chunks_.front();
    chunks_.pop_front();
    if (c.status != platform::RecvStatus::kData) return c.status;
    if (c.bytes.size() > n) chunks_.push_front(Chunk{c.bytes.substr(n)});
    buf_ = c.bytes.substr(0, n);
    pos_ = 0;
    return platform::RecvStatus::kData;
  }
  std::string_view Buffered() const { return std::string_view(buf_).substr(pos_); }
  void Consume(std::size_t n) { pos_ += std::min(n, buf_.size() - pos_); }

  int receives = 0;

 private:
  std::deque<Chunk> chunks_;
  std::string buf_;
  std::size_t pos_ = 0;
};

struct Read {
  int result;
  std::string line;
};

TEST(LineReader, BufferedReadsLoseAndReorderNothing) {
  using Chunk = ChunkedConnection::Chunk;
  const Chunk kTimeout{"", platform::RecvStatus::kTimeout};
  const Chunk kFailure{"", platform::RecvStatus::kError};
  const std::string at_bound = "BBBB " + std::string(5, 'x') + "\n";  // 11 bytes
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::size_t bound;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {"a line split across receives", {{"AA"}, {"AA 1|"}, {"2\n"}}, kLineBound, {{9, "AAAA 1|2\n"}, {0, ""}}},
      {"several lines in one receive",
       {{"BBBB a|b\nBBBB c\nCCCC\n"}},
       kLineBound,
       {{9, "BBBB a|b\n"}, {7, "BBBB c\n"}, {5, "CCCC\n"}, {0, ""}}},
      {"lines and parts of lines mixed",
       {{"AAAA\nBB"}, {"BB x\nCC"}, {"CC\n"}},
       kLineBound,
       {{5, "AAAA\n"}, {7, "BBBB x\n"}, {5, "CCCC\n"}, {0, ""}}},
      {"a line exactly at the bound", {{at_bound + "CCCC\n"}}, 11, {{11, at_bound}, {5, "CCCC\n"}, {0, ""}}},
      {"a line past the bound is cut and its rest read next",
       {{at_bound + "CCCC\n"}},
       10,
       {{10, at_bound.substr(0, 10)}, {1, "\n"}, {5, "CCCC\n"}}},
      {"a time-out between two parts of a line keeps the first part",
       {{"AAAA 1"}, kTimeout, {"|2\n"}},
       kLineBound,
       {{-1, "AAAA 1"}, {3, "|2\n"}}},
      {"a failed receive after a whole line leaves that line intact",
       {{"AAAA\nBB"}, kFailure},
       kLineBound,
       {{5, "AAAA\n"}, {-1, "BB"}}},
      {"the end of the connection after part of a line", {{"AAAA 10.0.0.1|70"}}, kLineBound, {{16, "AAAA 10.0.0.1|70"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkedConnection conn(c.chunks);
    std::string line = "stale";
    for (const Read& r : c.reads) {
      EXPECT_EQ(ReadLineFrom(conn, &line, c.bound, 1000), r.result);
      EXPECT_EQ(line, r.line);
    }
  }
  // Several lines that arrived together cost one receive, not one per byte.
  ChunkedConnection together({{"BBBB a\nBBBB b\nCCCC\n"}});
  std::string line;
  while (ReadLineFrom(together, &line, kLineBound, 1000) > 0 && line != "CCCC\n") {
  }
  EXPECT_EQ(together.receives, 1);
}

TEST(LineReader, RawBytesAfterALineComeFromTheBufferFirst) {
  // A header line, the raw bytes of a file and a closing line in one write:
  // the reader must leave the bytes after the header for the transfer.
  const std::string payload("bin\0ary\nmore", 13);
  Peer peer([&](platform::Socket& s) { s.SendAll("AAAA 13\n" + payload + "AAAA\n"); });
  std::string line;
  ASSERT_EQ(ReadLine(peer.client(), &line, kTransferBound, 2000), 8);
  EXPECT_EQ(line, "AAAA 13\n");
  EXPECT_EQ(peer.client().WaitReadable(0), 1) << "buffered bytes count as readable";
  std::string raw;
  while (raw.size() < payload.size()) {
    char buf[4];
    std::size_t got = 0;
    ASSERT_EQ(peer.client().Recv(buf, std::min<std::size_t>(sizeof buf, payload.size() - raw.size()), 2000, &got),
              platform::RecvStatus::kData);
    raw.append(buf, got);
  }
  EXPECT_EQ(raw, payload);
  EXPECT_EQ(ReadLine(peer.client(), &line, kTransferBound, 2000), 5);
  EXPECT_EQ(line, "AAAA\n");
}

TEST(LineReader, QueuedLinesArriveInOrderBeforeTheReplyIsAwaited) {
  // The client queues a request of several lines and then waits for the
  // reply: the wait itself must write them, or both ends would wait.
  std::string received;
  Peer peer([&](platform::Socket& s) {
    std::string line;
    while (ReadLine(s, &line, kLineBound, 2000) > 0) {
      received += line;
      if (line == "CCCC\n") break;
    }
    s.SendAll("AAAA\n");
  });
  std::string big(3000, 'r');
  peer.client().Queue("R002 1|c\n");
  for (int i = 0; i < 40; ++i) peer.client().Queue("BBBB " + big + "\n");  // past one batch
  peer.client().Queue("CCCC\n");
  std::string line;
  EXPECT_EQ(ReadLine(peer.client(), &line, kLineBound, 2000), 5);
  std::string expected = "R002 1|c\n";
  for (int i = 0; i < 40; ++i) expected += "BBBB " + big + "\n";
  expected += "CCCC\n";
  EXPECT_EQ(received, expected);
}

}  // namespace
}  // namespace orv
