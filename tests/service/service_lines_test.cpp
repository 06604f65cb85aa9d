#include "service/service_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "service/resetting_peer.h"

namespace orv::service {
namespace {

// Sends bytes from a loopback peer, then closes, and reads lines from them.
std::vector<std::string> ReadAll(const std::string& bytes, std::size_t buffer, int lines) {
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
  for (int i = 0; i < lines; ++i) out.push_back(ReadServiceLine(client, buffer));
  peer.join();
  return out;
}

TEST(ServiceLines, ReaderKeepsLineFeedsBoundsTheBufferAndStaysInStep) {
  // Two lines, then a line cut by the peer's close, then nothing.
  EXPECT_EQ(ReadAll("AAAA 1|2\nCCCC\nBBBB x", 1024, 4),
            (std::vector<std::string>{"AAAA 1|2\n", "CCCC\n", "BBBB x", ""}));
  // A line longer than the buffer keeps buffer - 1 bytes; the rest up to its
  // line feed is dropped, so the following line is read whole.
  std::string longline = "BBBB " + std::string(2000, 'y') + "\n";
  std::vector<std::string> got = ReadAll(longline + "CCCC\n", 1024, 2);
  EXPECT_EQ(got[0], longline.substr(0, 1023));
  EXPECT_EQ(got[1], "CCCC\n");
  // The download reply buffer holds 10 239 bytes.
  std::string reply = "AAAA " + std::string(12000, '7') + "\n";
  got = ReadAll(reply + "raw", kDownloadBuffer, 1);
  EXPECT_EQ(got[0].size(), 10239u);
}

TEST(ServiceLines, ReaderTellsABrokenConnectionFromAClose) {
  // A peer that closes ends the line without an error.
  {
    platform::NetInit net;
    platform::Listener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
    std::thread peer([&] {
      platform::Socket s = listener.Accept(5000);
      s.SendAll("BBBB x");
    });
    platform::Socket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
    std::string line, error;
    EXPECT_TRUE(ReadServiceLine(client, kReplyBuffer, &line, &error));
    EXPECT_EQ(line, "BBBB x");
    EXPECT_TRUE(ReadServiceLine(client, kReplyBuffer, &line, &error));
    EXPECT_EQ(line, "");
    peer.join();
  }
  // A reset connection is an error of the exchange.
  if (!test_support::ResettingPeer::Supported()) GTEST_SKIP() << "no connection reset in this test run";
  test_support::ResettingPeer peer;
  ASSERT_TRUE(peer.ok());
  ServiceClient client;
  std::string line = "stale", error;
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), &error)) << error;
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
  for (const Case& c : cases) EXPECT_EQ(SplitServiceFields(c.text), c.fields) << c.text;
  EXPECT_EQ(FieldAt({"a"}, 0), "a");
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
  EXPECT_EQ(NumberValue("17 OR 1=1"), "17");
  EXPECT_EQ(NumberValue("x"), "0");
  EXPECT_EQ(LineValue("a|b\nc"), "a b c");
}

}  // namespace
}  // namespace orv::service
