#include "platform/net.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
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
  // same would sit in a name service that never answers and hold one of the
  // process's few places for lookups.
  test::HeldLookup never;
  EXPECT_EQ(AddressFor("lb.example", never.Resolver(), kLongMs, WaitStop{[] { return true; }, 5}), "");
  HostResolver other = [](const std::string&) { return std::string("127.0.0.9"); };
  EXPECT_EQ(AddressFor("other.example", other, 200), "127.0.0.9");
  EXPECT_EQ(never.Calls(), 0);
}

// A lookup made on a thread of its own, so that the test sees whether it
// returns within the harness's wait. Its answer and what its stop looks at
// live on state of the call's own: a call that has not returned when the test
// ends (a broken lookup that waits out a bound of minutes) is left to run on
// without touching the test's stack.
class LookupCall {
 public:
  // stoppable: the call looks at Stop() every few milliseconds (and counts
  // its looks); otherwise it has no stop, and only the lookup's end or the
  // bound wakes it.
  LookupCall(HostResolver resolver, std::string host, int timeout_ms, bool stoppable = false)
      : state_(std::make_shared<State>()) {
    WaitStop stop;
    if (stoppable) {
      stop = WaitStop{[state = state_] {
                        ++state->looks;
                        return state->stop.load();
                      },
                      5};
    }
    thread_ = std::thread([state = state_, resolver = std::move(resolver), host = std::move(host), timeout_ms, stop] {
      std::string answer = LookUpBounded(resolver, host, timeout_ms, stop);
      std::lock_guard<std::mutex> lock(state->m);
      state->answer = std::move(answer);
      state->returned = true;
    });
  }
  ~LookupCall() {
    if (Returned(0)) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  LookupCall(const LookupCall&) = delete;
  LookupCall& operator=(const LookupCall&) = delete;

  // True once the call has returned, looked at for at most wait_ms.
  bool Returned(int wait_ms = test::kWaitMs) const {
    return test::WaitFor(
        [state = state_] {
          std::lock_guard<std::mutex> lock(state->m);
          return state->returned;
        },
        wait_ms);
  }
  // The answer, once returned; "(still waiting)" before.
  std::string Answer() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->returned ? state_->answer : "(still waiting)";
  }
  // True once the call's stop has been looked at n times: past its first
  // look, the call is waiting.
  bool Looked(int n) const {
    return test::WaitFor([state = state_, n] { return state->looks.load() >= n; });
  }
  void Stop() { state_->stop = true; }

 private:
  struct State {
    std::mutex m;
    bool returned = false;
    std::string answer;
    std::atomic<int> looks{0};
    std::atomic<bool> stop{false};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// A resolver that answers at once, counting its calls.
struct AtOnce {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  HostResolver Resolver() const {
    return [calls = calls](const std::string&) {
      ++*calls;
      return std::string("127.0.0.9");
    };
  }
};

// A lookup that answers at once wakes its caller at once: with a bound of
// minutes and no stop to look at, only the lookup's end can end the wait
// within the harness's.
TEST(HostLookup, ALookupThatAnswersAtOnceReturnsAtOnce) {
  const AtOnce at_once;
  const LookupCall call(at_once.Resolver(), "quick.example", 10 * test::kWaitMs);
  ASSERT_TRUE(call.Returned()) << "the caller slept through the lookup's answer";
  EXPECT_EQ(call.Answer(), "127.0.0.9");
  EXPECT_EQ(*at_once.calls, 1);
}

// A name whose lookup never answers holds up no other name: a lookup of
// another name starts at once beside it and answers.
TEST(HostLookup, ANameThatDoesNotAnswerHoldsUpNoOtherName) {
  test::HeldLookup held("127.0.0.2");
  const LookupCall files(held.Resolver(), "files.held.example", 10 * test::kWaitMs);
  ASSERT_TRUE(test::WaitFor([&] { return held.Calls() == 1; }));
  const AtOnce at_once;
  const LookupCall manager(at_once.Resolver(), "manager.example", 10 * test::kWaitMs);
  ASSERT_TRUE(manager.Returned()) << "the manager's name waited behind the held one";
  EXPECT_EQ(manager.Answer(), "127.0.0.9");
  EXPECT_FALSE(files.Returned(0)) << "the manager's name was looked up only once the held one ended";
  held.Release();
  ASSERT_TRUE(files.Returned());
  EXPECT_EQ(files.Answer(), "127.0.0.2");
  EXPECT_EQ(held.Calls(), 1);
}

// No more than kMaxNameLookups names are looked up at once: with every place
// held by a name that does not answer, a caller of another name waits for a
// place (starting no lookup) within its own bound, ends at its stop, and
// once the places free, looks its name up.
TEST(HostLookup, NamesPastTheCapWaitForAPlaceWithinTheirBoundAndStop) {
  test::HeldLookup held("127.0.0.2");
  std::vector<std::unique_ptr<LookupCall>> holding;
  for (std::size_t i = 0; i < kMaxNameLookups; ++i) {
    holding.push_back(
        std::make_unique<LookupCall>(held.Resolver(), "held" + std::to_string(i) + ".example", 10 * test::kWaitMs));
  }
  ASSERT_TRUE(test::WaitFor([&] { return held.Calls() == static_cast<int>(kMaxNameLookups); }));

  const AtOnce at_once;
  EXPECT_EQ(LookUpBounded(at_once.Resolver(), "other.example", 50), "") << "a lookup past the cap";
  LookupCall stopped(at_once.Resolver(), "other.example", 10 * test::kWaitMs, true);
  const LookupCall waiting(at_once.Resolver(), "other.example", 10 * test::kWaitMs, true);
  ASSERT_TRUE(stopped.Looked(2));
  ASSERT_TRUE(waiting.Looked(2));
  stopped.Stop();
  ASSERT_TRUE(stopped.Returned()) << "a stop while waiting for a place";
  EXPECT_EQ(stopped.Answer(), "");
  EXPECT_FALSE(waiting.Returned(0));
  EXPECT_EQ(*at_once.calls, 0) << "a lookup past the cap";
  EXPECT_EQ(held.Calls(), static_cast<int>(kMaxNameLookups));

  held.Release();
  ASSERT_TRUE(waiting.Returned()) << "a place freed, and the waiting name was not looked up";
  EXPECT_EQ(waiting.Answer(), "127.0.0.9");
  EXPECT_EQ(*at_once.calls, 1);
  for (const auto& call : holding) {
    ASSERT_TRUE(call->Returned());
    EXPECT_EQ(call->Answer(), "127.0.0.2");
  }
}

// A caller of a name being looked up takes part in that lookup even when
// every place is taken: with the cap's worth of names held, another caller
// of one of them gets that name's answer as soon as it is released, and no
// second lookup of the name is made.
TEST(HostLookup, ACallerOfARunningNameJoinsItWhenEveryPlaceIsTaken) {
  std::vector<std::unique_ptr<test::HeldLookup>> held;
  std::vector<std::unique_ptr<LookupCall>> holding;
  for (std::size_t i = 0; i < kMaxNameLookups; ++i) {
    held.push_back(std::make_unique<test::HeldLookup>("127.0.0." + std::to_string(i + 1)));
    holding.push_back(
        std::make_unique<LookupCall>(held[i]->Resolver(), "full" + std::to_string(i) + ".example", 10 * test::kWaitMs));
  }
  for (const auto& name : held) ASSERT_TRUE(test::WaitFor([&] { return name->Calls() == 1; }));

  const LookupCall joining(held[0]->Resolver(), "full0.example", 10 * test::kWaitMs, true);
  ASSERT_TRUE(joining.Looked(2));
  EXPECT_FALSE(joining.Returned(0)) << "answered before its name's lookup did";
  held[0]->Release();
  ASSERT_TRUE(joining.Returned()) << "the caller waited for a free place instead of its name's lookup";
  EXPECT_EQ(joining.Answer(), "127.0.0.1");
  EXPECT_EQ(held[0]->Calls(), 1) << "a second lookup of a name being looked up";
  ASSERT_TRUE(holding[0]->Returned());
  EXPECT_EQ(holding[0]->Answer(), "127.0.0.1");
  for (std::size_t i = 1; i < kMaxNameLookups; ++i) EXPECT_FALSE(holding[i]->Returned(0)) << i;
  for (const auto& name : held) name->Release();
  for (const auto& call : holding) EXPECT_TRUE(call->Returned());
}

// A lookup that fails frees its name's place whatever the failure, and
// nothing is thrown out of the call: after the cap's worth of lookups that
// fail so, another name still gets a place and its answer.
TEST(HostLookup, ALookupThatFailsFreesItsPlaceWhateverTheFailure) {
  const auto throwing = [](auto thrown) -> ThreadStarter {
    return [thrown](const std::function<void()>&) -> std::thread { throw thrown; };
  };
  struct Case {
    const char* failure;
    ThreadStarter start;  // the default's when empty
    bool resolver_throws;
  } const cases[] = {
      {"memory exhausted starting the thread", throwing(std::bad_alloc()), false},
      {"no thread to be had",
       throwing(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))), false},
      {"another exception", throwing(std::runtime_error("no start")), false},
      {"a thread that does not run", [](const std::function<void()>&) { return std::thread(); }, false},
      {"a resolver that throws", {}, true},
  };
  for (const Case& c : cases) {
    // Each try of a start or of the resolver is counted, so that every row
    // is seen to reach its failure.
    const auto tries = std::make_shared<std::atomic<int>>(0);
    ThreadStarter start;
    if (c.start) {
      start = [tries, inner = c.start](std::function<void()> body) {
        ++*tries;
        return inner(std::move(body));
      };
    }
    const HostResolver resolver = [tries, throws = c.resolver_throws](const std::string&) -> std::string {
      ++*tries;
      if (throws) throw std::bad_alloc();
      return "127.0.0.3";
    };
    for (std::size_t i = 0; i < kMaxNameLookups; ++i) {
      std::string answer;
      try {
        answer = LookUpBounded(resolver, "failed" + std::to_string(i) + ".example", test::kWaitMs, {}, start);
      } catch (...) {
        answer = "(thrown out of the lookup)";
      }
      EXPECT_EQ(answer, "") << c.failure << ", name " << i;
    }
    EXPECT_EQ(tries->load(), static_cast<int>(kMaxNameLookups)) << c.failure;
    const AtOnce at_once;
    EXPECT_EQ(LookUpBounded(at_once.Resolver(), "answers.example", test::kWaitMs), "127.0.0.9")
        << c.failure << ": the failed lookups kept their places";
    // Once the places are gone for good, every later row would wait out
    // its bounds.
    if (::testing::Test::HasFailure()) break;
  }
}

// Callers of one name released together while its lookup is held make one
// lookup between them and all get its answer, round after round.
TEST(HostLookup, CallersReleasedTogetherMakeOneLookupOfTheirName) {
  constexpr int kCallers = 8;
  for (int round = 0; round < 50 && !::testing::Test::HasFailure(); ++round) {
    test::HeldLookup held("127.0.0.2");
    const HostResolver resolver = held.Resolver();
    std::atomic<int> at_gate{0};
    std::atomic<bool> gate{false};
    std::array<std::atomic<int>, kCallers> looks{};
    std::array<std::string, kCallers> answers;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        ++at_gate;
        while (!gate.load()) std::this_thread::yield();
        // Never given up; past its first look the caller waits for the
        // lookup.
        const WaitStop counted{[&looks, i] {
                                 ++looks[i];
                                 return false;
                               },
                               5};
        answers[i] = LookUpBounded(resolver, "together.example", test::kWaitMs, counted);
      });
    }
    const bool all_at_gate = test::WaitFor([&] { return at_gate.load() == kCallers; });
    gate = true;
    const bool all_waiting = test::WaitFor([&] {
      return std::all_of(looks.begin(), looks.end(), [](const std::atomic<int>& n) { return n.load() >= 2; });
    });
    held.Release();
    for (std::thread& t : callers) t.join();
    EXPECT_TRUE(all_at_gate && all_waiting) << "round " << round;
    EXPECT_EQ(held.Calls(), 1) << "round " << round;
    for (int i = 0; i < kCallers; ++i) EXPECT_EQ(answers[i], "127.0.0.2") << "round " << round << ", caller " << i;
  }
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

// Refusing stops listening but keeps the port: connects are refused and no
// other listener takes the number meanwhile; listening again on it accepts.
// The port is kept beside connections the listener accepted, one ended (the
// accepting side closed first, so its end of it lingers on the port) and
// one that stays open across the switch. Twice: the second refusal starts
// from the socket that kept the port.
TEST_F(NetTest, ARefusingListenerKeepsItsPortAndListensOnItAgain) {
  const int port = listener_.Port();
  auto carries = [](Socket& from, Socket& to, char byte) {
    char c = 0;
    std::size_t got = 0;
    return from.SendAll(std::string(1, byte)) && to.Recv(&c, 1, kLongMs, &got) == RecvStatus::kData && c == byte;
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    Connect();
    server_.Close();
    client_.Close();
    client_ = Socket();
    Connect();
    ASSERT_TRUE(listener_.Refuse());
    EXPECT_FALSE(listener_.Listening());
    EXPECT_TRUE(listener_.Refuse()) << "refusing already";
    Socket refused;
    EXPECT_FALSE(refused.Connect("127.0.0.1", port));
    EXPECT_FALSE(listener_.Accept(0).IsOpen());
    Listener other;
    EXPECT_FALSE(other.Listen("127.0.0.1", port)) << "the kept port was taken";
    EXPECT_TRUE(carries(client_, server_, 'o')) << "the open connection lives on";
    ASSERT_TRUE(listener_.Resume());
    EXPECT_TRUE(listener_.Listening());
    EXPECT_EQ(listener_.Port(), port);
    Socket open_client = std::move(client_), open_server = std::move(server_);
    client_ = Socket();
    Connect();
    EXPECT_TRUE(carries(client_, server_, 'x'));
    EXPECT_TRUE(carries(open_server, open_client, 'y'));
    client_ = Socket();
    server_ = Socket();
  }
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
