/*
 * Tests the request channel between Central and an agent, plus the loaders that feed it requests.
 * A Requester sends each request line on the newest channel an agent has opened and checks each
 * reply against the form expected for its code. It records every mismatch, time-out or cut line as
 * a mark prefixed "#<connection> ", and the same text is added to Central's transcript as a note.
 * FakeAgent plays the agent's side over a real socket. Timed schedules, keep-alives, typed-line
 * input and the "[requests]" rows of tables text are checked the same way.
 */
#include "central/request_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "central/tables_file.h"
#include "common/line.h"
#include "common/line_reader.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"

namespace orv::central {
namespace {

// Passed as the millisecond time-out of socket reads and channel waits, so a broken test fails
// instead of hanging.
constexpr int kWait = 5000;  // upper bound of waits that normally end at once

// An agent's end of the request channel, played by hand.
class FakeAgent {
 public:
  // Failures here are recorded with EXPECT rather than thrown, so the object still exists. Central
  // must answer the opening line with a bare "AAAA" before the test sends or reads anything else.
  explicit FakeAgent(Central& central) {
    EXPECT_TRUE(socket_.Connect("127.0.0.1", central.Port()));
    Send("R000 17|cust\n");
    EXPECT_EQ(Line(), "AAAA\n");
  }
  void Send(std::string_view bytes) { EXPECT_TRUE(socket_.SendAll(bytes)); }
  // The next line, keep-alives ("Q000") skipped unless asked for; "" on
  // time-out.
  std::string Line(bool keep_alives_too = false) {
    for (;;) {
      std::string line;
      // A result of zero or less, from a time-out or a closed socket, ends the search with "", so
      // callers compare against "" instead of blocking.
      if (ReadLine(socket_, &line, kLineBound, kWait) <= 0) return "";
      // Skipping keep-alives keeps the expected request order intact in tests that leave
      // keep-alives on.
      if (keep_alives_too || line != "Q000\n") return line;
    }
  }
  void Close() { socket_.Close(); }

 private:
  platform::Socket socket_;
};

using test::WaitFor;

// Keep-alives are turned off here, so the first case test can read with Line(true) and still get
// its request as the very next line.
Requester::Options Quiet() {
  Requester::Options o;
  o.keep_alive_ms = 0;
  return o;
}

TEST(RequestChannelTest, RepliesAreCheckedAgainstTheirRequests) {
  struct Case {
    const char* request;
    const char* reply;
    std::vector<std::string> marks;  // without the "#<connection> " prefix
  };
  // Each case lists every mark its reply must produce. An unknown reply code yields two marks, and
  // a second reply to a single request is reported as having no request outstanding.
  const Case cases[] = {
      {"Q000", "AAAA 1|1\n", {}},
      {"Q001", "AAAA 1.0|2|3|4|5|6\n", {}},
      {"Q002", "AAAA 1|2|3|4|5|6|7|8|9|10|11\n", {}},
      {"Q004", "BBBB C|1|2|3|0|0|0\nBBBB D|1|2|3|0|0|0\nCCCC\n", {}},
      {"Q005", "CCCC\n", {}},
      {"Q007 /tmp/", "BBBB -|-|12|2024|f|a.txt\nCCCC\n", {}},
      {"E002 1|127.0.0.1|9|a|b", "AAAA OK\n", {}},
      {"QG08 on", "AAAA ok\n", {}},
      {"Q001", "AAAA 1|2|3\n", {"reply to Q001: expected AAAA with 6 fields"}},
      {"Q006", "BBBB 1|a|[a]|a\nBBBB 2|b|[b]\nBBBB 3|c\nCCCC\n", {"reply to Q006: row 2 has 3 fields, expected 4"}},
      {"Q004", "AAAA OK\n", {"reply to Q004: expected BBBB rows, then CCCC"}},
      {"QG08 off", "AAAA OK\n", {"reply to QG08: expected AAAA ok\\n"}},
      {"S007", "ZZZZ OK\n", {"unknown reply code 'ZZZZ'", "reply to S007: expected AAAA OK\\n"}},
      {"Q000", "AAAA 1|1\nAAAA 1|1\n", {"reply with no request outstanding: AAAA 1|1\\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " -> " + c.reply);
    // A fresh Central per case keeps one case's marks and connections out of the next.
    Central central;
    ASSERT_TRUE(central.Start());
    Requester requester(central, Quiet());
    ASSERT_TRUE(requester.Start());
    FakeAgent agent(central);
    // A channel number above zero means an agent has connected; the Send below must use that same
    // channel.
    ASSERT_GT(central.WaitForRequestChannel(kWait), 0);
    int channel = requester.Send(c.request);
    ASSERT_EQ(channel, central.RequestChannel());
    EXPECT_EQ(agent.Line(true), std::string(c.request) + "\n");
    agent.Send(c.reply);
    // Waits until the reply is consumed and enough marks exist. The exact comparison after it then
    // also fails on extra marks.
    ASSERT_TRUE(WaitFor([&] { return requester.Unanswered() == 0 && requester.Marks().size() >= c.marks.size(); }));
    std::vector<std::string> want;
    for (const auto& m : c.marks) want.push_back(Format("#%d %s", channel, m.c_str()));
    EXPECT_EQ(requester.Marks(), want);
  }
}

TEST(RequestChannelTest, CutRepliesAndUnansweredRequestsAreMarkedInTheTranscript) {
  Central central;
  ASSERT_TRUE(central.Start());
  Requester::Options options = Quiet();
  // Any request still unanswered at the head after 200 ms gets a "no reply" mark.
  options.reply_wait_ms = 200;
  Requester requester(central, options);
  ASSERT_TRUE(requester.Start());
  FakeAgent agent(central);
  int channel = central.WaitForRequestChannel(kWait);
  ASSERT_GT(channel, 0);
  // The trailing "\r\n" is stripped before sending, so the agent reads "Q001\n".
  ASSERT_EQ(requester.Send("Q001\r\n"), channel);  // the typed line end is not sent
  ASSERT_EQ(requester.Send("Q002"), channel);
  EXPECT_EQ(agent.Line(), "Q001\n");
  EXPECT_EQ(agent.Line(), "Q002\n");
  // Only Q001 is answered, which leaves Q002 at the head of the queue to time out.
  agent.Send("AAAA 1|2|3|4|5|6\n");
  const std::string c = Format("#%d ", channel);
  // Q002 is the head now: unanswered for longer than the wait.
  ASSERT_TRUE(WaitFor([&] { return !requester.Marks().empty(); }));
  EXPECT_EQ(requester.Marks(), std::vector<std::string>{c + "no reply to Q002 within 200 ms"});
  ASSERT_EQ(requester.Send("Q003"), channel);
  EXPECT_EQ(agent.Line(), "Q003\n");
  // A partial line followed by a close yields two marks: one for the unterminated bytes and one
  // listing Q003 as unanswered.
  agent.Send("AAAA 1|2|3");  // Q002's reply, cut: the peer closes mid-line
  agent.Close();
  ASSERT_TRUE(WaitFor([&] { return requester.Marks().size() >= 3; }));
  EXPECT_EQ(requester.Marks(), (std::vector<std::string>{c + "no reply to Q002 within 200 ms",
                                                         c + "reply without a line feed: AAAA 1|2|3",
                                                         c + "channel closed with requests unanswered: Q003"}));
  // The remarks stand in the transcript right after the line they concern.
  std::vector<Event> t = central.Transcript();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 3].bytes, "AAAA 1|2|3");
  EXPECT_EQ(t[t.size() - 2].direction, Direction::kNote);
  EXPECT_EQ(t[t.size() - 2].bytes, "reply without a line feed: AAAA 1|2|3");
  EXPECT_EQ(t[t.size() - 2].connection, channel);
  // With no channel open, a request is reported and dropped.
  EXPECT_EQ(requester.Send("Q004"), -1);
  ASSERT_FALSE(requester.Marks().empty());
  EXPECT_EQ(requester.Marks().back(), "#0 not sent, no request channel is open: Q004");
}

TEST(RequestChannelTest, KeepAliveOnEveryChannelAndTimedRequestsOnTheNewest) {
  Central central;
  ASSERT_TRUE(central.Start());
  Requester::Options options;
  options.keep_alive_ms = 100;
  Requester requester(central, options);
  // Each entry is {delay in ms, line}, and every "{port}" is replaced by Central's port. For
  // example, port 4711 gives "…|4711|readme.txt|copy 4711.txt". The schedule is set before Start.
  requester.Schedule({{0, "Q001"}, {0, "E002 9|127.0.0.1|{port}|readme.txt|copy {port}.txt"}, {800, "Q002"},
                      {1600, "Q003"}});
  ASSERT_TRUE(requester.Start());
  FakeAgent first(central);
  EXPECT_EQ(first.Line(), "Q001\n");
  const std::string port = std::to_string(central.Port());
  EXPECT_EQ(first.Line(), "E002 9|127.0.0.1|" + port + "|readme.txt|copy " + port + ".txt\n");
  // Timed requests go to the newest channel, so Q002 at 800 ms reaches the second agent once it
  // has connected.
  FakeAgent second(central);  // opens before 800 ms: Q002 is its own
  EXPECT_EQ(second.Line(), "Q002\n");
  // Both channels hear "Q000", each on its own beat.
  auto keep_alives = [&](int connection) {
    int n = 0;
    for (const Event& e : central.Transcript())
      if (e.connection == connection && e.direction == Direction::kOut && e.bytes == "Q000\n") ++n;
    return n;
  };
  // Connections are numbered 1 and 2 in the order the agents opened them.
  EXPECT_TRUE(WaitFor([&] { return keep_alives(1) >= 2 && keep_alives(2) >= 2; }));
  first.Close();
  second.Close();
  // Both channels are closed before Q003 is due at 1600 ms, so it is dropped with a "#0" mark.
  ASSERT_TRUE(WaitFor([&] { return requester.Pending() == 0; }));
  std::vector<std::string> marks = requester.Marks();
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(marks.back(), "#0 not sent, no request channel is open: Q003");
}

TEST(RequestChannelTest, TypedLinesAndTimedRowsAreRead) {
  test::TempDir dir;
  // The blank line is dropped, surrounding spaces and "\r" are trimmed, and the last line is kept
  // even though it has no line feed.
  std::string path = dir.Write("typed.txt", "Q001\n\n  QG08 on \r\nE001 1|1|echo a | tr a b\nQ005");
  std::FILE* in = std::fopen(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  {
    LineFeed feed(in);
    std::vector<std::string> lines;
    // Take hands over the lines gathered so far; polling stops once Ended reports end of input.
    // The feed is destroyed before fclose.
    ASSERT_TRUE(WaitFor([&] {
      for (auto& l : feed.Take()) lines.push_back(l);
      return feed.Ended();
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"Q001", "QG08 on", "E001 1|1|echo a | tr a b", "Q005"}));
  }
  std::fclose(in);

  struct Row {
    const char* text;
    bool ok;
    std::int64_t at_ms;
    const char* line;
  };
  // Rows read "<seconds> | <line>". Seconds may be fractional and are turned into ms (2.5 → 2500).
  // Only the first pipe splits the row. A row is refused if it has no pipe, a non-numeric or
  // negative time, or a code shorter than four characters.
  for (const Row& r : std::vector<Row>{{"5 | Q001", true, 5000, "Q001"},
                                       {" 2.5|E001 1|1|ls | wc -l ", true, 2500, "E001 1|1|ls | wc -l"},
                                       {"0|Q007 /tmp/", true, 0, "Q007 /tmp/"},
                                       {"Q001", false, 0, ""},
                                       {"soon | Q001", false, 0, ""},
                                       {"-1 | Q001", false, 0, ""},
                                       {"3 | Q0", false, 0, ""}}) {
    SCOPED_TRACE(r.text);
    TimedRequest t;
    std::string error;
    ASSERT_EQ(ParseTimedRequest(r.text, &t, &error), r.ok) << error;
    if (!r.ok) continue;
    EXPECT_EQ(t.at_ms, r.at_ms);
    EXPECT_EQ(t.line, r.line);
  }

  Central central;
  std::vector<TimedRequest> timed;
  std::string error;
  // Comment and blank lines under "[requests]" are skipped. A row without a time makes the whole
  // load fail.
  ASSERT_TRUE(LoadTablesText(central, "[requests]\n# when | what\n1 | Q001\n\n[general]\nPOLL_GATHER = 30\n", &error,
                             &timed))
      << error;
  ASSERT_EQ(timed.size(), 1u);
  EXPECT_EQ(timed[0].line, "Q001");
  EXPECT_FALSE(LoadTablesText(central, "[requests]\nQ001\n", &error, &timed));
}

}  // namespace
}  // namespace orv::central
