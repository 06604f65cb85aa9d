#include "central/central.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/line.h"
#include "common/line_reader.h"
#include "fakes/fake_clock.h"
#include "fakes/wait_for.h"

namespace orv::central {
namespace {

constexpr int kWait = 5000;  // upper bound of waits that normally end at once

// A plain protocol client, as the programs use the connection.
class Client {
 public:
  explicit Client(int port) { connected_ = socket_.Connect("127.0.0.1", port); }
  bool connected() const { return connected_; }
  void Send(std::string_view bytes) { EXPECT_TRUE(socket_.SendAll(bytes)); }
  // The next line (bound as the agent's readers); "" when closed or timed out.
  std::string Line(std::size_t bound = kLineBound, int timeout_ms = kWait) {
    std::string line;
    last_ = ReadLine(socket_, &line, bound, timeout_ms);
    return line;
  }
  int last() const { return last_; }
  std::string Raw(std::size_t n) {
    std::string out;
    char buf[1024];
    while (out.size() < n) {
      std::size_t got = 0;
      if (socket_.Recv(buf, std::min(sizeof buf, n - out.size()), kWait, &got) != platform::RecvStatus::kData) break;
      out.append(buf, got);
    }
    return out;
  }
  // True when the central side has closed the connection (nothing more comes).
  bool Closed() {
    char c;
    std::size_t got = 0;
    return socket_.Recv(&c, 1, kWait, &got) == platform::RecvStatus::kClosed;
  }
  void Close() { socket_.Close(); }

 private:
  platform::Socket socket_;
  bool connected_ = false;
  int last_ = 0;
};

class CentralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Central::Options options;
    options.clock = &clock_;
    clock_.now = test::FakeClock::At(2024, 3, 7, 9, 5, 30);
    central_ = std::make_unique<Central>(options);
    ASSERT_TRUE(central_->Start());
  }
  std::string Self() const { return Format("127.0.0.1|%d", central_->Port()); }

  test::FakeClock clock_;
  std::unique_ptr<Central> central_;
};

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  SplitFields(LineText(line), &f, 64);
  return f;
}

TEST_F(CentralTest, DefaultRepliesPerCode) {
  Client c(central_->Port());
  ASSERT_TRUE(c.connected());
  // Statements and alarms get nothing back: the next line read is the
  // answer to the request after them.
  c.Send("D000 delete from orv_uptime where node_id = 17\n");
  c.Send("F000 1|2|3\n");
  c.Send("D001 UPDATE orv_fs_res SET fstatus = 1 WHERE id = 1\n");
  c.Send("L000 17|cust\n");
  EXPECT_EQ(c.Line(), "AAAA " + Self() + "\n");
  c.Send("R004 17|GenuineIntel x86|2400\n");
  EXPECT_EQ(c.Line(), "AAAA\n");
  c.Send("XY12 what\n");  // unknown: recorded, unanswered
  c.Send("L000 17|cust\n");
  EXPECT_EQ(c.Line(), "AAAA " + Self() + "\n");
  ASSERT_TRUE(central_->WaitForLine("L000", kWait, 2));
  EXPECT_EQ(central_->LinesWithCode("XY12"), std::vector<std::string>{"XY12 what\n"});
  EXPECT_EQ(central_->LinesWithCode("F000"), std::vector<std::string>{"F000 1|2|3\n"});
}

struct ModeCase {
  const char* name;
  Mode mode;
  std::string first;   // expected first line; "%S" stands for "127.0.0.1|port"
  bool closed_after;   // the central side closes after it
};

TEST_F(CentralTest, MisbehavioursSeenByAClient) {
  const std::vector<ModeCase> cases = {
      {"refuse", Mode::kRefuse, "", true},
      {"close after read", Mode::kCloseAfterRead, "", true},
      {"close mid-line", Mode::kCloseMidLine, "", true},  // half the line, no line feed
      {"trickle", Mode::kTrickle, "AAAA %S\n", false},
      {"lower case", Mode::kLowerCase, "aaaa %S\n", false},
      {"unknown code", Mode::kUnknownCode, "ZZZZ %S\n", false},
      {"no port", Mode::kNoPort, "AAAA 127.0.0.1\n", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Reply r;
    r.mode = tc.mode;
    r.gap_ms = 2;
    central_->SetScript("L000", r);
    Client c(central_->Port());
    c.Send("L000 17|cust\n");
    std::string expected = tc.first;
    std::string full = "AAAA " + Self() + "\n";
    if (auto at = expected.find("%S"); at != std::string::npos) expected.replace(at, 2, Self());
    if (tc.mode == Mode::kCloseMidLine) expected = full.substr(0, full.size() / 2);
    std::string got = c.Line();
    EXPECT_EQ(got, expected);
    if (tc.closed_after) {
      EXPECT_TRUE(c.Closed());
    } else {
      // Still serving: a second request on the same connection is answered.
      central_->SetScript("L000", Reply{});
      c.Send("L000 17|cust\n");
      EXPECT_EQ(c.Line(), full);
    }
  }
}

TEST_F(CentralTest, OversizedLineIsCutByTheReadersBound) {
  central_->SetMode("L000", Mode::kOversized);
  Client c(central_->Port());
  c.Send("L000 17|cust\n");
  std::string head = c.Line(kLineBound);
  ASSERT_EQ(head.size(), kLineBound);
  EXPECT_EQ(head.substr(0, 6), "AAAA x");
  std::string rest = c.Line(kLineBound);
  EXPECT_EQ(rest.size(), 3000 - kLineBound + 1);
  EXPECT_EQ(rest.back(), '\n');
}

TEST_F(CentralTest, RefuseReadsNoRowsWhileCloseAfterReadReadsTheTable) {
  const std::string request = "R002 17|cust\nBBBB /|/|100.000000|50.000000|100.000000|50.000000|50.000000|50.000000\nCCCC\n";
  central_->SetMode("R002", Mode::kRefuse);
  {
    Client c(central_->Port());
    c.Send(request);
    EXPECT_TRUE(c.Closed());
  }
  ASSERT_TRUE(central_->WaitForClosed(1, kWait));
  EXPECT_EQ(central_->Connection(1)->received, std::vector<std::string>{"R002 17|cust\n"});

  central_->SetMode("R002", Mode::kCloseAfterRead);
  {
    Client c(central_->Port());
    c.Send(request);
    EXPECT_TRUE(c.Closed());
  }
  ASSERT_TRUE(central_->WaitForClosed(2, kWait));
  EXPECT_EQ(central_->Connection(2)->received.size(), 3u);
}

TEST_F(CentralTest, OneShotScriptsComeFirstThenTheStandingReply) {
  central_->PushScript("L000", Reply{std::vector<std::string>{"FFFF busy\n"}});
  central_->PushScript("L000", Reply{std::vector<std::string>{"AAAA 10.0.0.9|7001\n"}});
  Client c(central_->Port());
  for (const char* want : {"FFFF busy\n", "AAAA 10.0.0.9|7001\n"}) {
    c.Send("L000 17|cust\n");
    EXPECT_EQ(c.Line(), want);
  }
  c.Send("L000 17|cust\n");
  EXPECT_EQ(c.Line(), "AAAA " + Self() + "\n");
}

TEST_F(CentralTest, TranscriptKeepsOrderAndRawBytes) {
  {
    Client a(central_->Port());
    a.Send("L000 17|cust\r\n");
    EXPECT_EQ(a.Line(), "AAAA " + Self() + "\n");
    a.Send("D000 delete from t\nF000 partial");  // the last line never gets its line feed
  }
  ASSERT_TRUE(central_->WaitForClosed(1, kWait));
  {
    Client b(central_->Port());
    b.Send("R004 1|cpu|1\n");
    EXPECT_EQ(b.Line(), "AAAA\n");
  }
  ASSERT_TRUE(central_->WaitForClosed(2, kWait));

  auto one = central_->Connection(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->first_code, "L000");
  EXPECT_EQ(one->received, (std::vector<std::string>{"L000 17|cust\r\n", "D000 delete from t\n", "F000 partial"}));
  std::vector<Event> t = central_->Transcript();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].connection, 1);
  EXPECT_EQ(t[0].direction, Direction::kIn);
  EXPECT_EQ(t[1].direction, Direction::kOut);
  EXPECT_EQ(t[1].bytes, "AAAA " + Self() + "\n");
  EXPECT_EQ(t[4].connection, 2);
  EXPECT_EQ(t[4].bytes, "R004 1|cpu|1\n");
  EXPECT_EQ(t[5].bytes, "AAAA\n");
  EXPECT_EQ(central_->Connection(2)->first_code, "R004");
}

TEST_F(CentralTest, RegistrationAnswerHasTheGeneralFields) {
  const std::string r001 = "R001 17|cust|UNKNOWN|web01|web01|Linux|6.1|MicroSoft|100.0|0.0|5.0|4|1|1|2|0\n";
  central_->SetGeneral("POLL_GATHER", "65");
  central_->SetGeneral("FSTATUS_BYTES_WRITE", "2");
  central_->SetGeneral("DEBUG_MODE", "1");
  Client c(central_->Port());
  c.Send(r001);
  std::string answer = c.Line();
  ASSERT_TRUE(HasCode(answer, "AAAA"));
  auto f = Fields(answer);
  ASSERT_EQ(f.size(), 32u);
  EXPECT_EQ(f[0], "web01");  // no host name set: the name the agent sent
  EXPECT_EQ(f[1], "90");
  EXPECT_EQ(f[15], "65");
  EXPECT_EQ(f[30], "2");
  EXPECT_EQ(f[31], "1");

  central_->SetGeneral("HOST_NAME", "known|name");
  central_->SetGeneral("DEBUG_MODE", "");
  c.Send(r001);
  f = Fields(c.Line());
  ASSERT_EQ(f.size(), 31u);
  EXPECT_EQ(f[0], "known name");  // sanitised

  central_->SetRegistrationRefusal("Unknown node");
  c.Send(r001);
  EXPECT_EQ(c.Line(), "FFFF Unknown node\n");
}

TEST_F(CentralTest, DriveAndInterfaceRulesAreKeyedByWhatTheAgentListed) {
  Table fs;
  fs.columns = {"id", "fs_name", "thsh_used_size_util", "fstatus"};
  fs.rows = {{"101", "/", "90", "0"}, {"102", "C", "85", "1"}};
  central_->PutTable("orv_fs_res", fs);
  Client c(central_->Port());
  c.Send("R002 17|cust\n"
         "BBBB C|C|10.0|5.0|10.0|5.0|50.0|50.0\n"
         "BBBB D|data|10.0|5.0|10.0|5.0|50.0|50.0\n"
         "CCCC\n");
  EXPECT_EQ(c.Line(), "BBBB 102|C|85|1\n");
  EXPECT_EQ(c.Line(), "BBBB 103|D|90|0\n");  // new drive registered
  EXPECT_EQ(c.Line(), "CCCC\n");
  EXPECT_EQ(central_->GetTable("orv_fs_res")->rows.size(), 3u);

  central_->SetAutoRegister(false);
  c.Send("R002 17|cust\nBBBB E|E|1|1|1|1|1|1\nBBBB /|/|1|1|1|1|1|1\nCCCC\n");
  EXPECT_EQ(c.Line(), "BBBB 101|/|90|0\n");
  EXPECT_EQ(c.Line(), "CCCC\n");

  // No drives: still a complete (empty) table.
  c.Send("R002 17|cust\nCCCC\n");
  EXPECT_EQ(c.Line(), "CCCC\n");

  Table ifs;
  ifs.columns = {"id", "if_name", "if_speed", "thsh_ppsin", "thsh_ppsout", "thsh_bpsin_util", "thsh_bpsout_util",
                 "fault_ppsin_count", "fault_ppsout_count", "fault_bpsin_util_count", "fault_bpsout_util_count",
                 "fstatus_ppsin", "fstatus_ppsout", "fstatus_bpsin_util", "fstatus_bpsout_util"};
  ifs.rows = {{"7", "eth0", "1000", "11", "12", "13", "14", "21", "22", "23", "24", "1", "2", "3", "4"}};
  central_->PutTable("orv_if_conf", ifs);
  c.Send("R003 17|cust\nBBBB eth0|10.0.0.5|00:11:22:33:44:55|0|100000000\nBBBB wlan0|x|y|0|5\nCCCC\n");
  EXPECT_EQ(Fields(c.Line()),
            (std::vector<std::string>{"7", "eth0", "1000", "11", "12", "13", "14", "0", "0", "21", "22", "23", "24",
                                      "0", "0", "1", "2", "3", "4"}));
  EXPECT_EQ(c.Line(), "CCCC\n");  // wlan0 skipped: auto-registration is off
}

TEST_F(CentralTest, QueriesAreAnsweredFromTheTablesInTheSelectsOrder) {
  Table pm;
  pm.columns = {"ID", "PROC_ID", "PROC_NAME", "PROC_PATH", "FLAG", "ONOFF", "FSTATUS"};
  pm.rows = {{"1", "0", "sshd", "[sshd]", "0", "1", "3"}, {"2", "0", "cron", "[cron]", "0", "0", "0"}};
  central_->PutTable("orv_procmon_req", pm);
  Client c(central_->Port());
  c.Send("D901 select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS\t\t\tfrom orv_procmon_req "
         "where NODE_ID = 17 and onoff = 1\n");
  EXPECT_EQ(c.Line(), "BBBB 1|0|sshd|[sshd]|0|1|3\n");
  EXPECT_EQ(c.Line(), "CCCC\n");
  c.Send("D901 select FSTATUS, PROC_NAME from orv_procmon_req where NODE_ID = 17 ORDER BY PROC_NAME\n");
  EXPECT_EQ(c.Line(), "BBBB 0|cron\n");
  EXPECT_EQ(c.Line(), "BBBB 3|sshd\n");
  EXPECT_EQ(c.Line(), "CCCC\n");
  // Refusals, each followed by the end line.
  for (const char* q : {"D901 select a from orv_nowhere\n", "D901 select NOPE from orv_procmon_req\n",
                        "D901 select ID from orv_procmon_req where ID > 1\n"}) {
    SCOPED_TRACE(q);
    c.Send(q);
    EXPECT_TRUE(HasCode(c.Line(), "FFFF"));
    EXPECT_EQ(c.Line(), "CCCC\n");
  }
  // A scripted answer for one table.
  central_->SetQueryReply("ORV_PROCMON_REQ", {"BBBB 9|0|x|[x]|0|0|0\n", "CCCC\n"});
  c.Send("D901 select ID from orv_procmon_req where NODE_ID = 17\n");
  EXPECT_EQ(c.Line(), "BBBB 9|0|x|[x]|0|0|0\n");
  EXPECT_EQ(c.Line(), "CCCC\n");
  ASSERT_EQ(central_->Queries().size(), 6u);
  EXPECT_EQ(central_->Queries()[5], "select ID from orv_procmon_req where NODE_ID = 17");
}

TEST_F(CentralTest, StatementsTakeEffectAndDateMacrosOnlyInTheStoredCopy) {
  Client c(central_->Port());
  c.Send("D000 INSERT INTO orv_agent_verinfo SET node_id=17, ver_oscode='900000', ver_imstype='filoset-new', "
         "ver_updated='00010003', restarttime=NOW(), installtime=NOW(), onoff=1\n");
  c.Send("D001 UPDATE orv_agent_verinfo SET restarttime=NOW() WHERE node_id=17 and ver_oscode='900000'\n");
  const std::string insert =
      "D000 insert into orv_command_result (id,node_id,command_name,exe_date,result_txt,is_success) "
      "values(5,17,'ls',%d%h%m00,'it\\'s | fine',1)\n";
  c.Send(insert);
  c.Send("D901 SELECT onoff FROM orv_agent_verinfo WHERE node_id = 17 ORDER BY ver_updated desc\n");
  EXPECT_EQ(c.Line(), "BBBB 1\n");
  EXPECT_EQ(c.Line(), "CCCC\n");
  c.Send("D901 select exe_date, result_txt from orv_command_result where node_id = 17\n");
  EXPECT_EQ(c.Line(), "BBBB 20240307090500|it's   fine\n");  // '|' sanitised in the row
  EXPECT_EQ(c.Line(), "CCCC\n");

  ASSERT_FALSE(central_->LinesWithCode("D000").empty());
  EXPECT_EQ(central_->LinesWithCode("D000").back(), insert);  // transcript untouched
  auto statements = central_->Statements();
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_NE(statements[2].find(",20240307090500,"), std::string::npos);
  auto ver = central_->Query("select restarttime from orv_agent_verinfo");
  ASSERT_TRUE(ver.ok);
  EXPECT_EQ(ver.rows, (std::vector<std::vector<std::string>>{{"2024-03-07 09:05:30"}}));
  EXPECT_TRUE(central_->StatementErrors().empty());
  EXPECT_EQ(central_->StatementsExecuted(), 3u);

  // A statement the tables cannot take is a remark right after its line.
  c.Send("D001 UPDATE orv_fs_res SET checkuptime = CURRENT_TIMESTAMP WHERE id > 101\n");
  c.Send("D901 select onoff from orv_agent_verinfo\n");
  EXPECT_EQ(c.Line(), "BBBB 1\n");
  ASSERT_EQ(central_->StatementErrors().size(), 1u);
  EXPECT_EQ(central_->StatementsExecuted(), 3u);
  const std::vector<Event> events = central_->Transcript();
  auto it = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.bytes.find("id > 101") != std::string::npos; });
  ASSERT_NE(it, events.end());
  ASSERT_NE(it + 1, events.end());
  EXPECT_EQ((it + 1)->direction, Direction::kNote);
  EXPECT_EQ((it + 1)->bytes,
            "not executed: Unsupported condition near '>': UPDATE orv_fs_res SET checkuptime = CURRENT_TIMESTAMP "
            "WHERE id > 101");
}

TEST_F(CentralTest, ServiceDownloadQueryWithScalarSubselect) {
  Table ds;
  ds.columns = {"download_host", "download_port", "download_root"};
  ds.rows = {{"10.1.1.1", "8080", "/orv"}};
  central_->PutTable("orv_download_server", ds);
  Table os;
  os.columns = {"ver_oscode", "download_dir"};
  os.rows = {{"800000", "unix"}, {"900000", "win"}};
  central_->PutTable("orv_oscode_list", os);
  Client c(central_->Port());
  c.Send("D901 SELECT download_host, download_port, download_root, (select download_dir from orv_oscode_list "
         "where ver_oscode = '900000') os_dir FROM orv_download_server\n");
  EXPECT_EQ(c.Line(), "BBBB 10.1.1.1|8080|/orv|win\n");
  EXPECT_EQ(c.Line(), "CCCC\n");
}

TEST_F(CentralTest, FileServerDownloadAndUpload) {
  central_->PutFile("a.bin", "hello");
  central_->PutFile("short.bin", "0123456789", 100);
  {
    Client c(central_->Port());
    c.Send("U000 a.bin\n");
    EXPECT_EQ(c.Line(kTransferBound), "AAAA 5\n");
    EXPECT_EQ(c.Raw(5), "hello");
    EXPECT_TRUE(c.Closed());
  }
  {
    Client c(central_->Port());
    c.Send("U000 short.bin\n");
    EXPECT_EQ(c.Line(kTransferBound), "AAAA 100\n");
    EXPECT_EQ(c.Raw(100), "0123456789");  // then the server closes
  }
  {
    Client c(central_->Port());
    c.Send("U000 missing\n");
    EXPECT_TRUE(HasCode(c.Line(kTransferBound), "FFFF"));
  }
  {
    std::string data(2500, 'u');
    std::string blocks = data + std::string(3 * 1024 - 2500, '\0');
    Client c(central_->Port());
    c.Send("U001 up.txt|2500\n");
    EXPECT_EQ(c.Line(kTransferBound), "AAAA\n");
    c.Send(blocks);
    EXPECT_EQ(c.Line(kTransferBound), "AAAA\n");
    EXPECT_EQ(central_->Upload("up.txt"), data);
  }
  // One ack scripted: the data is never acknowledged.
  central_->SetReply("U001", {"AAAA\n"});
  {
    Client c(central_->Port());
    c.Send("U001 two.txt|3\n");
    EXPECT_EQ(c.Line(kTransferBound), "AAAA\n");
    c.Send(std::string(1024, 'z'));
    ASSERT_TRUE(central_->WaitUntil([&] { return central_->Upload("two.txt").has_value(); }, kWait));
    EXPECT_EQ(central_->Upload("two.txt"), "zzz");
    EXPECT_EQ(c.Line(kTransferBound, 50), "");
    EXPECT_EQ(c.last(), -1);  // timed out: nothing came
  }
}

TEST_F(CentralTest, RequestChannelSendsRequestsAndRecordsAnswers) {
  Client agent(central_->Port());
  agent.Send("R000 17|cust\n");
  EXPECT_EQ(agent.Line(), "AAAA\n");
  int channel = central_->WaitForRequestChannel(kWait);
  ASSERT_GT(channel, 0);
  ASSERT_TRUE(central_->Send(channel, "Q000\n"));
  EXPECT_EQ(agent.Line(), "Q000\n");
  agent.Send("AAAA 1|1\n");
  agent.Send("L000 17|cust\n");  // on the channel, never answered
  ASSERT_TRUE(central_->Send(channel, "QG08 on\n"));
  EXPECT_EQ(agent.Line(), "QG08 on\n");
  ASSERT_TRUE(central_->WaitForLine("L000", kWait));
  auto rec = central_->Connection(channel);
  ASSERT_TRUE(rec && rec->request_channel);
  EXPECT_EQ(rec->received, (std::vector<std::string>{"R000 17|cust\n", "AAAA 1|1\n", "L000 17|cust\n"}));
  agent.Close();
  ASSERT_TRUE(central_->WaitForClosed(1, kWait));
  EXPECT_EQ(central_->RequestChannel(), -1);
  EXPECT_FALSE(central_->Send(channel, "Q000\n"));
}

TEST_F(CentralTest, RefusedConnectionsAndReopening) {
  int port = central_->Port();
  ASSERT_TRUE(central_->RefuseConnections(true));
  EXPECT_FALSE(Client(port).connected());
  // The port is kept while refusing: nobody else can take the number, so
  // listening again cannot fail.
  platform::Listener other;
  EXPECT_FALSE(other.Listen("127.0.0.1", port)) << "the port was free while refusing";
  ASSERT_TRUE(central_->RefuseConnections(false));
  Client c(port);
  ASSERT_TRUE(c.connected());
  c.Send("R004 1|x|1\n");
  EXPECT_EQ(c.Line(), "AAAA\n");
  EXPECT_FALSE(Client(Central::UnusedPort()).connected());
}

// The listener's switches while its accept loop runs: a switch wakes the
// loop's wait for a connection and is taken at once, so no caller waits
// for that wait to end, nor is starved by a loop that goes straight back
// to waiting. The bound is shorter than the loop's wait. Each switch runs
// on a thread of its own; one that has not returned within the bound stops
// the central side, which ends the loop and frees the caller, so the test
// ends either way.
TEST_F(CentralTest, EverySwitchOfTheListenerIsTakenAtOnceWhileTheLoopWaits) {
  constexpr int kSwitches = 1000;
  constexpr int kBoundMs = 2000;
  const int port = central_->Port();
  int late = 0;
  for (int i = 0; i < kSwitches && late == 0; ++i) {
    const bool refuse = i % 2 == 0;
    std::atomic<int> result{-1};
    std::thread caller([&] { result = central_->RefuseConnections(refuse) ? 1 : 0; });
    if (!test::WaitFor([&] { return result.load() >= 0; }, kBoundMs, 1)) {
      late = i + 1;
      central_->Stop();
    }
    caller.join();
    ASSERT_EQ(result.load(), 1) << "switch " << i + 1;
    // Now and then, what the switch means: a refused period refuses
    // connects, and once accepting again a request is answered.
    if (late == 0 && i % 100 < 2) {
      if (refuse) {
        EXPECT_FALSE(Client(port).connected()) << "switch " << i + 1;
      } else {
        Client c(port);
        ASSERT_TRUE(c.connected()) << "switch " << i + 1;
        c.Send("R004 1|x|1\n");
        EXPECT_EQ(c.Line(), "AAAA\n") << "switch " << i + 1;
      }
    }
  }
  EXPECT_EQ(late, 0) << "switch " << late << " of " << kSwitches << " took longer than " << kBoundMs << " ms";
}

TEST_F(CentralTest, StopEndsPromptlyWithSilentAndTricklingConnections) {
  central_->SetMode("R001", Mode::kSilent);
  // A byte every 20 s: a stop that waited for the trickle, or for the
  // silent peer, would take at least that long.
  central_->SetMode("L000", Mode::kTrickle, 20000);
  Client silent(central_->Port());
  silent.Send("R001 17|cust\n");
  Client trickle(central_->Port());
  trickle.Send("L000 17|cust\n");
  ASSERT_TRUE(central_->WaitForLine("R001", kWait));
  ASSERT_TRUE(central_->WaitForLine("L000", kWait));
  silent.Send("D000 still recorded\n");
  ASSERT_TRUE(central_->WaitForLine("D000", kWait));
  auto start = std::chrono::steady_clock::now();
  central_->Stop();
  // Far below what waiting for either peer would take, however loaded the
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(silent.Line(), "");  // closed without a byte
  EXPECT_EQ(silent.last(), 0);
}

// Stop() wakes the accept loop wherever it waits: for a connection (the
// wake-up) or, while connections are refused, for a switch (the notify).
// The loop's wait is made far longer than the harness's bound, so only a
// stop that wakes it returns; a stop that did not is freed by what else
// ends that wait (a connect, a switch), so the test ends either way. Once
// the loop has ended, a switch is the caller's own and answers at once.
TEST(CentralStop, WakesTheAcceptLoopAndLeavesTheListenerToTheCaller) {
  for (const bool refusing : {false, true}) {
    SCOPED_TRACE(refusing ? "refusing" : "accepting");
    Central::Options options;
    options.accept_wait_ms = 10 * 60 * 1000;
    Central central(options);
    ASSERT_TRUE(central.Start());
    const int port = central.Port();
    {
      // A request served: the loop has turned and is back in its wait.
      Client c(port);
      ASSERT_TRUE(c.connected());
      c.Send("R004 1|x|1\n");
      ASSERT_EQ(c.Line(), "AAAA\n");
    }
    // A switch (to accepting, a no-op in the first case) returns once the
    // loop has taken it and is past its look at the stop, on its way into
    // its next wait.
    ASSERT_TRUE(central.RefuseConnections(refusing));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      central.Stop();
      stopped = true;
    });
    const bool prompt = test::WaitFor([&] { return stopped.load(); });
    if (!prompt) {
      if (refusing) {
        central.RefuseConnections(false);
      } else {
        Client wake(port);
      }
    }
    stopper.join();
    EXPECT_TRUE(prompt) << "Stop() waited for the accept loop's wait to end";

    // The loop is gone: no switch waits for it.
    std::atomic<int> result{-1};
    std::thread caller([&] { result = central.RefuseConnections(!refusing) ? 1 : 0; });
    const bool answered = test::WaitFor([&] { return result.load() >= 0; });
    caller.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(result.load(), 1) << "a switch after Stop() failed";
  }
}

}  // namespace
}  // namespace orv::central
