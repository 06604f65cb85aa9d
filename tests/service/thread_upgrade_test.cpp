/*
 * Tests for the service's upgrade worker TThreadUpgrade and its helpers NeedsUpgrade and
 * IsPlainFileName, run against a fake central server. UpgradeFixture starts that server, writes a
 * confData.txt naming it as the load balancer, and publishes the download-server and OS-code
 * tables. Each test then lists files with versions, puts their bytes on the server and runs a
 * worker. It runs either synchronously through Execute, or on its own thread through Start and
 * then WaitFinished, RequestStop or Finished. The fixture's TORVUtil is shared with every worker
 * it makes, so download settings and timings a test writes into it reach the run. Results are
 * judged by the folder's files, the server's recorded requests and the log lines in order.
 */
#include "service/thread_upgrade.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "central/central.h"
#include "common/program_names.h"
#include "common/version_text.h"
#include "fakes/full_listener.h"
#include "fakes/held_lookup.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "platform/sibling_program.h"
#include "service/resetting_peer.h"

namespace orv::service {
namespace {

using central::Central;
using central::Reply;
using central::Table;

// The built version and versions one minor step either side of it, so listed versions compare
// against local copies that carry the built version.
const std::string kBuilt = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR);
const std::string kNewer = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR + 1);
const std::string kOlder = VersionText(ORV_VERSION_MAJOR, ORV_VERSION_MINOR - 1);

// The bytes of a program with a version (the resource on Windows, the
// marker on Linux), other than the local copies of ORVAgent.
std::string NewProgram() {
  std::string bytes;
  // Reads at most 64u << 20 = 67108864 bytes; an unreadable file fails the calling test and yields
  // whatever was read.
  EXPECT_TRUE(platform::ReadFilePrefix(test::SiblingProgram("orv_sleeper_child"), 64u << 20, &bytes));
  return bytes;
}

// What a proxy in the way sends instead of the file: a page of the size
// announced.
std::string ProxyErrorPage() {
  std::string page =
      "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
      "<p>The proxy server received an invalid response from an upstream server.</p></body></html>";
  // Pads with newlines up to 167 bytes, one newline for this text, so the size matches the "start
  // download : 167 bytes" lines the tests expect.
  page.resize(167, '\n');
  return page;
}

TEST(Upgrade, DecisionComparesLowerCaseTexts) {
  struct Case {
    const char* local;
    const char* updated;
    bool upgrade;
  } cases[] = {
    {"00010003", "00010004", true},    // older
    {"00010003", "00010003", false},   // same
    {"00010003", "00010002", false},   // newer
    {"6553565535", "00020000", false}, // missing or no version: at or above 0-5
    {"6553565535", "7", true},
    {"1000000001", "00090000", false}, // texts, not numbers
    {"0001000a", "0001000B", true},    // case does not count
    {"0001", "00010000", true},        // a prefix sorts first
  };
  // The versions are compared as lower-cased texts. "0001000a" against "0001000B" compares 'a'
  // with 'b' and upgrades. "1000000001" against "00090000" stops at '1' > '0', so there is no
  // upgrade, though the number is larger. "0001" is a prefix of "00010000", so it sorts first and
  // upgrades.
  for (const Case& c : cases) EXPECT_EQ(NeedsUpgrade(c.local, c.updated), c.upgrade) << c.local << " " << c.updated;
}

TEST(Upgrade, OnlyPlainFileNamesAreFetched) {
  // Separators, parent folders, streams, device names in any case and with
  // any extension, and names Windows would shorten by a trailing dot or
  // blank.
  for (const char* bad : {"", ".", "..", "../x.exe", "a/b", "a\\b", "C:x", "x.exe:s", "CON", "con.tmp", "Prn.txt",
                          "aux", "NUL.exe", "com1", "COM9.dll", "lpt1", "Lpt9.log", "CON .txt", "a.exe.", "a.exe ",
                          "..."})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // Names that only begin with a device name (console, con_x), numbers outside 1 to 9 (com10,
  // lpt0), several dots and a leading dot all pass.
  for (const char* good : {"ORVAgent.exe", "ORVAgent", "console.exe", "com10", "lpt0.txt", "con_x.dll", "a.b.c", ".x"})
    EXPECT_TRUE(IsPlainFileName(good)) << good;
}

struct UpgradeFixture {
  // The program folder. It holds the "conf" folder where the worker finds confData.txt and where
  // Log() reads the log.
  test::TempDir dir;
  Central central;
  // Shared with each worker, so fields a test sets here, such as DLServer_port or timing, are what
  // the run uses.
  std::shared_ptr<TORVUtil> util;
  // The service program's path in the folder. The file exists only where a test calls
  // Versioned(kServiceProgram).
  std::string exe;

  UpgradeFixture() {
    EXPECT_TRUE(central.Start());
    exe = dir.File(kServiceProgram);
    // Node 17, customer "cust", and the fake server as load balancer. The log and the version
    // query below show node 17 read back.
    dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(central.Port()) + "\n");
    util = std::make_shared<TORVUtil>(exe);
    // The download server is the same fake server with root "/orv". OS code 900000 maps to folder
    // "win64", which gives the "/orv/win64/<name>" paths Remote builds.
    Table server{{"download_host", "download_port", "download_root"}, {}};
    server.AddRow({{"download_host", "127.0.0.1"}, {"download_port", std::to_string(central.Port())},
                   {"download_root", "/orv"}});
    central.PutTable("orv_download_server", server);
    Table os{{"ver_oscode", "download_dir"}, {}};
    os.AddRow({{"ver_oscode", "900000"}, {"download_dir", "win64"}});
    central.PutTable("orv_oscode_list", os);
  }
  void List(const std::vector<std::pair<std::string, std::string>>& files) {
    Table list{{"name", "run_level", "updated", "os_flag"}, {}};
    // Each call replaces the whole list. os_flag 900000 matches the OS table's only row, so every
    // listed file is looked for in win64.
    for (const auto& [name, updated] : files)
      list.AddRow({{"name", name}, {"run_level", "2"}, {"updated", updated}, {"os_flag", "900000"}});
    central.PutTable("orv_agent_list", list);
  }
  // A local program file carrying the built version.
  std::string Versioned(const std::string& name) {
    // Overwrites, so calling it again on an existing name, or over a leftover, still leaves the
    // built version.
    std::filesystem::copy_file(test::SiblingProgram("ORVAgent"), dir.File(name),
                               std::filesystem::copy_options::overwrite_existing);
    return dir.File(name);
  }
  std::string Remote(const std::string& name) { return "/orv/win64/" + name; }
  std::vector<std::string> Log() { return test::LogMessages(dir.File("conf")); }
  // Returned by value and run with Execute on the caller's thread; no Start is needed for those
  // tests.
  TThreadUpgrade Worker() { return TThreadUpgrade(util, exe); }
  void ReadyForDownload() {
    util->DLServer_ip = "127.0.0.1";
    util->DLServer_port = std::to_string(central.Port());
  }
};

TEST(Upgrade, RunReplacesOlderFilesAndLeavesTheServiceProgramForTheAgent) {
  UpgradeFixture f;
  const std::string old_file = f.Versioned("old.exe");
  f.Versioned("same.exe");
  f.Versioned("newer.exe");
  f.Versioned(kServiceProgram);
  f.dir.Write("plain.txt", "no version here");
  f.dir.Write("old.exe.tmp", "left over");
  f.dir.Write("old.exe.part", "stale");
#ifndef _WIN32
  // A replaced program keeps its permission bits.
  std::filesystem::permissions(old_file, std::filesystem::perms(0750));
#endif
  // Case by case: old.exe is older and upgrades. same.exe and newer.exe are skipped. missing.exe
  // and plain.txt read as 6553565535, and kNewer starts with '0' < '6', so they are skipped. The
  // service program upgrades. fresh.dat has no local file, and "7" > "6553565535" as text, so it
  // is fetched.
  f.List({{"old.exe", kNewer}, {"same.exe", kBuilt}, {"newer.exe", kOlder}, {"missing.exe", kNewer},
          {"plain.txt", kNewer}, {kServiceProgram, kNewer}, {"fresh.dat", "7"}});
  const std::string program = NewProgram();
  const std::string size = std::to_string(program.size());
  f.central.PutFile(f.Remote("old.exe"), program);
  f.central.PutFile(f.Remote(kServiceProgram), program);
  f.central.PutFile(f.Remote("fresh.dat"), program);

  // Start takes the worker by shared pointer. WaitFinished bounds the wait at 60000 ms and its
  // result says whether the run ended in time.
  auto worker = std::make_shared<TThreadUpgrade>(f.util, f.exe);
  TThreadUpgrade::Start(worker);
  ASSERT_TRUE(worker->WaitFinished(60000));
  EXPECT_TRUE(worker->Succeeded());

  EXPECT_TRUE(f.dir.Read("old.exe") == program);
  EXPECT_FALSE(platform::FileExists(old_file + ".tmp"));
  // The service program's download stays staged as its ".tmp" while the running file is left as it
  // was ("skip move" in the log).
  EXPECT_TRUE(f.dir.Read(std::string(kServiceProgram) + ".tmp") == program);
  EXPECT_FALSE(f.dir.Read(kServiceProgram) == program);
  EXPECT_TRUE(f.dir.Read("fresh.dat") == program);
  // A skipped listing never creates the file.
  EXPECT_FALSE(platform::FileExists(f.dir.File("missing.exe")));
  for (const char* staged : {"old.exe.part", "fresh.dat.part", "fresh.dat.tmp"})
    EXPECT_FALSE(platform::FileExists(f.dir.File(staged))) << staged;
#ifndef _WIN32
  namespace fs = std::filesystem;
  // The replaced file keeps the 0750 set above; the new fresh.dat gets 0755.
  EXPECT_EQ(fs::status(old_file).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(fs::status(f.dir.File("fresh.dat")).permissions() & fs::perms::all, fs::perms(0755));
#endif

  const std::string sep(1, platform::PathSeparator());
  auto local = [&](const std::string& n) { return f.dir.path() + sep + n; };
  const std::string svc = kServiceProgram;
  const std::string port = std::to_string(f.central.Port());
  // The leftover old.exe.tmp is deleted before its download. The stale old.exe.part leaves no line
  // here and is gone afterwards, as checked above.
  const std::vector<std::string> want = {
    "Upgrade (conf.txt) : Node_id = 17, Customer_id = cust, LoadBalancer_ip = 127.0.0.1, LoadBalancer_port = " +
        port + "1",
    "Upgrade (manager) : Manager_ip = 127.0.0.1, Manager_port = " + port,
    "Upgrade (download) : DLServer_ip = 127.0.0.1, DLServer_port = " + port +
        ", DLServer_path = /orv, DLServer_osdir = win64",
    "  - DLList[1] name = old.exe, level = 2, updated = " + kNewer,
    "[1] " + local("old.exe") + ", ver = " + kBuilt + " : need upgrade",
    "  - delete existing file '" + local("old.exe.tmp") + "' !!!",
    "  - start download : " + size + " bytes",
    "  - success to download : '/orv/win64/old.exe' -> '" + local("old.exe.tmp") + "'",
    "  - success to move : '" + local("old.exe.tmp") + "' -> '" + local("old.exe") + "'",
    "[2] " + local("same.exe") + ", ver = " + kBuilt + " : skip",
    "[3] " + local("newer.exe") + ", ver = " + kBuilt + " : skip",
    "[4] " + local("missing.exe") + ", ver = 6553565535 : skip",
    "[5] " + local("plain.txt") + ", ver = 6553565535 : skip",
    "[6] " + local(svc) + ", ver = " + kBuilt + " : need upgrade",
    "  - start download : " + size + " bytes",
    "  - success to download : '/orv/win64/" + svc + "' -> '" + local(svc + ".tmp") + "'",
    "  - skip move : '" + local(svc + ".tmp") + "' -> '" + local(svc) + "'",
    "[7] " + local("fresh.dat") + ", ver = 6553565535 : need upgrade",
    "  - start download : " + size + " bytes",
    "  - success to move : '" + local("fresh.dat.tmp") + "' -> '" + local("fresh.dat") + "'",
  };
  std::vector<std::string> log = f.Log();
  EXPECT_TRUE(test::ContainsInOrder(log, want));
  // Seven lines are not in want: the list rows DLList[2] to DLList[7] and fresh.dat's "success to
  // download" line.
  EXPECT_EQ(log.size(), want.size() + 7);  // six more list rows and fresh.dat's download line
  // The version question names the node.
  EXPECT_EQ(f.central.Queries().at(0),
            "SELECT onoff FROM orv_agent_verinfo WHERE node_id = 17 ORDER BY ver_updated desc");
  // One request per fetched file: old.exe, the service program and fresh.dat. Skipped files are
  // never asked for.
  EXPECT_EQ(f.central.LinesWithCode("U000").size(), 3u);
}

// A download of the announced size that is no program (a proxy's error
// page): never installed, not even left for the agent as the service's
// ".tmp"; the run counts as failed and goes on with the next file.
TEST(Upgrade, ADownloadThatIsNoProgramIsRemoved) {
  UpgradeFixture f;
  const std::string agent = f.Versioned("a.exe");
  const std::string before = f.dir.Read("a.exe");
  f.Versioned(kServiceProgram);
  const std::string service_before = f.dir.Read(kServiceProgram);
  f.Versioned("b.exe");
  f.List({{"a.exe", kNewer}, {kServiceProgram, kNewer}, {"b.exe", kNewer}});
  const std::string page = ProxyErrorPage();
  const std::string program = NewProgram();
  f.central.PutFile(f.Remote("a.exe"), page);
  f.central.PutFile(f.Remote(kServiceProgram), page);
  f.central.PutFile(f.Remote("b.exe"), program);

  TThreadUpgrade w = f.Worker();
  w.Execute();
  // A rejected download fails the run, yet b.exe after it is still installed.
  EXPECT_FALSE(w.Succeeded());
  EXPECT_TRUE(f.dir.Read("a.exe") == before);
  EXPECT_TRUE(f.dir.Read(kServiceProgram) == service_before);
  EXPECT_TRUE(f.dir.Read("b.exe") == program);
  for (const std::string& left : {std::string("a.exe"), std::string(kServiceProgram), std::string("b.exe")}) {
    EXPECT_FALSE(platform::FileExists(f.dir.File(left + ".tmp"))) << left;
    EXPECT_FALSE(platform::FileExists(f.dir.File(left + ".part"))) << left;
  }
  const std::string svc = f.dir.File(kServiceProgram);
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"  - start download : 167 bytes",
                "  - success to download : '" + f.Remote("a.exe") + "' -> '" + agent + ".tmp'",
                "  - not a program : '" + agent + ".tmp'",
                "  - fail to move : '" + agent + ".tmp' -> '" + agent + "'",
                "  - start download : 167 bytes",
                "  - success to download : '" + f.Remote(kServiceProgram) + "' -> '" + svc + ".tmp'",
                "  - not a program : '" + svc + ".tmp'",
                "  - fail to move : '" + svc + ".tmp' -> '" + svc + "'",
                "  - success to move : '" + f.dir.File("b.exe") + ".tmp' -> '" + f.dir.File("b.exe") + "'"}))
      << ::testing::PrintToString(f.Log());
  // Even the service program's page is not kept as ".tmp" for later.
  EXPECT_EQ(test::CountOf(f.Log(), "  - skip move : '" + svc + ".tmp' -> '" + svc + "'"), 0);
}

// Each case ends the run before any file request, counts as success and leaves the log's last line
// as given.
TEST(Upgrade, EarlyEndsCountAsSuccessAndTouchNothing) {
  struct Case {
    const char* name;
    std::function<void(UpgradeFixture&)> setup;
    const char* last_line;
  } cases[] = {
    {"no configuration", [](UpgradeFixture& f) { platform::RemoveFile(f.dir.File("conf/confData.txt")); },
     "Error: ReadConfig() !!!"},
    {"manager without its fields",
     [](UpgradeFixture& f) { f.central.SetReply("L000", {"AAAA 127.0.0.1\n"}); }, "Error: GetORVManager() !!!"},
    {"upgrades off",
     [](UpgradeFixture& f) {
       Table t{{"node_id", "ver_updated", "onoff"}, {}};
       t.AddRow({{"node_id", "17"}, {"ver_updated", "1"}, {"onoff", "0"}});
       f.central.PutTable("orv_agent_verinfo", t);
     },
     "Upgrade is turned off !!!"},
    // A failed question is no switch that is off.
    {"on/off question refused",
     [](UpgradeFixture& f) { f.central.SetQueryReply("orv_agent_verinfo", {"FFFF no table\n", "CCCC\n"}); },
     "Error: GetUpgradeOnOff() !!!"},
    {"on/off answer unknown",
     [](UpgradeFixture& f) { f.central.SetQueryReply("orv_agent_verinfo", {"ZZZZ\n", "CCCC\n"}); },
     "Error: GetUpgradeOnOff() !!!"},
    {"no download server",
     [](UpgradeFixture& f) { f.central.SetQueryReply("orv_download_server", {"FFFF no server\n", "CCCC\n"}); },
     "Error: GetDownloadInfo() !!!"},
  };
  for (const Case& c : cases) {
    UpgradeFixture f;
    c.setup(f);
    // Set after the case's setup, so every case has an old.exe that would otherwise be upgraded.
    f.Versioned("old.exe");
    f.List({{"old.exe", kNewer}});
    TThreadUpgrade w = f.Worker();
    w.Execute();
    EXPECT_TRUE(w.Succeeded()) << c.name;
    ASSERT_FALSE(f.Log().empty()) << c.name;
    EXPECT_EQ(f.Log().back(), c.last_line) << c.name;
    EXPECT_TRUE(f.central.LinesWithCode("U000").empty()) << c.name;
  }
  UpgradeFixture f;
  // The load balancer's port has no listener, so the manager question fails to connect and the run
  // also ends early as a success.
  f.dir.Write("conf/confData.txt", "17|cust|127.0.0.1|" + std::to_string(Central::UnusedPort()) + "\n");
  TThreadUpgrade w = f.Worker();
  w.Execute();
  EXPECT_TRUE(w.Succeeded());
  ASSERT_FALSE(f.Log().empty());
  EXPECT_EQ(f.Log().back(), "Error: GetORVManager() !!!");
}

TEST(Upgrade, FailedDownloadsNeverReplaceTheFile) {
  struct Case {
    const char* name;
    std::function<void(Central&)> setup;
    // The run logs "[1] ... need upgrade", then these lines, then the "fail to download" line the
    // loop appends.
    std::vector<std::string> log;  // after "[1] ... need upgrade"
  } cases[] = {
    {"not on the server", [](Central&) {},
     {"Error: downloadFile(), invalid response - 'No such file", "'"}},
    {"short transfer", [](Central& c) { c.PutFile("/orv/win64/a.exe", "0123456789", 100); },
     {"  - start download : 100 bytes", "  - incomplete download : 10 bytes"}},
    {"more than announced", [](Central& c) { c.PutFile("/orv/win64/a.exe", "0123456789", 4); },
     {"  - start download : 4 bytes", "  - incomplete download : 10 bytes"}},
    {"size not a number",
     [](Central& c) { c.PushScript("U000", Reply{std::vector<std::string>{"AAAA 12kb\n"}}); },
     {"Error: downloadFile(), '12kb' is not a valid integer value"}},
    {"no size", [](Central& c) { c.PushScript("U000", Reply{std::vector<std::string>{"AAAA\n"}}); },
     {"Error: downloadFile(), '' is not a valid integer value"}},
    // An empty or negative size would install an empty program.
    {"size 0", [](Central& c) { c.PutFile("/orv/win64/a.exe", ""); },
     {"Error: downloadFile(), invalid response - '0", "'"}},
    {"negative size", [](Central& c) { c.PutFile("/orv/win64/a.exe", "0123456789", -1); c.PushScript("U000", Reply{std::vector<std::string>{"AAAA -10\n"}}); },
     {"Error: downloadFile(), invalid response - '-10", "'"}},
    {"over 2 GiB", [](Central& c) { c.PushScript("U000", Reply{std::vector<std::string>{"AAAA 3000000000\n"}}); },
     {"Error: downloadFile(), '3000000000' is not a valid integer value"}},
  };
  for (const Case& c : cases) {
    UpgradeFixture f;
    f.Versioned("a.exe");
    const std::string before = f.dir.Read("a.exe");
    f.List({{"a.exe", kNewer}});
    c.setup(f.central);
    TThreadUpgrade w = f.Worker();
    w.Execute();
    EXPECT_FALSE(w.Succeeded()) << c.name;
    EXPECT_TRUE(f.dir.Read("a.exe") == before) << c.name;
    EXPECT_FALSE(platform::FileExists(f.dir.File("a.exe.tmp"))) << c.name;
    EXPECT_FALSE(platform::FileExists(f.dir.File("a.exe.part"))) << c.name;
    std::vector<std::string> want = c.log;
    want.push_back("  - fail to download : '/orv/win64/a.exe' -> '" + f.dir.File("a.exe.tmp") + "'");
    EXPECT_TRUE(test::ContainsInOrder(f.Log(), want)) << c.name;
    ASSERT_FALSE(f.Log().empty()) << c.name;
    // The failure line is the last one: with one file listed, nothing is moved or logged after it.
    EXPECT_EQ(f.Log().back(), want.back()) << c.name;
  }
}

TEST(Upgrade, ABrokenConnectionFailsTheDownload) {
  UpgradeFixture f;
  test_support::ResettingPeer peer;
  ASSERT_TRUE(peer.ok());
  f.util->DLServer_ip = "127.0.0.1";
  f.util->DLServer_port = peer.Port();
  TThreadUpgrade w = f.Worker();
  // downloadFile is called directly, with the server fields set by hand, since no Execute reads
  // the tables.
  EXPECT_FALSE(w.downloadFile("/orv/win64/a.exe", f.dir.File("a.exe.tmp")));
  // A reset connection logs only the receive error, with no "start download" line, and leaves no
  // ".tmp".
  EXPECT_EQ(f.Log(), std::vector<std::string>{"Error: downloadFile(), Can't receive from the connection"});
  EXPECT_FALSE(platform::FileExists(f.dir.File("a.exe.tmp")));
}

TEST(Upgrade, AStopAbandonsTheDownloadAtOnce) {
  UpgradeFixture f;
  f.Versioned("a.exe");
  const std::string before = f.dir.Read("a.exe");
  // A leftover ".tmp" that the run must remove even when it is stopped.
  f.dir.Write("a.exe.tmp", "left over");
  // b.exe has no local copy, and "9" > "6553565535" as text, so it would be fetched if the run
  // went on.
  f.List({{"a.exe", kNewer}, {"b.exe", "9"}});
  // A transfer that would take minutes: one byte every 50 ms.
  Reply slow{std::vector<std::string>{"AAAA 4000\n", std::string(4000, 'x')}};
  slow.mode = central::Mode::kTrickle;
  slow.gap_ms = 50;
  f.central.SetScript("U000", slow);
  auto worker = std::make_shared<TThreadUpgrade>(f.util, f.exe);
  TThreadUpgrade::Start(worker);
  const std::string part = f.dir.File("a.exe.part");
  // The ".part" file appears once the transfer has begun writing, so the stop lands mid-download.
  ASSERT_TRUE(test::WaitFor([&] { return platform::FileExists(part); }));
  worker->RequestStop();
  // The stop cuts the wait short; the run ends within the stop's bound.
  ASSERT_TRUE(worker->WaitFinished(60000));
  EXPECT_FALSE(worker->Succeeded());
  EXPECT_FALSE(platform::FileExists(part));
  EXPECT_FALSE(platform::FileExists(f.dir.File("a.exe.tmp")));
  EXPECT_TRUE(f.dir.Read("a.exe") == before);
  // The connection was closed, and the second file was never asked for.
  EXPECT_TRUE(f.central.WaitForClosed(f.central.Connections().size(), 5000));
  EXPECT_EQ(f.central.LinesWithCode("U000").size(), 1u);
  EXPECT_TRUE(test::ContainsInOrder(
      f.Log(), {"  - start download : 4000 bytes", "  - fail to download : '/orv/win64/a.exe' -> '" +
                                                         f.dir.File("a.exe.tmp") + "'"}));
  ASSERT_FALSE(f.Log().empty());
  // rfind with position 0 tests that the last line starts with the failure prefix.
  EXPECT_EQ(f.Log().back().rfind("  - fail to download : ", 0), 0u);
}

// A load balancer named by a host name whose lookup the name service holds:
// a stop ends the run while it waits on the lookup, within the stop's poll,
// however long the lookup's own bound.
TEST(Upgrade, AStopEndsTheRunWhileItWaitsOnALookup) {
  UpgradeFixture f;
  f.dir.Write("conf/confData.txt", "17|cust|lb.held.test|" + std::to_string(f.central.Port()) + "\n");
  test::HeldLookup held("127.0.0.1");
  // The held lookup answers only when released, so the run blocks inside the load balancer's
  // lookup.
  f.util->resolve_host = held.Resolver();
  // Only the stop can end this wait within the test.
  f.util->timing.lookup_timeout_ms = 10 * test::kWaitMs;
  auto worker = std::make_shared<TThreadUpgrade>(f.util, f.exe);
  TThreadUpgrade::Start(worker);
  // The lookup is under way before the stop is sent.
  ASSERT_TRUE(test::WaitFor([&] { return held.Calls() == 1; }));
  worker->RequestStop();
  ASSERT_TRUE(test::WaitFor([&] { return worker->Finished(); }));
  EXPECT_FALSE(held.Answered()) << "the run waited for the lookup";
  // No manager question was asked, because the run never got past the lookup.
  EXPECT_TRUE(f.central.LinesWithCode("L000").empty());
  ASSERT_FALSE(f.Log().empty());
  EXPECT_EQ(f.Log().back(), "Error: GetORVManager() !!!");
}

// A file server that answers "U000" with a size of 100 and the first ten
// bytes, then sends nothing more until the client goes away.
class StallingServer {
 public:
  // Port 0 lets the system pick a free port, which Port() reports.
  StallingServer() {
    listening_ = listener_.Listen("127.0.0.1", 0);
    // Serves one connection accepted within 10 s. It reads the request line byte by byte, sends a
    // header announcing 100 bytes followed by ten bytes, then reads until the client closes or 10
    // s of silence pass, so the client sees a stall rather than a close.
    thread_ = std::thread([this] {
      platform::Socket s = listener_.Accept(10000);
      if (!s.IsOpen()) return;
      std::string line;
      char c = 0;
      std::size_t got = 0;
      while (line.find('\n') == std::string::npos && s.Recv(&c, 1, 10000, &got) == platform::RecvStatus::kData)
        line += c;
      s.SendAll("AAAA 100\n0123456789");
      while (s.Recv(&c, 1, 10000, &got) == platform::RecvStatus::kData) {
      }
    });
  }
  // The join returns once the client goes away, or after the 10 s accept or receive bounds if it
  // never comes.
  ~StallingServer() { thread_.join(); }
  bool ok() const { return listening_; }
  std::string Port() const { return std::to_string(listener_.Port()); }

 private:
  // Declared before listener_, so it is constructed before it and destroyed after it.
  platform::NetInit net_;
  platform::Listener listener_;
  bool listening_ = false;
  std::thread thread_;
};

TEST(Upgrade, ASilentFileServerEndsTheDownloadAfterItsTimeOut) {
  constexpr int kTimeOutMs = 150;
  test::FullListener dropping;
  ASSERT_TRUE(dropping.ok());
  const std::string receive = "Error: downloadFile(), Can't receive from the connection";
  struct Case {
    const char* name;
    int peer;  // 0 drops the connect, 1 never answers the request, 2 stops mid-file
  } cases[] = {{"drops the connect", 0}, {"never answers", 1}, {"stops mid-file", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpgradeFixture f;
    // Case 1's fake server never answers file requests.
    f.central.SetMode("U000", central::Mode::kSilent);
    // Only case 2 starts a stalling server and its thread.
    std::optional<StallingServer> stalling;
    f.util->timing.connect_timeout_ms = kTimeOutMs;
    f.util->timing.recv_timeout_ms = kTimeOutMs;
    f.util->DLServer_ip = "127.0.0.1";
    if (c.peer == 0) f.util->DLServer_port = std::to_string(dropping.Port());
    if (c.peer == 1) f.util->DLServer_port = std::to_string(f.central.Port());
    if (c.peer == 2) {
      stalling.emplace();
      ASSERT_TRUE(stalling->ok());
      f.util->DLServer_port = stalling->Port();
    }
    TThreadUpgrade w = f.Worker();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.downloadFile("/orv/win64/a.exe", f.dir.File("a.exe.tmp")));
    // The bound is 150 + 4000 = 4150 ms, far below the 10 s the stalling server would wait.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              kTimeOutMs + 4000);
    EXPECT_FALSE(platform::FileExists(f.dir.File("a.exe.tmp")));
    std::vector<std::string> want;
    // The connect error names the address and port that were tried.
    if (c.peer == 0) want = {"Error: downloadFile(), Can't connect to 127.0.0.1:" + f.util->DLServer_port};
    if (c.peer == 1) want = {receive};
    if (c.peer == 2) want = {"  - start download : 100 bytes", receive};
    EXPECT_EQ(f.Log(), want);
  }
}

TEST(Upgrade, MoveAndNameFailures) {
  UpgradeFixture f;
  TThreadUpgrade w = f.Worker();
  // Moving a missing source fails and logs only "fail copy", without the move lines the run
  // writes.
  EXPECT_FALSE(w.moveFile(f.dir.File("none.tmp"), f.dir.File("none")));
  EXPECT_EQ(f.Log(), std::vector<std::string>{"  - fail copy !!!"});
  // A listed name that leaves the program folder is not fetched.
  f.List({{"../evil.exe", "9"}, {"ok.exe", "0"}});
  w.Execute();
  // The rejected name alone makes the run fail.
  EXPECT_FALSE(w.Succeeded());
  EXPECT_TRUE(test::ContainsInOrder(f.Log(), {"[1] ../evil.exe : invalid file name"}));
  EXPECT_TRUE(f.central.LinesWithCode("U000").empty());
}

}  // namespace
}  // namespace orv::service
