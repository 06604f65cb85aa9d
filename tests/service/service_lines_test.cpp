/*
 * Tests the service's line reader, client, field splitter and number helpers, the reading parts
 * over real loopback sockets. ReadAll has a peer thread send fixed bytes and close, then reads
 * lines until the first failure, so each case is a whole list of lines ending in the bytes a
 * failed read still held. The other tests cover a stop flag and a reset ending a read, the
 * splitting of reply rows into fields, and the strict integer and statement-value helpers.
 */
#include "service/service_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "service/resetting_peer.h"

namespace orv::service {
namespace {

// Sends bytes from a loopback peer, then closes, and reads lines from them
// until the first failed read: "!" before the bytes read marks that one.
std::vector<std::string> ReadAll(const std::string& bytes, std::size_t buffer) {
  platform::NetInit net;
  platform::Listener listener;
  EXPECT_TRUE(listener.Listen("127.0.0.1", 0));
  std::thread peer([&] {
    platform::Socket s = listener.Accept(5000);
    s.SendAll(bytes);
  });
  platform::Socket client;
  EXPECT_TRUE(client.Connect("127.0.0.1", listener.Port()));
  std::vector<std::string> out;
  for (;;) {
    std::string line, error;
    if (!ReadServiceLine(client, buffer, &line, &error)) {
      EXPECT_EQ(error, "Can't receive from the connection");
      out.push_back("!" + line);
      break;
    }
    out.push_back(line);
  }
  peer.join();
  return out;
}

TEST(ServiceLines, OnlyWholeLinesThatFitTheBufferAreLines) {
  // Worked: BBBB and its space are 5 bytes, and the 1017 y's and the line feed make 1023, the
  // longest line kReplyBuffer takes; with one more B the read fails after 1023 bytes that hold no
  // line feed.
  const std::string fits = "BBBB " + std::string(1023 - 6, 'y') + "\n";  // 1023 bytes with its line feed
  // The download buffer takes a 10239-byte line in the same way, and the trailing raw bytes
  // without a line feed fail.
  const std::string reply = "AAAA " + std::string(10239 - 6, '7') + "\n";
  const struct {
    const char* what;
    std::string bytes;
    std::size_t buffer;
    std::vector<std::string> lines;
  } cases[] = {
      {"whole lines, then the close", "AAAA 1|2\nCCCC\n", kReplyBuffer, {"AAAA 1|2\n", "CCCC\n", "!"}},
      {"a line cut by the peer's close", "AAAA 1|2\nBBBB x", kReplyBuffer, {"AAAA 1|2\n", "!BBBB x"}},
      {"a close before any byte", "", kReplyBuffer, {"!"}},
      {"a line that fills the buffer", fits + "CCCC\n", kReplyBuffer, {fits, "CCCC\n", "!"}},
      {"a line one byte too long", "B" + fits + "CCCC\n", kReplyBuffer, {"!B" + fits.substr(0, 1022)}},
      {"the download reply buffer", reply + "raw", kDownloadBuffer, {reply, "!raw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadAll(c.bytes, c.buffer), c.lines);
  }
}

TEST(ServiceLines, ABrokenConnectionAndAStopAreFailedReceives) {
  // A peer that stays silent: a stop ends the wait within its poll, long
  // before the receive time-out.
  {
    platform::NetInit net;
    platform::Listener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    std::atomic<bool> stop{false};
    ServiceClient client(5000, 60000, StopCheck{&stop, 10});
    std::string line = "stale", error;
    ASSERT_TRUE(client.Connect("127.0.0.1", std::to_string(listener.Port()), &error)) << error;
    // The stop is set after 50 ms, and the 30-second bound can only hold if the read checks the
    // flag while it waits.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      stop = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ReadLine(&line, &error));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_EQ(error, "Can't receive from the connection");
    // The failed read clears the line that came in as stale.
    EXPECT_EQ(line, "");
  }
  // A reset connection is an error of the exchange.
  test_support::ResettingPeer peer;
  ASSERT_TRUE(peer.ok());
  ServiceClient client;
  std::string line = "stale", error;
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), &error)) << error;
  // The request must be sent first, since the peer resets the connection only once it has data to
  // read.
  ASSERT_TRUE(client.Send("L000 1|c\n", kReplyBuffer, &error));
  EXPECT_FALSE(client.ReadLine(&line, &error));
  EXPECT_EQ(error, "Can't receive from the connection");
  EXPECT_EQ(line, "");
}

TEST(ServiceLines, RowSplitterDropsEmptyFieldsAndLineEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
    {"a|b|c\n", {"a", "b", "c"}},
    {"a||b\r\n", {"a", "b"}},
    {"|a|\n", {"a"}},
    {"", {}},
    {"\r\n", {}},
    {"one two|x", {"one two", "x"}},
  };
  // Empty fields vanish and line ends are dropped, but spaces stay inside a field.
  for (const Case& c : cases) EXPECT_EQ(SplitServiceFields(c.text), c.fields) << c.text;
  EXPECT_EQ(FieldAt({"a"}, 0), "a");
  // An index past the end yields an empty field.
  EXPECT_EQ(FieldAt({"a"}, 3), "");
}

TEST(ServiceLines, StrictNumbersAndStatementValues) {
  struct Case {
    std::string text;
    bool ok;
    std::int32_t value;
  } cases[] = {
    {"7001", true, 7001}, {"-12", true, -12}, {"+5", true, 5}, {"2147483647", true, 2147483647},
    {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"", false, 0}, {"-", false, 0},
    {"12ab", false, 0}, {" 12", false, 0}, {"99999999999999999999", false, 0},
  };
  // Only a whole signed decimal within the 32-bit range passes; a leading space, trailing letters,
  // a bare sign or one past the maximum fail with the same quoted message.
  for (const Case& c : cases) {
    std::int32_t v = 0;
    std::string error;
    EXPECT_EQ(ToInt32(c.text, &v, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(error, "'" + c.text + "' is not a valid integer value");
    }
  }
  // A node id that is a number stands as written; anything else cannot
  // extend the statement.
  EXPECT_EQ(NumberValue("0042"), "0042");
  // Only the leading digits are kept, and text with no digits becomes 0.
  EXPECT_EQ(NumberValue("17 OR 1=1"), "17");
  EXPECT_EQ(NumberValue("x"), "0");
  // Bars and line feeds become spaces, so the value stays one field on one line.
  EXPECT_EQ(LineValue("a|b\nc"), "a b c");
}

}  // namespace
}  // namespace orv::service
