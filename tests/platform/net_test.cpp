#include "platform/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/full_listener.h"
#include "fakes/held_lookup.h"
#include "fakes/wait_for.h"

namespace orv::platform {
namespace {

// Generous bound for waits that end as soon as the peer acts; only a broken
// implementation ever waits it out.
constexpr int kLongMs = 10000;

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.ok());
    ASSERT_TRUE(listener_.Listen("127.0.0.1", 0));
    ASSERT_GT(listener_.Port(), 0);
  }

  // A connected pair: client_ and the accepted server side.
  void Connect(const std::string& host = "127.0.0.1") {
    ASSERT_TRUE(client_.Connect(host, listener_.Port()));
    ASSERT_TRUE(client_.IsOpen());
    server_ = listener_.Accept(kLongMs);
    ASSERT_TRUE(server_.IsOpen());
  }

  NetInit net_;
  Listener listener_;
  Socket client_;
  Socket server_;
};

TEST_F(NetTest, RoundTripCarriesEveryByteBothWays) {
  Connect();
  // Larger than any socket buffer, so SendAll must loop over partial sends.
  std::string request;
  for (int i = 0; request.size() < (3u << 20); ++i) request += "R000 " + std::to_string(i) + "|row\n";
  const std::string answer = "AAAA 127.0.0.1|9000\n";

  std::string received;
  bool server_sent = false;
  std::thread server([&] {
    char buf[4096];
    while (received.size() < request.size()) {
      std::size_t got = 0;
      if (server_.Recv(buf, sizeof buf, kLongMs, &got) != RecvStatus::kData) return;
      received.append(buf, got);
    }
    server_sent = server_.SendAll(answer);
    server_.Close();
  });
  EXPECT_TRUE(client_.SendAll(request));

  // Read the answer one byte per receive, the smallest receive a reader makes.
  std::string reply;
  RecvStatus status;
  for (;;) {
    char c = 0;
    std::size_t got = 0;
    status = client_.Recv(&c, 1, kLongMs, &got);
    if (status != RecvStatus::kData) break;
    ASSERT_EQ(got, 1u);
    reply += c;
  }
  server.join();
  EXPECT_TRUE(received == request) << "server got " << received.size() << " of " << request.size() << " bytes";
  EXPECT_TRUE(server_sent);
  EXPECT_EQ(reply, answer);
  EXPECT_EQ(status, RecvStatus::kClosed);
}

TEST_F(NetTest, EachReceiveHasItsOwnTimeOut) {
  Connect();
  char buf[16];
  std::size_t got = 99;
  EXPECT_EQ(client_.WaitReadable(0), 0);
  EXPECT_EQ(client_.Recv(buf, sizeof buf, 20, &got), RecvStatus::kTimeout);
  EXPECT_EQ(got, 0u);

  // A time-out leaves the connection usable: later data is still received.
  ASSERT_TRUE(server_.SendAll("x"));
  EXPECT_EQ(client_.WaitReadable(kLongMs), 1);
  EXPECT_EQ(client_.Recv(buf, sizeof buf, kLongMs, &got), RecvStatus::kData);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(client_.Recv(buf, sizeof buf, 20, &got), RecvStatus::kTimeout);

  server_.Close();
  EXPECT_EQ(client_.WaitReadable(kLongMs), 1);  // the end of stream is readable
  EXPECT_EQ(client_.Recv(buf, sizeof buf, kLongMs, &got), RecvStatus::kClosed);
  EXPECT_EQ(got, 0u);
}

TEST_F(NetTest, PeerClosingBeforeDataReadsAsClosed) {
  Connect();
  server_.Close();
  char buf[16];
  std::size_t got = 99;
  EXPECT_EQ(client_.Recv(buf, sizeof buf, kLongMs, &got), RecvStatus::kClosed);
  EXPECT_EQ(got, 0u);

  // Receives on a socket that is not open, or into no room, fail at once.
  client_.Close();
  EXPECT_FALSE(client_.IsOpen());
  EXPECT_EQ(client_.Recv(buf, sizeof buf, kLongMs, &got), RecvStatus::kError);
  EXPECT_EQ(client_.WaitReadable(0), -1);
  EXPECT_FALSE(client_.SendAll("x"));
  Socket other;
  ASSERT_TRUE(other.Connect("127.0.0.1", listener_.Port()));
  EXPECT_EQ(other.Recv(buf, 0, kLongMs, &got), RecvStatus::kError);
}

TEST_F(NetTest, HostNameConnectsToItsFirstIPv4Address) {
  EXPECT_EQ(ResolveFirstIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(ResolveFirstIPv4(""), "");
  Connect("localhost");
}

// A name service that is not ready may hold a lookup far longer than the
// caller may wait: the caller gets no address in time, the lookup runs on by
// itself, and no second one piles up behind it.
TEST(HostLookup, ALookupThatDoesNotAnswerInTimeReadsAsNoAddress) {
  EXPECT_EQ(SystemLookup(kLongMs)("localhost"), "127.0.0.1");

  test::HeldLookup held("127.0.0.2");
  HostResolver bounded = BoundedLookup(held.Resolver(), 50);
  EXPECT_EQ(bounded("lb.example"), "");
  EXPECT_FALSE(held.Answered()) << "the caller waited for the whole lookup";
  EXPECT_EQ(bounded("lb.example"), "") << "a second lookup while the first still runs";
  EXPECT_EQ(held.Calls(), 1);

  held.Release();
  ASSERT_TRUE(held.WaitEnded());
  // The lookup that ran on has ended: the next one is made, and answers.
  EXPECT_TRUE(test::WaitFor([&] { return BoundedLookup(held.Resolver(), kLongMs)("lb.example") == "127.0.0.2"; }));
  EXPECT_EQ(held.Calls(), 2);
}

// Releases a held lookup and joins two threads on every way out of a test
// (a failed assertion included), so none is left running on a finished
// test's locals.
struct ReleasedAndJoined {
  test::HeldLookup& held;
  std::thread& a;
  std::thread& b;
  ~ReleasedAndJoined() {
    held.Release();
    if (a.joinable()) a.join();
    if (b.joinable()) b.join();
  }
};

// Callers that ask at the same time make one lookup: the second takes part
// in the one under way and gets its answer, rather than start its own.
TEST(HostLookup, CallersAtOnceMakeOneLookupAndShareItsAnswer) {
  test::HeldLookup held("127.0.0.2");
  const HostResolver resolver = held.Resolver();
  std::string first, second;
  std::atomic<bool> second_waits{false};
  std::thread a([&] { first = LookUpBounded(resolver, "lb.example", kLongMs); });
  std::thread b;
  const ReleasedAndJoined joined{held, a, b};
  ASSERT_TRUE(test::WaitFor([&] { return held.Calls() == 1; }));
  // The stop is never asked for; its first look tells that the second
  // caller is waiting.
  const WaitStop tell_waiting{[&] {
                                second_waits = true;
                                return false;
                              },
                              5};
  b = std::thread([&] { second = LookUpBounded(resolver, "lb.example", kLongMs, tell_waiting); });
  ASSERT_TRUE(test::WaitFor([&] { return second_waits.load(); }));
  EXPECT_EQ(held.Calls(), 1) << "a second lookup started while one was under way";
  held.Release();
  a.join();
  b.join();
  EXPECT_EQ(first, "127.0.0.2");
  EXPECT_EQ(second, "127.0.0.2");
  EXPECT_EQ(held.Calls(), 1);
}

// A socket asked to connect to a host name looks it up through the
// process's one bounded lookup, as every other caller does: while a lookup
// of that name is under way it takes part in it, and connects to its answer.
TEST_F(NetTest, AConnectToANameTakesPartInTheProcesssLookup) {
  test::HeldLookup held("127.0.0.1");
  const std::string name = "connect.held.test";
  std::thread a([&, resolver = held.Resolver()] { LookUpBounded(resolver, name, kLongMs); });
  std::thread b;
  std::atomic<bool> connected{false}, waiting{false};
  const ReleasedAndJoined joined{held, a, b};
  ASSERT_TRUE(test::WaitFor([&] { return held.Calls() == 1; }));
  // Never given up; its first look tells that the connect is waiting.
  b = std::thread([&] {
    connected = client_.Connect(
        name, listener_.Port(), kLongMs,
        [&] {
          waiting = true;
          return false;
        },
        5);
  });
  ASSERT_TRUE(test::WaitFor([&] { return waiting.load(); }));
  held.Release();
  b.join();
  a.join();
  EXPECT_TRUE(connected.load());
  EXPECT_TRUE(listener_.Accept(kLongMs).IsOpen());
  EXPECT_EQ(held.Calls(), 1);
}

// Dotted addresses are their own address, at once and without a lookup; an
// empty text has none; a name that does not resolve is no address, never
// the name itself (a socket library that failed to start reads so).
TEST(HostLookup, AnAddressIsLookedUpOnlyWhenItIsAName) {
  test::HeldLookup held("127.0.0.2");
  held.Release();
  HostResolver none = [](const std::string&) { return std::string(); };
  EXPECT_EQ(AddressFor("10.1.2.3", held.Resolver(), kLongMs), "10.1.2.3");
  EXPECT_EQ(AddressFor("", held.Resolver(), kLongMs), "");
  EXPECT_EQ(held.Calls(), 0);
  EXPECT_EQ(AddressFor("lb.example", held.Resolver(), kLongMs), "127.0.0.2");
  EXPECT_EQ(AddressFor("lb.example", none, kLongMs), "");
  EXPECT_EQ(held.Calls(), 1);
  // A stop asked for before the lookup makes none. A lookup started all the
  // same would sit in a name service that never answers and keep the
  // process's one lookup from the next caller.
  test::HeldLookup never;
  EXPECT_EQ(AddressFor("lb.example", never.Resolver(), kLongMs, WaitStop{[] { return true; }, 5}), "");
  HostResolver other = [](const std::string&) { return std::string("127.0.0.9"); };
  EXPECT_EQ(AddressFor("other.example", other, 200), "127.0.0.9");
  EXPECT_EQ(never.Calls(), 0);
}

TEST_F(NetTest, MovedSocketKeepsTheConnection) {
  Connect();
  Socket moved(std::move(client_));
  EXPECT_FALSE(client_.IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  Socket assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.IsOpen());
  ASSERT_TRUE(assigned.SendAll("y"));
  char c = 0;
  std::size_t got = 0;
  EXPECT_EQ(server_.Recv(&c, 1, kLongMs, &got), RecvStatus::kData);
  EXPECT_EQ(c, 'y');
}

TEST_F(NetTest, ConnectFailuresAndBusyPorts) {
  // A port that nobody listens on: take an ephemeral one and free it.
  Listener gone;
  ASSERT_TRUE(gone.Listen("127.0.0.1", 0));
  int free_port = gone.Port();
  gone.Close();

  struct Case {
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1", 0}, {"127.0.0.1", -1}, {"127.0.0.1", 65536}, {"", listener_.Port()}, {"127.0.0.1", free_port},
  };
  for (const Case& c : cases) {
    Socket s;
    EXPECT_FALSE(s.Connect(c.host, c.port)) << c.host << ":" << c.port;
    EXPECT_FALSE(s.IsOpen()) << c.host << ":" << c.port;
  }

  // No client: Accept gives up after its time-out with a closed socket.
  EXPECT_FALSE(listener_.Accept(20).IsOpen());
  // A second listener cannot take a port in use.
  Listener second;
  EXPECT_FALSE(second.Listen("127.0.0.1", listener_.Port()));
  EXPECT_FALSE(second.Listen("not an address", 0));
}

// The bytes the peer receives until it has n of them or a receive fails.
std::string ReadBytes(Socket& s, std::size_t n) {
  std::string got_all;
  char buf[4096];
  while (got_all.size() < n) {
    std::size_t got = 0;
    if (s.Recv(buf, std::min(sizeof buf, n - got_all.size()), kLongMs, &got) != RecvStatus::kData) break;
    got_all.append(buf, got);
  }
  return got_all;
}

TEST_F(NetTest, QueuedBytesLeaveAtFlushOrInWholeBatches) {
  Connect();
  // Below one batch: the peer sees nothing until Flush.
  client_.Queue("BBBB 1\n");
  client_.Queue("CCCC\n");
  EXPECT_EQ(server_.WaitReadable(200), 0) << "queued bytes left before Flush";
  EXPECT_TRUE(client_.Flush());
  EXPECT_EQ(ReadBytes(server_, 12), "BBBB 1\nCCCC\n");

  // Past one batch: the pieces that filled it leave together when the next
  // one would not fit; the rest waits for Flush. A writer thread queues, so
  // that a send larger than the socket's buffer cannot block the reader.
  std::vector<std::string> pieces;
  for (int i = 0; i < 70; ++i) pieces.push_back(std::string(999, static_cast<char>('a' + i % 26)) + "\n");
  const std::size_t per_batch = Socket::kMaxBatch / 1000;  // whole pieces in one batch
  std::string first, rest;
  for (std::size_t i = 0; i < pieces.size(); ++i) (i < per_batch ? first : rest) += pieces[i];
  std::atomic<bool> may_flush{false};
  bool flushed = false;
  std::thread writer([&] {
    for (const std::string& p : pieces) client_.Queue(p);
    test::WaitFor([&] { return may_flush.load(); });
    flushed = client_.Flush();
  });
  EXPECT_EQ(ReadBytes(server_, first.size()), first);
  EXPECT_EQ(server_.WaitReadable(200), 0) << "the bytes past the last whole batch left before Flush";
  may_flush = true;
  EXPECT_EQ(ReadBytes(server_, rest.size()), rest);
  writer.join();
  EXPECT_TRUE(flushed);
}

TEST_F(NetTest, APeerThatAbortsAfterReadingEverythingIsAnErrorNotAClose) {
  Connect();
  ASSERT_TRUE(client_.SendAll("R000 1\n"));
  // The server takes every byte sent, so that only the abort (not unread
  // data) can make its close a reset.
  EXPECT_EQ(ReadBytes(server_, 7), "R000 1\n");
  server_.Abort();
  EXPECT_FALSE(server_.IsOpen());
  char buf[16];
  std::size_t got = 99;
  EXPECT_EQ(client_.Recv(buf, sizeof buf, kLongMs, &got), RecvStatus::kError);
  EXPECT_EQ(got, 0u);
}

TEST(NetConnect, APeerThatDropsTheConnectIsGivenUpOnAfterTheTimeOut) {
  NetInit net;
  test::FullListener full;
  ASSERT_TRUE(full.ok());
  struct Case {
    int timeout_ms;
  } cases[] = {{0}, {50}, {300}};
  for (const Case& c : cases) {
    Socket s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.Connect("127.0.0.1", full.Port(), c.timeout_ms)) << c.timeout_ms;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(s.IsOpen()) << c.timeout_ms;
    // Bounded by the time-out, not by the system's own limit of minutes.
    EXPECT_GE(ms, c.timeout_ms - 20) << c.timeout_ms;
    EXPECT_LT(ms, c.timeout_ms + 5000) << c.timeout_ms;
  }
}

TEST(NetText, DottedIPv4) {
  struct Case {
    const char* text;
    bool dotted;
  } cases[] = {
      {"1.2.3.4", true},       {"0.0.0.0", true},      {"255.255.255.255", true}, {"127.0.0.1", true},
      {"256.1.1.1", false},    {"1.2.3.256", false},   {"1.2.3", false},          {"1.2.3.4.5", false},
      {"1.2.3.4.", false},     {"1..3.4", false},      {".1.2.3", false},         {"", false},
      {"a.b.c.d", false},      {"1.2.3.4 ", false},    {" 1.2.3.4", false},       {"1.2.3.-4", false},
      {"1.2.3.4\n", false},    {"1234.1.1.1", false},  {"localhost", false},      {"1.2.3.4a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDottedIPv4(c.text), c.dotted) << '"' << c.text << '"';
}

}  // namespace
}  // namespace orv::platform
