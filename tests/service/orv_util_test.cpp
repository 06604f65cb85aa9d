/*
 * Checks the service utility against a fake central side and a temporary program folder. Each test
 * builds a TORVUtil for a program path in that folder and points its addresses at the fake's
 * loopback port. It then runs one exchange and compares the fields the utility filled, the
 * requests and statements the fake received, and the lines read back from the log in the folder's
 * conf directory. The utility's fields carry state from call to call: reading the configuration
 * fills the load balancer, and finding the manager fills the address that the on/off and download
 * questions connect to. A second reader of the same configuration file is held to read alike with
 * the service's own.
 */
#include "service/orv_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "central/central.h"
#include "common/conf_file.h"
#include "common/line.h"
#include "common/program_names.h"
#include "fakes/full_listener.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/files.h"
#include "service/resetting_peer.h"

namespace orv::service {
namespace {

using central::Central;
using central::Mode;
using central::Reply;
using central::Table;

// Each instance owns a fresh folder and a fresh fake, so loops make one per case and no log line,
// table or script carries over between cases; a failed start of the fake is recorded but does not
// stop the test.
struct UtilFixture {
  test::TempDir dir;
  Central central;
  std::string conf_dir;

  UtilFixture() {
    EXPECT_TRUE(central.Start());
    conf_dir = platform::JoinPath(dir.path(), "conf");
    // The utility takes its configuration folder as conf beside the program, as the path test
    // shows, and Log() reads the lines from there, so the folder must exist before the first
    // write.
    platform::MakeDirectory(conf_dir);
  }
  std::string Exe() const { return platform::JoinPath(dir.path(), kServiceProgram); }
  std::vector<std::string> Log() const { return test::LogMessages(conf_dir); }
  // A utility that has read its configuration and found the manager.
  TORVUtil Ready(const std::string& node = "17") {
    // Only the manager is set and the load balancer stays empty, so tests of GetORVManager fill it
    // in themselves.
    TORVUtil u(Exe());
    u.Node_id = node;
    u.Customer_id = "cust";
    u.Manager_ip = "127.0.0.1";
    u.Manager_port = std::to_string(central.Port());
    return u;
  }
  std::string Port() const { return std::to_string(central.Port()); }
};

TEST(ORVUtil, PathsAndVersionOfAProgramWithoutVersion) {
  UtilFixture f;
  TORVUtil u(f.Exe());
  const std::string sep(1, platform::PathSeparator());
  EXPECT_EQ(u.ConfDir, f.conf_dir + sep);
  EXPECT_EQ(u.ConfFile, f.conf_dir + sep + "confData.txt");
  // A program with no version data yields this fixed text, and no download row is counted before
  // GetDownloadInfo runs.
  EXPECT_EQ(u.Version, "6553565535");
  EXPECT_EQ(u.DLCount, 0);
}

TEST(ORVUtil, LogLinesKeepTheirLineFeedsAndGoToTheDailyFile) {
  UtilFixture f;
  TORVUtil u(f.Exe());
  u.WriteLog("first");
  // WriteLog splits a message at its line feeds, so this call reads back as two lines; later tests
  // rely on this when a logged reply still ends in its line feed.
  u.WriteLog("two\nlines");
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"first", "two", "lines"}));
}

TEST(ORVUtil, ReadConfigTable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    bool ok;
    std::vector<std::string> fields;  // node, customer, address, port
  } cases[] = {
    {"plain", "17|cust|10.1.2.3|7000\n", true, {"17", "cust", "10.1.2.3", "7000"}},
    {"windows line end", "17|cust|10.1.2.3|7000\r\n", true, {"17", "cust", "10.1.2.3", "7000"}},
    {"no line feed", "17|cust|10.1.2.3|7000", true, {"17", "cust", "10.1.2.3", "7000"}},
    {"empty field shifts", "17||cust|10.1.2.3|7000\n", true, {"17", "cust", "10.1.2.3", "7000"}},
    {"missing fields", "17|cust\n", true, {"17", "cust", "", ""}},
    {"only first line", "1|a|b|c\n2|d|e|f\n", true, {"1", "a", "b", "c"}},
    {"empty file", "", false, {"", "", "", ""}},
    {"missing file", std::nullopt, false, {"", "", "", ""}},
    // A NUL ends the line's text, but the line was read.
    {"NUL first", std::string("\0|cust|10.1.2.3|7000\n", 22), true, {"", "", "", ""}},
    {"NUL inside", std::string("17|cu\0st|10.1.2.3|7000\n", 24), true, {"17", "cu", "", ""}},
  };
  // Empty fields are dropped before the fields are assigned, so in the shift case cust still lands
  // second; only the first line counts, and a line cut short by a NUL still counts as read.
  for (const Case& c : cases) {
    UtilFixture f;
    if (c.content) f.dir.Write("conf/confData.txt", *c.content);
    TORVUtil u(f.Exe());
    // Set beforehand so that the empty fields expected for a missing or empty file prove
    // ReadConfig clears the fields instead of keeping earlier values.
    u.Node_id = "stale";
    EXPECT_EQ(u.ReadConfig(), c.ok) << c.name;
    EXPECT_EQ((std::vector<std::string>{u.Node_id, u.Customer_id, u.LoadBalancer_ip, u.LoadBalancer_port}), c.fields)
        << c.name;
    std::string want;
    if (c.ok) {
      want = "Upgrade (conf.txt) : Node_id = " + c.fields[0] + ", Customer_id = " + c.fields[1] +
             ", LoadBalancer_ip = " + c.fields[2] + ", LoadBalancer_port = " + c.fields[3] + "1";
    } else {
      // An existing but empty file fails at reading its first line and a missing one fails at
      // opening it; either way the full path of the configuration file is quoted.
      want = std::string(c.content ? "Error: fgets(" : "Error: fopen(") + u.ConfFile + ")";
    }
    EXPECT_EQ(f.Log(), std::vector<std::string>{want}) << c.name;
  }
  // A line of more than 126 characters is cut after the 126th.
  UtilFixture f;
  // Worked: 17| is 3 characters, the 120 c's bring the line to 123, the bar to 124 and the 10 to
  // 126, so the address keeps only 10 and no port is left.
  f.dir.Write("conf/confData.txt", "17|" + std::string(120, 'c') + "|10.1.2.3|7000\n");
  TORVUtil u(f.Exe());
  EXPECT_TRUE(u.ReadConfig());
  EXPECT_EQ(u.Customer_id, std::string(120, 'c'));
  EXPECT_EQ(u.LoadBalancer_ip, "10");
  EXPECT_EQ(u.LoadBalancer_port, "");
}

TEST(ORVUtil, GetORVManager) {
  UtilFixture f;
  TORVUtil u = f.Ready();
  u.LoadBalancer_ip = "127.0.0.1";
  u.LoadBalancer_port = f.Port();
  // The fake answers L000 with AAAA and address|port; the request it recorded shows the node and
  // customer sent after the code.
  f.central.PushScript("L000", Reply{std::vector<std::string>{"AAAA 10.0.0.9|7001\n"}});
  EXPECT_TRUE(u.GetORVManager());
  EXPECT_EQ(u.Manager_ip, "10.0.0.9");
  EXPECT_EQ(u.Manager_port, "7001");
  EXPECT_EQ(f.central.LinesWithCode("L000"), std::vector<std::string>{"L000 17|cust\n"});

  // A refusal is an invalid header quoting the code only.
  f.central.PushScript("L000", Reply{std::vector<std::string>{"FFFF unknown node\n"}});
  EXPECT_FALSE(u.GetORVManager());
  // A failed query clears the manager address that the earlier success had set.
  EXPECT_EQ(u.Manager_ip, "");
  // Nobody listening, and a port that is not a number.
  TORVUtil down = f.Ready();
  down.LoadBalancer_ip = "127.0.0.1";
  // Three failures that happen before any exchange: a port nobody listens on, a port that fails
  // the strict integer check, and a name that resolve_host cannot turn into an address because it
  // returns an empty result.
  down.LoadBalancer_port = std::to_string(Central::UnusedPort());
  EXPECT_FALSE(down.GetORVManager());
  down.LoadBalancer_port = "70x";
  EXPECT_FALSE(down.GetORVManager());
  down.LoadBalancer_ip = "lb.example";
  down.LoadBalancer_port = "7000";
  down.resolve_host = [](const std::string&) { return std::string(); };
  EXPECT_FALSE(down.GetORVManager());
  // An answer without the manager's address and port names no manager.
  f.central.PushScript("L000", Reply{std::vector<std::string>{"AAAA 10.0.0.9\n"}});
  // An AAAA without both address and port is a failure too; the quoted reply keeps its line feed,
  // so this entry reads back as two log lines.
  EXPECT_FALSE(u.GetORVManager());
  f.central.PushScript("L000", Reply{std::vector<std::string>{"AAAA\n"}});
  EXPECT_FALSE(u.GetORVManager());
  EXPECT_EQ(u.Manager_ip, "");
  std::vector<std::string> log = f.Log();
  // Worked count: five single lines (the success, the FFFF, then the connect, number and address
  // errors), then two lines for the reply cut after its address and one for the empty reply, 5 + 2
  // + 1 = 8.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(log.begin() + 5, log.end()),
            (std::vector<std::string>{"Error: GetORVManager(), Response - '10.0.0.9", "'",
                                      "Error: GetORVManager(), Response - ''"}));
  EXPECT_EQ(log[0], "Upgrade (manager) : Manager_ip = 10.0.0.9, Manager_port = 7001");
  EXPECT_EQ(log[1], "Error: GetORVManager(), Invalid Header - 'FFFF'");
  EXPECT_EQ(log[3], "Error: GetORVManager(), '70x' is not a valid integer value");
  EXPECT_EQ(log[4], "Error: GetORVManager(), Invalid address 'lb.example'");
  // Only the prefix is compared, because the number of the unused port varies from run to run.
  EXPECT_EQ(log[2].rfind("Error: GetORVManager(), Can't connect to 127.0.0.1:", 0), 0u);
}

TEST(ORVUtil, ALoadBalancerNameThatDidNotResolveIsLookedUpAgainAtEachQuery) {
  // Started before the name service: each upgrade run reads the
  // configuration and asks the load balancer.
  UtilFixture f;
  f.dir.Write("conf/confData.txt", "17|cust|lb.boot.test|" + f.Port() + "\n");
  TORVUtil u(f.Exe());
  std::vector<std::string> asked;
  u.resolve_host = [&asked](const std::string& name) -> std::string {
    asked.push_back(name);
    // Calls one and two return no address, and the third and later ones return loopback, as if the
    // name service came up between the second and the third run.
    return asked.size() >= 3 ? "127.0.0.1" : "";
  };
  f.central.SetReply("L000", {"AAAA 10.0.0.9|7001\n"});
  // Each run rereads the configuration before asking, so the name is looked up afresh for as long
  // as it has not resolved.
  auto run = [&u] { return u.ReadConfig() && u.GetORVManager(); };
  EXPECT_FALSE(run());
  EXPECT_FALSE(run());
  // Nothing reached the fake while the name was unresolved.
  EXPECT_TRUE(f.central.LinesWithCode("L000").empty());
  EXPECT_TRUE(run());
  EXPECT_EQ(f.central.LinesWithCode("L000"), std::vector<std::string>{"L000 17|cust\n"});
  EXPECT_EQ(u.Manager_ip, "10.0.0.9");
  // The name that resolved keeps its address: no further look-up.
  EXPECT_TRUE(run());
  EXPECT_EQ(asked, std::vector<std::string>(3, "lb.boot.test"));
  const std::string conf = "Upgrade (conf.txt) : Node_id = 17, Customer_id = cust, LoadBalancer_ip = lb.boot.test, "
                           "LoadBalancer_port = " + f.Port() + "1";
  const std::string unresolved = "Error: GetORVManager(), Invalid address 'lb.boot.test'";
  const std::string manager = "Upgrade (manager) : Manager_ip = 10.0.0.9, Manager_port = 7001";
  // Each run logs its configuration line first, then either the address error or the manager line:
  // two failures, then two successes.
  EXPECT_EQ(f.Log(), (std::vector<std::string>{conf, unresolved, conf, unresolved, conf, manager, conf, manager}));
}

TEST(ConfigReaders, AByteOrderMarkReadsAsNone) {
  // Each file is read by both readers with and without a leading UTF-8
  // byte-order mark: the two must read alike, the node id included.
  const std::string kMark = "\xEF\xBB\xBF";
  struct Case {
    std::string content;
    std::int32_t node;
  } cases[] = {
      {"17|cust|10.1.2.3|7000\n", 17},
      {"17|cust|10.1.2.3|7000\r\n", 17},
      {"17|cust|10.1.2.3|7000", 17},
      {"|17|cust|10.1.2.3|7000\n", 17},
      {"0042|cust|10.1.2.3|7000\n", 42},
      // The service keeps 126 characters of the line after the mark.
      {"17|" + std::string(120, 'c') + "|10.1.2.3|7000\n", 17},
      {"", 0},
  };
  for (const Case& c : cases) {
    UtilFixture f;
    std::vector<std::string> read[2];  // without, with the mark
    for (int marked = 0; marked < 2; ++marked) {
      f.dir.Write("conf/confData.txt", (marked ? kMark : std::string()) + c.content);
      // ReadConfData gives the node id as a number as well as its text, so 0042 reads as 42 and a
      // leading empty field is skipped.
      ConfData agent;
      // This reader reports success even for the empty file, where the service's ReadConfig fails
      // and logs an error.
      ASSERT_TRUE(ReadConfData(f.dir.path(), &agent));
      EXPECT_EQ(agent.node_id, c.node) << c.content << (marked ? " marked" : "");
      TORVUtil u(f.Exe());
      const bool ok = u.ReadConfig();
      // Both readers' fields, the service's success and its last log line are gathered per pass,
      // so the passes with and without the mark are compared as one list.
      read[marked] = {agent.node_id_text, agent.customer_id, agent.lb_name, std::to_string(agent.lb_port),
                      ok ? "read" : "not read", u.Node_id, u.Customer_id, u.LoadBalancer_ip, u.LoadBalancer_port};
      // The service's log line as well (an empty file: its error line).
      ASSERT_FALSE(f.Log().empty()) << c.content;
      // Both passes share one fixture and so one log, so back() takes the line the current pass
      // wrote.
      read[marked].push_back(f.Log().back());
    }
    EXPECT_EQ(read[1], read[0]) << c.content;
  }
  // A mark inside the line is text like any other.
  ConfData d = ParseConfData("17|" + kMark + "cust|h|1\n");
  // Only a mark at the very start of the file is skipped.
  EXPECT_EQ(d.customer_id, kMark + "cust");
}

TEST(ORVUtil, GetUpgradeOnOffTable) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // node_id, ver_updated, onoff
    std::vector<std::string> scripted;           // lines sent instead of the table's answer
    bool on;
    std::vector<std::string> log;
    bool failed = false;  // the question failed (not "off")
  } cases[] = {
    {"no row yet means on, silently", {}, {}, true, {}},
    {"newest row off", {{"17", "20260101", "1"}, {"17", "20260301", "0"}}, {}, false,
     {"Upgrade (onoff) : Upgrade_onoff = off"}},
    {"newest row on", {{"17", "20260101", "0"}, {"17", "20260301", "1"}}, {}, true,
     {"Upgrade (onoff) : Upgrade_onoff = on"}},
    {"two zero digits are on", {{"17", "20260301", "00"}}, {}, true, {"Upgrade (onoff) : Upgrade_onoff = on"}},
    {"other nodes do not count", {{"18", "20260301", "0"}}, {}, true, {}},
    {"row without a field is on", {}, {"BBBB \n", "CCCC\n"}, true, {"Upgrade (onoff) : Upgrade_onoff = on"}},
    {"refusal keeps its line feed", {}, {"FFFF no table\n", "CCCC\n"}, false,
     {"Error: GetUpgradeOnOff(Server), Response - 'no table", "'"}, true},
    {"unknown code", {}, {"ZZZZ 1\n", "CCCC\n"}, false, {"Error: GetUpgradeOnOff(Server), Invalid Header - 'ZZZZ'"},
     true},
  };
  for (const Case& c : cases) {
    UtilFixture f;
    Table t{{"node_id", "ver_oscode", "ver_imstype", "ver_updated", "restarttime", "installtime", "onoff"}, {}};
    // Rows are added oldest first; the statement's ORDER BY ver_updated desc makes the later date
    // the row that is read.
    for (const auto& r : c.rows) t.AddRow({{"node_id", r[0]}, {"ver_updated", r[1]}, {"onoff", r[2]}});
    f.central.PutTable("orv_agent_verinfo", t);
    // The table is still put, so the statement that is sent is the same in every case.
    if (!c.scripted.empty()) f.central.SetQueryReply("orv_agent_verinfo", c.scripted);
    TORVUtil u = f.Ready();
    // Two zero digits read as on while a single 0 reads as off, so the value is not read as a
    // number; no row at all, or only rows of other nodes, means on with no log line.
    EXPECT_EQ(u.GetUpgradeOnOff(), c.on) << c.name;
    // UpgradeOnOffFailed tells a failed question from an answer of off: a refusal and an unknown
    // code both return false and set it, while off alone leaves it false.
    EXPECT_EQ(u.UpgradeOnOffFailed, c.failed) << c.name;
    EXPECT_EQ(f.Log(), c.log) << c.name;
    // The node id goes into the statement unquoted.
    EXPECT_EQ(f.central.Queries(), std::vector<std::string>{
                                       "SELECT onoff FROM orv_agent_verinfo WHERE node_id = 17 ORDER BY ver_updated desc"})
        << c.name;
  }
}

struct DownloadTables {
  // Puts one server row whose download port is the given port, two OS codes with their download
  // folders, and the requested number of files for code 900000 plus one row for 800000, so a query
  // that ignored the code would also count other.bin.
  static void Put(Central& c, int files, const std::string& port) {
    Table server{{"download_host", "download_port", "download_root"}, {}};
    server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", port}, {"download_root", "/orv"}});
    c.PutTable("orv_download_server", server);
    Table os{{"ver_oscode", "download_dir"}, {}};
    os.AddRow({{"ver_oscode", "900000"}, {"download_dir", "win64"}});
    os.AddRow({{"ver_oscode", "800000"}, {"download_dir", "linux"}});
    c.PutTable("orv_oscode_list", os);
    Table list{{"name", "run_level", "updated", "os_flag"}, {}};
    for (int i = 1; i <= files; ++i)
      list.AddRow({{"name", "f" + std::to_string(i) + ".exe"}, {"run_level", "1"}, {"updated", "00010004"},
                   {"os_flag", "900000"}});
    list.AddRow({{"name", "other.bin"}, {"run_level", "1"}, {"updated", "1"}, {"os_flag", "800000"}});
    c.PutTable("orv_agent_list", list);
  }
};

TEST(ORVUtil, GetDownloadInfoReadsTheServerAndAtMostTenFiles) {
  UtilFixture f;
  DownloadTables::Put(f.central, 2, "9100");
  TORVUtil u = f.Ready();
  ASSERT_TRUE(u.GetDownloadInfo());
  EXPECT_EQ((std::vector<std::string>{u.DLServer_ip, u.DLServer_port, u.DLServer_path, u.DLServer_osdir}),
            (std::vector<std::string>{"127.0.0.1", "9100", "/orv", "win64"}));
  EXPECT_EQ(u.DLCount, 2);
  // DLList is indexed from zero while the log numbers its entries from one, so index 1 holds
  // f2.exe, which is logged as DLList[2].
  EXPECT_EQ(u.DLList[1].name, "f2.exe");
  EXPECT_EQ(u.DLList[1].updated, "00010004");
  EXPECT_EQ(f.Log(), (std::vector<std::string>{
                         "Upgrade (download) : DLServer_ip = 127.0.0.1, DLServer_port = 9100, DLServer_path = /orv, "
                         "DLServer_osdir = win64",
                         "  - DLList[1] name = f1.exe, level = 1, updated = 00010004",
                         "  - DLList[2] name = f2.exe, level = 1, updated = 00010004"}));
  // Both questions on one connection, in order.
  auto conns = f.central.Connections();
  ASSERT_EQ(conns.size(), 1u);
  // The server statement picks the OS folder by a subquery, and the list statement filters on the
  // same code, quoted.
  EXPECT_EQ(conns[0].received,
            (std::vector<std::string>{
                "D901 SELECT download_host, download_port, download_root, (select download_dir from orv_oscode_list "
                "where ver_oscode = '900000') os_dir FROM orv_download_server\n",
                "D901 SELECT name, run_level, updated FROM orv_agent_list WHERE os_flag = '900000'\n"}));

  // Eleven rows: ten are stored and the connection is closed.
  UtilFixture g;
  // Eleven rows are one more than the list's ten places.
  DownloadTables::Put(g.central, 11, "9100");
  TORVUtil v = g.Ready();
  ASSERT_TRUE(v.GetDownloadInfo());
  EXPECT_EQ(v.DLCount, 10);
  EXPECT_EQ(v.DLList[9].name, "f10.exe");
  // WaitForClosed waits up to 5000 ms for one connection to be closed.
  EXPECT_TRUE(g.central.WaitForClosed(1, 5000));
}

TEST(ORVUtil, GetDownloadInfoUsesTheFirstServerRowAndDropsTheRest) {
  // Further server rows are read and dropped up to the "CCCC", so the file
  // list's answer is read from its own first line.
  for (int rows : {2, 3}) {
    UtilFixture f;
    DownloadTables::Put(f.central, 2, "9100");
    std::vector<std::string> answer;
    for (int i = 1; i <= rows; ++i) answer.push_back(Format("BBBB 10.0.0.%d|910%d|/a|w%d\n", i, i, i));
    answer.push_back("CCCC\n");
    f.central.SetQueryReply("orv_download_server", answer);
    TORVUtil u = f.Ready();
    ASSERT_TRUE(u.GetDownloadInfo()) << rows;
    EXPECT_EQ((std::vector<std::string>{u.DLServer_ip, u.DLServer_port, u.DLServer_path, u.DLServer_osdir}),
              (std::vector<std::string>{"10.0.0.1", "9101", "/a", "w1"}));
    EXPECT_EQ(u.DLCount, 2) << rows;
    EXPECT_EQ(u.DLList[1].name, "f2.exe") << rows;
  }
}

TEST(ORVUtil, ABrokenConnectionIsAnErrorOfTheQuery) {
  struct Case {
    const char* name;
    bool (TORVUtil::*query)();
    const char* log;
  } cases[] = {
    {"manager", &TORVUtil::GetORVManager, "Error: GetORVManager(), Can't receive from the connection"},
    {"on/off", &TORVUtil::GetUpgradeOnOff, "Error: GetUpgradeOnOff(), Can't receive from the connection"},
    {"download", &TORVUtil::GetDownloadInfo, "Error: GetDownloadInfo(), Can't receive from the connection"},
  };
  for (const Case& c : cases) {
    UtilFixture f;
    // The peer resets its one connection once a request arrives; the load balancer and manager
    // ports both point at it, so whichever port a query uses meets the reset.
    test_support::ResettingPeer peer;
    ASSERT_TRUE(peer.ok());
    TORVUtil u = f.Ready();
    u.LoadBalancer_ip = "127.0.0.1";
    u.LoadBalancer_port = peer.Port();
    u.Manager_port = peer.Port();
    EXPECT_FALSE((u.*c.query)()) << c.name;
    // The label has empty brackets, unlike the Server or List labels of refused answers.
    EXPECT_EQ(f.Log(), std::vector<std::string>{c.log}) << c.name;
  }
}

TEST(ORVUtil, ASilentPeerEndsTheQueryAfterItsTimeOut) {
  constexpr int kTimeOutMs = 150;
  test::FullListener dropping;  // drops every connect
  ASSERT_TRUE(dropping.ok());
  struct Case {
    const char* name;
    bool (TORVUtil::*query)();
    const char* label;
  } cases[] = {
    {"manager", &TORVUtil::GetORVManager, "GetORVManager"},
    {"on/off", &TORVUtil::GetUpgradeOnOff, "GetUpgradeOnOff"},
    {"download", &TORVUtil::GetDownloadInfo, "GetDownloadInfo"},
  };
  for (const Case& c : cases) {
    // false sends the query to the dropping listener, so the connect fails; true sends it to the
    // fake, which accepts and reads the request but in silent mode never replies.
    for (bool accepts : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (accepts ? ", accepts and never answers" : ", drops the connect"));
      UtilFixture f;
      // Accepted, read, never answered.
      f.central.SetMode("L000", Mode::kSilent);
      f.central.SetMode("D901", Mode::kSilent);
      TORVUtil u = f.Ready();
      u.timing.connect_timeout_ms = kTimeOutMs;
      u.timing.recv_timeout_ms = kTimeOutMs;
      const std::string port = accepts ? f.Port() : std::to_string(dropping.Port());
      u.LoadBalancer_ip = "127.0.0.1";
      u.LoadBalancer_port = port;
      u.Manager_port = port;
      // The time-out plus 4000 ms leaves room for a loaded host, yet still fails a query that
      // would wait without limit.
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE((u.*c.query)());
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
                kTimeOutMs + 4000);
      // The same error path as a refused connect or a broken connection.
      const std::string error = accepts ? "Can't receive from the connection" : "Can't connect to 127.0.0.1:" + port;
      EXPECT_EQ(f.Log(), std::vector<std::string>{std::string("Error: ") + c.label + "(), " + error});
    }
  }
}

TEST(ORVUtil, GetDownloadInfoFailures) {
  {
    // A refused file list keeps the server fields and the rows read before.
    UtilFixture f;
    DownloadTables::Put(f.central, 1, "9100");
    // The refusal's quoted text keeps its line feed, so its log entry ends with a line that holds
    // only the closing quote.
    f.central.SetQueryReply("orv_agent_list", {"BBBB a.exe|1|00010004\n", "FFFF list locked\n", "CCCC\n"});
    TORVUtil u = f.Ready();
    EXPECT_FALSE(u.GetDownloadInfo());
    EXPECT_EQ(u.DLServer_osdir, "win64");
    EXPECT_EQ(u.DLCount, 1);
    ASSERT_GE(f.Log().size(), 2u);
    EXPECT_EQ(f.Log().back(), "'");
    EXPECT_EQ(f.Log()[f.Log().size() - 2], "Error: GetDownloadInfo(List), Response - 'list locked");
  }
  {
    UtilFixture f;
    // The unknown code fails the first question, and the count set to 3 beforehand must be reset
    // to 0 by the call.
    f.central.SetQueryReply("orv_download_server", {"ZZZZ\n", "CCCC\n"});
    TORVUtil u = f.Ready();
    u.DLCount = 3;
    EXPECT_FALSE(u.GetDownloadInfo());
    EXPECT_EQ(u.DLCount, 0);
    EXPECT_EQ(f.Log(), std::vector<std::string>{"Error: GetDownloadInfo(Server), Invalid Header - 'ZZZZ'"});
  }
  {
    UtilFixture f;
    TORVUtil u = f.Ready();
    // With the manager port unused the call fails at connect, and only the message prefix is
    // compared because the port varies.
    u.Manager_port = std::to_string(Central::UnusedPort());
    EXPECT_FALSE(u.GetDownloadInfo());
    ASSERT_EQ(f.Log().size(), 1u);
    EXPECT_EQ(f.Log()[0].rfind("Error: GetDownloadInfo(), Can't connect to", 0), 0u);
  }
}

}  // namespace
}  // namespace orv::service
