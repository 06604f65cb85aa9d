/*
 * Runs the agent's three job kinds (control commands, downloads and uploads) against a Central
 * that is both manager and file server. Each test checks the job's return code, the D000
 * statements it reports, the files it leaves and its log. JobFixture gives each test a temporary
 * folder, a started Central, node 17's record pointing at it, and a context with 300 ms waits;
 * Statements waits for a number of D000 lines before reading them. FakeShell and FakeOutput
 * replace the host shell so command output can be scripted piece by piece, while some tests run a
 * sibling program through the real shell.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/control_command.h"
#include "agent/core/download_file.h"
#include "agent/core/job_report.h"
#include "agent/core/job_thread.h"
#include "agent/core/upload_file.h"
#include "central/central.h"
#include "common/line.h"
#include "fakes/code_pages.h"
#include "fakes/held_lookup.h"
#include "fakes/log_lines.h"
#include "fakes/temp_dir.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/process.h"
#include "../platform/sibling_program.h"

namespace orv {
namespace {

using central::Central;
using central::Mode;

// One manager that is also the file server, a record for node 17 and a
// context whose waits are shrunk to a few hundred milliseconds.
struct JobFixture {
  // The temporary folder is both the jobs' folder and their log folder, so Log reads back what
  // they logged.
  test::TempDir dir;
  Central central;
  // Shared with every job the fixture builds; the last test checks its use count is back to 1 once
  // started jobs end.
  std::shared_ptr<CAgentConf> conf = std::make_shared<CAgentConf>();
  AgentContext ctx;

  JobFixture() {
    EXPECT_TRUE(central.Start());
    ctx = AgentContext::ForFolder(dir.path());
    ctx.log_folder = dir.path();
    // Each receive waits 300 ms, so a silent or refusing server fails a job quickly.
    ctx.timing.recv_timeout_ms = 300;
    ctx.timing.upload_ack_ms = 300;
    ctx.timing.upload_done_ms = 300;
    conf->SetNodeId(17);
    conf->SetManager("127.0.0.1", central.Port());
  }

  // The "D000" lines as they arrived, once n of them are there.
  std::vector<std::string> Statements(std::size_t n) {
    // The n-th D000 line must arrive within 5 seconds; a statement can still be in flight after
    // the job has returned.
    EXPECT_TRUE(central.WaitForLine("D000", 5000, n));
    return central.LinesWithCode("D000");
  }
  std::vector<std::string> Log() const { return test::LogMessages(dir.path()); }
};

std::string Binary(std::size_t n) {
  std::string s(n, '\0');
  // Bytes depend on both i and i/256, so the 256-byte runs differ from each other and a shifted,
  // dropped or repeated block changes the content; byte 0 is NUL.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

// ---------------------------------------------------------------- command

class FakeOutput : public platform::CommandOutput {
 public:
  explicit FakeOutput(std::string text) : text_(std::move(text)) {}
  // Gives at most max bytes and never past the next newline, so "one\ntwo\r\n" comes as "one\n"
  // then "two\r\n"; returns false once nothing is left.
  bool ReadPiece(std::size_t max, std::string* piece) override {
    std::size_t n = std::min(max, text_.size() - pos_);
    std::size_t lf = text_.find('\n', pos_);
    if (lf != std::string::npos) n = std::min(n, lf - pos_ + 1);
    *piece = text_.substr(pos_, n);
    // pos_ only moves forward, so repeated calls walk the text once.
    pos_ += n;
    return n > 0;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

struct FakeShell : platform::CommandShell {
  bool pipe_fails = false;
  std::string output;
  int shell_result = 42;
  std::vector<std::string> piped, opened;
  // Records the command; a null pipe means a command that could not be started.
  std::unique_ptr<platform::CommandOutput> OpenPipe(const std::string& command) override {
    piped.push_back(command);
    if (pipe_fails) return nullptr;
    return std::make_unique<FakeOutput>(output);
  }
  // Records the target and returns the scripted result, which the job turns into its success or
  // fail code.
  int ShellOpen(const std::string& target) override {
    opened.push_back(target);
    return shell_result;
  }
};

// The doubled percent signs leave %d%h%m00 in the expected line, so the exe_date field is compared
// as that text.
std::string Insert(int id, const std::string& command_literal, const std::string& output_literal, int mode) {
  return Format(
      "D000 insert into orv_command_result (id,node_id,command_name,exe_date,result_txt,is_success) "
      "values(%d,17,'%s',%%d%%h%%m00,'%s',%d)\n",
      id, command_literal.c_str(), output_literal.c_str(), mode);
}
std::string CommandDone(int id) {
  return Format("D000 update orv_command_st set is_success = 1,fail_code = -1 where node_id = 17 and id = %d\n", id);
}
std::string CommandFailed(int id, int code) {
  return Format("D000 update orv_command_st set is_success = 2,fail_code = %d where node_id = 17 and id = %d\n", code,
                id);
}

TEST(ControlCommand, ShellAndPipeOutcomesGiveTheirStatements) {
  struct Case {
    const char* name;
    int mode;
    bool pipe_fails;
    int shell_result;
    std::vector<std::string> (*want)();
  };
  // Results 33 and 42 report success, while 32 and 2 become the fail code. A pipe that fails still
  // inserts an empty result before fail code 588. In the statement the command's '|' becomes a
  // space, output newlines and returns become \n and \r escapes, and the last insert field is the
  // mode.
  const Case cases[] = {
      {"shell not found", 0, false, 2, [] { return std::vector<std::string>{CommandFailed(3, 2)}; }},
      {"shell started", 0, false, 42, [] { return std::vector<std::string>{CommandDone(3)}; }},
      {"shell result 33", 0, false, 33, [] { return std::vector<std::string>{CommandDone(3)}; }},
      {"shell result 32", 0, false, 32, [] { return std::vector<std::string>{CommandFailed(3, 32)}; }},
      {"pipe fails", 4, true, 0,
       [] { return std::vector<std::string>{Insert(3, "a b", "", 4), CommandFailed(3, 588)}; }},
      {"pipe output", 1, false, 0,
       [] { return std::vector<std::string>{Insert(3, "a b", "one\\ntwo\\r\\n", 1), CommandDone(3)}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f;
    FakeShell shell;
    shell.pipe_fails = c.pipe_fails;
    shell.shell_result = c.shell_result;
    shell.output = "one\ntwo\r\n";
    CControlCommand job(f.conf, f.ctx, shell);
    job.Prepare(3, "a|b", c.mode);
    EXPECT_EQ(job.ThreadFunc(), 0);
    std::vector<std::string> want = c.want();
    EXPECT_EQ(f.Statements(want.size()), want);
    // Mode 0 hands the command unchanged to ShellOpen; modes 1 and 4 run it through a pipe; never
    // both.
    EXPECT_EQ(c.mode == 0 ? shell.opened : shell.piped, std::vector<std::string>{"a|b"});
    EXPECT_TRUE((c.mode == 0 ? shell.piped : shell.opened).empty());
  }
}

TEST(ControlCommand, OutputCannotEndTheLiteralAndArrivesWholeInTheTable) {
  JobFixture f;
  // With the table present Central applies the insert, showing that the quote and backslash
  // escapes in the literal come back as the original text in result_txt.
  f.central.PutTable("orv_command_result",
                     central::Table{{"id", "node_id", "command_name", "exe_date", "result_txt", "is_success"}, {}});
  std::string command = platform::QuoteArg(test::SiblingProgram("job_output")) + " mixed";
  CControlCommand job(f.conf, f.ctx);
  job.Prepare(5, command, 1);
  EXPECT_EQ(job.ThreadFunc(), 0);
  EXPECT_EQ(f.Statements(2),
            (std::vector<std::string>{Insert(5, CommandLiteral(command), "it\\'s C:\\\\temp x\\nsecond\\n", 1),
                                      CommandDone(5)}));
  EXPECT_TRUE(f.central.StatementErrors().empty());
  auto table = f.central.GetTable("orv_command_result");
  ASSERT_TRUE(table && table->rows.size() == 1);
  ASSERT_EQ(table->rows[0].size(), 6u);
  EXPECT_EQ(table->rows[0][2], command);
  EXPECT_EQ(table->rows[0][4], "it's C:\\temp x\nsecond\n");
}

TEST(ControlCommand, KeepsWholePiecesUpToTheBoundAndDrainsTheRest) {
  JobFixture f;
  std::string marker = f.dir.File("done");
  std::string command =
      platform::QuoteArg(test::SiblingProgram("job_output")) + " long " + platform::QuoteArg(marker);
  CControlCommand job(f.conf, f.ctx);
  job.Prepare(6, command, 2);
  // The piece that would cross the bound and every later one are read but dropped; the marker
  // existing shows the output was read to its end.
  EXPECT_EQ(job.ThreadFunc(), 0);
  // 301 bytes of the first line (three pieces), then 13 lines of 100 bytes:
  // 1601 bytes; the 14th line would pass 1647.
  std::string kept = std::string(300, 'x') + "\\n";
  // Each of the 13 lines is 99 copies of one letter, from 'a' on, and a newline shown as the \n
  // escape.
  for (int i = 0; i < 13; ++i) kept += std::string(99, static_cast<char>('a' + i)) + "\\n";
  EXPECT_EQ(f.Statements(2), (std::vector<std::string>{Insert(6, CommandLiteral(command), kept, 2), CommandDone(6)}));
  EXPECT_TRUE(platform::FileExists(marker)) << "the command was not read to its end";

  // Exactly 1647 bytes are kept; one more byte is not.
  FakeShell shell;
  std::string fits;
  // Twelve 127-byte lines and one of 123 bytes make exactly 1647; the 2-byte "z\n" piece would
  // pass the bound and is left out.
  for (int i = 0; i < 12; ++i) fits += std::string(126, 'p') + "\n";
  fits += std::string(122, 'q') + "\n";
  ASSERT_EQ(fits.size(), kCommandOutputMax);
  shell.output = fits + "z\n";
  CControlCommand bound(f.conf, f.ctx, shell);
  bound.Prepare(16, "b", 1);
  EXPECT_EQ(bound.ThreadFunc(), 0);
  // Four lines: the first job's insert and done, then this job's, so lines[2] is the second
  // insert.
  const std::vector<std::string> lines = f.Statements(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], Insert(16, "b", CommandLiteral(fits), 1));
}

TEST(ControlCommand, OutputCutAtAPieceKeepsWholeCharacters) {
  JobFixture f;
  f.ctx.lead_bytes = test::Cp949LeadBytes();
  // 1519 bytes of whole lines, then a line of 64 code page 949 syllables:
  // its first piece (127 bytes) still fits the bound and ends with a lead
  // byte whose second byte comes with the piece that is left out.
  std::string head;
  // 11 × 127 + 122 = 1519, and 1519 + 127 = 1646 stays under 1647; the 63 whole characters, 126
  // bytes, are kept and the lone lead byte after them is not.
  for (int i = 0; i < 11; ++i) head += std::string(126, 'p') + "\n";
  head += std::string(121, 'q') + "\n";
  std::string syllables;
  // 64 two-byte characters, 128 bytes, with a newline only after the last.
  for (int i = 0; i < 64; ++i) syllables += "\xb0\xa1";
  FakeShell shell;
  shell.output = head + syllables + "\n";
  CControlCommand job(f.conf, f.ctx, shell);
  job.Prepare(16, "b", 1);
  EXPECT_EQ(job.ThreadFunc(), 0);
  const std::vector<std::string> lines = f.Statements(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Insert(16, "b", CommandLiteral(head + syllables.substr(0, 126)), 1));
}

TEST(ControlCommand, OutputShortenedToFitTheLineKeepsWholeCharacters) {
  // A long command with long code page 949 output: the output is the longer
  // text and is shortened until the statement fits one line. After one
  // ASCII byte or none, one of the two cuts falls after a lead byte.
  const std::string command = "run " + std::string(600, 'c');
  // The head "a" shifts every pair by one byte, so both odd and even cut positions are tried.
  for (const std::string head : {"", "a"}) {
    SCOPED_TRACE("head '" + head + "'");
    JobFixture f;
    f.ctx.lead_bytes = test::Cp949LeadBytes();
    std::string output = head;
    while (output.size() < 1600) output += "\xb0\xa1";
    FakeShell shell;
    shell.output = output;
    CControlCommand job(f.conf, f.ctx, shell);
    job.Prepare(16, command, 1);
    EXPECT_EQ(job.ThreadFunc(), 0);
    const std::vector<std::string> lines = f.Statements(2);
    ASSERT_EQ(lines.size(), 2u);
    const std::string& line = lines[0];
    // A \x01 placeholder splits the expected statement into the parts before and after the output,
    // so the kept output can be cut out of the real line.
    const std::string frame = Insert(16, command, "\x01", 1);
    const std::string before = frame.substr(0, frame.find('\x01')), after = frame.substr(frame.find('\x01') + 1);
    // A cut may drop one dangling lead byte, so the line is kMaxLine long or one byte shorter.
    ASSERT_GE(line.size(), kMaxLine - 1);
    ASSERT_LE(line.size(), kMaxLine);
    ASSERT_EQ(line.substr(0, before.size()), before);
    ASSERT_EQ(line.substr(line.size() - after.size()), after);
    const std::string kept = line.substr(before.size(), line.size() - before.size() - after.size());
    EXPECT_EQ(kept, output.substr(0, kept.size()));
    EXPECT_TRUE(test::WholeCharacters(kept, f.ctx.lead_bytes));
  }
}

TEST(ControlCommand, LongTextAndOutputAreShortenedToOneLine) {
  JobFixture f;
  f.central.PutTable("orv_command_result",
                     central::Table{{"id", "node_id", "command_name", "exe_date", "result_txt", "is_success"}, {}});
  FakeShell shell;
  shell.output = std::string(1647, '\n');  // doubles when escaped
  std::string command = "run " + std::string(1500, '\'');
  CControlCommand job(f.conf, f.ctx, shell);
  job.Prepare(7, command, 1);
  // Each newline and each quote escapes to two characters, so both texts need shortening; the line
  // still ends with the closed literal and the mode, and Central accepts it.
  EXPECT_EQ(job.ThreadFunc(), 0);
  std::vector<std::string> lines = f.Statements(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxLine);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 5), "',1)\n");
  EXPECT_EQ(lines[1], CommandDone(7));
  EXPECT_TRUE(f.central.StatementErrors().empty());
  auto table = f.central.GetTable("orv_command_result");
  ASSERT_TRUE(table && table->rows.size() == 1);
  ASSERT_EQ(table->rows[0].size(), 6u);
  EXPECT_EQ(table->rows[0][2].substr(0, 5), "run '");
  // The stored result holds only newlines, so no cut left half an escape behind.
  EXPECT_EQ(table->rows[0][4].find_first_not_of('\n'), std::string::npos);
}

TEST(ControlCommand, LogsItsStepsInDebugModeOnly) {
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    JobFixture f;
    f.conf->SetDebugMode(debug);
    FakeShell shell;
    shell.output = "ok\n";
    CControlCommand job(f.conf, f.ctx, shell);
    job.Prepare(8, "echo ok", 1);
    EXPECT_EQ(job.ThreadFunc(), 0);
    f.Statements(2);
    // The command line is logged in either mode; debug mode adds the command, each statement sent
    // without its newline, and an end line.
    std::vector<std::string> want = {"command is echo ok"};
    if (debug) {
      want.push_back("CControlCommand::ThreadFunc(), cmd = 'echo ok'");
      std::string insert = Insert(8, "echo ok", "ok\\n", 1), done = CommandDone(8);
      want.push_back("CControlCommand::ThreadFunc(), send = '" + insert.substr(0, insert.size() - 1) + "'");
      want.push_back("CControlCommand::ThreadFunc(), send = '" + done.substr(0, done.size() - 1) + "'");
      want.push_back("CControlCommand::ThreadFunc(), end");
    }
    EXPECT_EQ(f.Log(), want);
  }
}

TEST(ControlCommand, UnreachableManagerReportsAndLogsNothing) {
  JobFixture f;
  f.conf->SetDebugMode(0);
  f.conf->SetManager("127.0.0.1", Central::UnusedPort());
  FakeShell shell;
  CControlCommand job(f.conf, f.ctx, shell);
  job.Prepare(9, "x", 1);
  // The command still ran through the pipe before the report failed; the failed report returns 1
  // and logs nothing more.
  EXPECT_EQ(job.ThreadFunc(), 1);
  EXPECT_EQ(f.Log(), std::vector<std::string>{"command is x"});
  EXPECT_EQ(shell.piped.size(), 1u);
}

TEST(ControlCommand, HostShellStartsAProgramAndReportsAMissingOne) {
  JobFixture f;
  CControlCommand started(f.conf, f.ctx);
  // A real sibling program starts; a missing one reports fail code 2 from the host shell.
  started.Prepare(10, test::SiblingProgram("exit_with"), 0);
  EXPECT_EQ(started.ThreadFunc(), 0);
  CControlCommand missing(f.conf, f.ctx);
  missing.Prepare(11, f.dir.File("no-such-program"), 0);
  EXPECT_EQ(missing.ThreadFunc(), 0);
  // Each job reports on a connection of its own: the two may arrive in
  // either order.
  std::vector<std::string> got = f.Statements(2);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {CommandDone(10), CommandFailed(11, 2)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------- download

std::string FileStatement(int id, int code) {
  // -1 is success; any other code is reported as is_success 2 with that code.
  if (code == -1)
    return Format("D000 update orv_file_st set is_success = 1,fail_code = -1 where node_id = 17 and id = %d\n", id);
  return Format("D000 update orv_file_st set is_success = 2,fail_code = %d where node_id = 17 and id = %d\n", code, id);
}

// Names in the folder, for catching left-over part files.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DownloadFile, WritesTheTargetOnlyWhenEveryByteArrived) {
  const std::string data = Binary(2500);
  struct Case {
    const char* name;
    std::function<void(Central&)> serve;
    bool unreachable;
    int code;
    std::optional<std::string> result;  // target content afterwards; nullopt: absent
  };
  // The announced size decides how much is written: a shorter one gives the first 1000 bytes, and
  // 0 or none gives an empty file. A bad header, silence, an early close or a lower-case code
  // gives 12655, and an unreachable server gives 14667; in each of these the target is left absent
  // or unchanged.
  const Case cases[] = {
      {"whole file", [&](Central& c) { c.PutFile("f", data); }, false, -1, data},
      {"announced shorter", [&](Central& c) { c.PutFile("f", data, 1000); }, false, -1, data.substr(0, 1000)},
      {"size 0", [&](Central& c) { c.PutFile("f", data, 0); }, false, -1, ""},
      {"no size", [](Central& c) { c.SetReply("U000", {"AAAA\n"}); }, false, -1, ""},
      {"no such file", [](Central&) {}, false, 12655, std::nullopt},
      {"announced longer, server closes", [&](Central& c) { c.PutFile("f", data.substr(0, 10), 100); }, false, 12655,
       std::nullopt},
      {"negative size", [](Central& c) { c.SetReply("U000", {"AAAA -5\n"}); }, false, 12655, std::nullopt},
      {"size no number", [](Central& c) { c.SetReply("U000", {"AAAA big\n"}); }, false, 12655, std::nullopt},
      {"absurd size", [](Central& c) { c.SetReply("U000", {"AAAA 99999999999999999999\n"}); }, false, 12655,
       std::nullopt},
      {"silent server", [](Central& c) { c.SetMode("U000", Mode::kSilent); }, false, 12655, std::nullopt},
      {"closes mid-line", [&](Central& c) {
         c.PutFile("f", data);
         c.SetMode("U000", Mode::kCloseMidLine);
       },
       false, 12655, std::nullopt},
      {"lower-case code", [&](Central& c) {
         c.PutFile("f", data);
         c.SetMode("U000", Mode::kLowerCase);
       },
       false, 12655, std::nullopt},
      {"server unreachable", [](Central&) {}, true, 14667, std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool good_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (good_file ? ", over a good file" : ""));
      JobFixture f;
      c.serve(f.central);
      std::string target = f.dir.File("target.bin");
      if (good_file) f.dir.Write("target.bin", "good");
      CDownloadFile job(f.conf, f.ctx);
      job.Prepare("127.0.0.1", c.unreachable ? Central::UnusedPort() : f.central.Port(), 21, "f", target);
      EXPECT_EQ(job.ThreadFunc(), c.code);
      EXPECT_EQ(f.Statements(1), std::vector<std::string>{FileStatement(21, c.code)});
      std::optional<std::string> want = c.result;
      // A failed download leaves a target that existed before as it was.
      if (!want && good_file) want = "good";
      if (want) {
        EXPECT_EQ(f.dir.Read("target.bin"), *want);
      } else {
        EXPECT_FALSE(platform::FileExists(target));
      }
      std::vector<std::string> names = Names(f.dir.path());
      // No part file with "orvpart" in its name is left, after success or failure.
      EXPECT_EQ(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.find("orvpart") != std::string::npos; }),
                0);
      if (!c.unreachable) {
        // The request is the code and the remote name, sent once.
        EXPECT_EQ(f.central.LinesWithCode("U000"), std::vector<std::string>{"U000 f\n"});
      }
      // Downloads log nothing; the statement is their only report.
      EXPECT_TRUE(f.Log().empty());
    }
  }
}

TEST(DownloadFile, RefusesLocalPathsItMustNotWrite) {
  JobFixture f;
  f.central.PutFile("f", "data");
  f.dir.Write("sub/keep.txt", "keep");
  // Each of these paths gives 13655 before any byte is written.
  const std::string bad[] = {
      "",
      f.dir.File("cr.txt\r"),                         // a request line ended by "\r\n"
      f.dir.File("sub"),                              // a folder
      f.dir.File("missing/x.txt"),                    // a folder that does not exist
      f.dir.File("sub/../escape.txt"),                // climbs out
      f.dir.File("sub\\..\\escape.txt"),
  };
  int id = 30;
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    CDownloadFile job(f.conf, f.ctx);
    job.Prepare("127.0.0.1", f.central.Port(), id, "f", path);
    EXPECT_EQ(job.ThreadFunc(), 13655);
    // Ids start at 30, so id - 29 is how many statements have arrived so far.
    const std::vector<std::string> lines = f.Statements(static_cast<std::size_t>(id - 29));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(id - 29));
    EXPECT_EQ(lines.back(), FileStatement(id, 13655));
    ++id;
  }
  // None of the refused paths created a file or a folder.
  EXPECT_EQ(Names(f.dir.path()), std::vector<std::string>{"sub"});
  EXPECT_EQ(Names(f.dir.File("sub")), std::vector<std::string>{"keep.txt"});
  // A name with ".." inside a part is an ordinary name.
  CDownloadFile ok(f.conf, f.ctx);
  // ".." inside a name is not a parent step, so this target is written.
  ok.Prepare("127.0.0.1", f.central.Port(), 40, "f", f.dir.File("a..b"));
  EXPECT_EQ(ok.ThreadFunc(), -1);
  EXPECT_EQ(f.dir.Read("a..b"), "data");
}

// ---------------------------------------------------------------- upload

std::string UploadStatement(int id, int code) {
  if (code == -1)
    return Format("D000 update orv_file_ch_st set is_success = 1,fail_code = -1 where node_id = 17 and id = %d\n", id);
  return Format("D000 update orv_file_ch_st set is_success = 2,fail_code = %d where node_id = 17 and id = %d\n", code,
                id);
}

TEST(UploadFile, SendsZeroFilledBlocksAndLogsEachOne) {
  JobFixture f;
  const std::string data = Binary(2500);
  std::string path = f.dir.Write("up.bin", data);
  CUploadFile job(f.conf, f.ctx);
  job.Prepare("127.0.0.1", f.central.Port(), 9, path, "r.bin");
  EXPECT_EQ(job.ThreadFunc(), -1);
  EXPECT_EQ(f.Statements(1), std::vector<std::string>{UploadStatement(9, -1)});
  EXPECT_EQ(f.central.LinesWithCode("U001"), std::vector<std::string>{"U001 r.bin|2500\n"});
  EXPECT_EQ(f.central.Upload("r.bin"), data);
  std::string raw;
  for (const auto& c : f.central.Connections()) raw += c.raw_received;
  // The 2500 bytes go in blocks of 1024: 1024, 1024 and 452, the last filled with zeros to 1024.
  // So 3072 bytes arrive, 572 of them padding, while the stored upload keeps only the 2500
  // announced in the header.
  EXPECT_EQ(raw, data + std::string(572, '\0'));
  // Each block logs a start marker and its length; the 'l' after the number is part of the
  // expected text.
  EXPECT_EQ(f.Log(), (std::vector<std::string>{"Upload Manager Socket open success at Upload ", "Path is " + path,
                                                "file_size is 2500", "--- 1 ---", "------------- S -----------",
                                                "len is 1024l", "------------- S -----------", "len is 1024l",
                                                "------------- S -----------", "len is 452l",
                                                "------------- F -----------", "Upload is success"}));
}

TEST(UploadFile, EmptyFileSendsNoBlock) {
  JobFixture f;
  std::string path = f.dir.Write("empty.bin", "");
  CUploadFile job(f.conf, f.ctx);
  job.Prepare("127.0.0.1", f.central.Port(), 12, path, "e");
  // A zero-byte file sends its header and no block, and still reports success.
  EXPECT_EQ(job.ThreadFunc(), -1);
  EXPECT_EQ(f.Statements(1), std::vector<std::string>{UploadStatement(12, -1)});
  EXPECT_EQ(f.central.Upload("e"), "");
  EXPECT_EQ(test::CountOf(f.Log(), "------------- S -----------"), 0);
}

TEST(UploadFile, FailuresReportTheirCodeAndLogIt) {
  // The three lines logged once the upload connection has opened; the path line gets the file's
  // path.
  const std::vector<std::string> head = {"Upload Manager Socket open success at Upload ", "Path is ", "file_size is 10"};
  struct Case {
    const char* name;
    std::function<void(Central&)> serve;
    bool unreachable, missing_file;
    int code;
    bool blocks_sent;
  };
  // A server that answers badly or not at all gives code 0, not -1; a missing local file gives
  // 13655 after "File open Fail"; an unreachable server gives 14667 and no connection lines in the
  // log.
  const Case cases[] = {
      {"header never answered", [](Central& c) { c.SetMode("U001", Mode::kSilent); }, false, false, 0, false},
      {"header refused", [](Central& c) { c.SetReply("U001", {"FFFF busy\n"}); }, false, false, 0, false},
      {"closed at the header", [](Central& c) { c.SetMode("U001", Mode::kRefuse); }, false, false, 0, false},
      {"blocks never answered", [](Central& c) { c.SetReply("U001", {"AAAA\n"}); }, false, false, 0, true},
      {"blocks refused", [](Central& c) { c.SetReply("U001", {"AAAA\n", "FFFF bad\n"}); }, false, false, 0, true},
      {"missing file", [](Central&) {}, false, true, 13655, false},
      {"server unreachable", [](Central&) {}, true, false, 14667, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobFixture f;
    c.serve(f.central);
    // The missing-file case names a path that is never written.
    std::string path = c.missing_file ? f.dir.File("nothing") : f.dir.Write("ten", "0123456789");
    CUploadFile job(f.conf, f.ctx);
    job.Prepare("127.0.0.1", c.unreachable ? Central::UnusedPort() : f.central.Port(), 13, path, "r");
    EXPECT_EQ(job.ThreadFunc(), c.code);
    EXPECT_EQ(f.Statements(1), std::vector<std::string>{UploadStatement(13, c.code)});
    std::vector<std::string> want;
    if (!c.unreachable) {
      want = {head[0], "Path is " + path};
      if (c.missing_file) {
        want.push_back("File open Fail");
      } else {
        want.push_back(head[2]);
      }
    }
    // When the header was accepted, the 10 bytes went out as one block before the final answer
    // failed.
    if (c.blocks_sent) {
      want.insert(want.end(), {"--- 1 ---", "------------- S -----------", "len is 10l", "------------- F -----------"});
    }
    // Every failure ends with the same two lines, whatever came before them.
    want.insert(want.end(), {"Upload is fail", Format("Error code is %d", c.code)});
    EXPECT_EQ(f.Log(), want);
  }
}

TEST(UploadFile, ReadOnlyFileIsSentAndAFileHeldOpenElsewhereIsNot) {
  JobFixture f;
  std::string path = f.dir.Write("ro.txt", "read only");
  std::filesystem::permissions(path, std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
  CUploadFile job(f.conf, f.ctx);
  job.Prepare("127.0.0.1", f.central.Port(), 14, path, "ro");
  // The job needs no write permission: a read-only file is still sent.
  EXPECT_EQ(job.ThreadFunc(), -1);
  EXPECT_EQ(f.central.Upload("ro"), "read only");
  // Full owner permissions are restored before the Windows part reopens the file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
#ifdef _WIN32
  // Each statement travels on a connection of its own: the first must be in
  // before the second job starts, or the two may arrive in either order.
  f.Statements(1);
  // On Windows the job has the file to itself: one that another program
  // holds open is not sent.
  std::unique_ptr<platform::JobFile> held = platform::JobFile::OpenForReading(path);
  ASSERT_TRUE(held);
  CUploadFile blocked(f.conf, f.ctx);
  blocked.Prepare("127.0.0.1", f.central.Port(), 15, path, "held");
  // A file that another handle holds open is refused with 13655.
  EXPECT_EQ(blocked.ThreadFunc(), 13655);
  const std::vector<std::string> lines = f.Statements(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], UploadStatement(15, 13655));
#endif
}

// ---------------------------------------------------------------- host names

// A manager (as the load balancer may name it) and a file server named by a
// host name are looked up within the lookup's bound: while the name service
// holds the lookup, each connection fails as a refused one does, in time;
// once it answers, all are reached, for a download and for an upload.
TEST(HostNames, AManagerAndAFileServerThatAnswerLateAreReachedOnceTheyAnswer) {
  JobFixture f;
  test::HeldLookup held("127.0.0.1");
  f.ctx.resolve_host = held.Resolver();
  f.ctx.timing.lookup_timeout_ms = 50;
  f.conf->SetManager("mgr.late.test", f.central.Port());
  f.central.PutFile("f", "file data");
  const std::string target = f.dir.File("target.bin");
  // SendStatement returns whether the line reached the manager.
  auto report = [&] { return SendStatement(*f.conf, f.ctx, "D000 reached\n"); };
  // Each call builds a new download job with its own id.
  auto download = [&](int id) {
    CDownloadFile job(f.conf, f.ctx);
    job.Prepare("files.late.test", f.central.Port(), id, "f", target);
    return job.ThreadFunc();
  };

  EXPECT_FALSE(report());
  EXPECT_EQ(download(21), kServerUnreachable);
  // The lookup was still held when the connections gave up, so neither of them waited for it.
  EXPECT_FALSE(held.Answered()) << "a connection waited for the whole lookup";
  // Each name is looked up on its own.
  EXPECT_TRUE(test::WaitFor([&] { return held.Calls() == 2; }));
  EXPECT_TRUE(f.central.LinesWithCode("D000").empty());
  EXPECT_TRUE(f.central.LinesWithCode("U000").empty());
  EXPECT_FALSE(platform::FileExists(target));

  held.Release();
  // A bound of 10 seconds lets the released lookups finish.
  f.ctx.timing.lookup_timeout_ms = 10000;
  EXPECT_TRUE(report());
  EXPECT_EQ(download(22), kJobSuccess);
  EXPECT_EQ(f.dir.Read("target.bin"), "file data");
  // Only the two reports that reached the manager arrived; the failed ones sent nothing.
  EXPECT_EQ(f.Statements(2), (std::vector<std::string>{"D000 reached\n", FileStatement(22, -1)}));
  CUploadFile upload(f.conf, f.ctx);
  upload.Prepare("files.late.test", f.central.Port(), 23, f.dir.Write("up.txt", "sent up"), "up");
  EXPECT_EQ(upload.ThreadFunc(), kJobSuccess);
  EXPECT_EQ(f.central.Upload("up"), "sent up");
  // Three statements: the first report, the download's and the upload's.
  const std::vector<std::string> lines = f.Statements(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], UploadStatement(23, -1));
}

// ---------------------------------------------------------------- threads

TEST(Jobs, StartedJobsRunAtOnceAndReleaseThemselves) {
  JobFixture f;
  f.central.PutFile("one", "first file");
  f.central.PutFile("two", "second file");
  std::string up = f.dir.Write("up.txt", "upload me");
  FakeShell shell;
  // Start takes ownership of the job, runs it on its own thread and returns 0 at once.
  EXPECT_EQ(CDownloadFile::Start(std::make_unique<CDownloadFile>(f.conf, f.ctx), "127.0.0.1", f.central.Port(), 51,
                                 "one", f.dir.File("one.txt")),
            0);
  EXPECT_EQ(CDownloadFile::Start(std::make_unique<CDownloadFile>(f.conf, f.ctx), "127.0.0.1", f.central.Port(), 52,
                                 "two", f.dir.File("two.txt")),
            0);
  EXPECT_EQ(CUploadFile::Start(std::make_unique<CUploadFile>(f.conf, f.ctx), "127.0.0.1", f.central.Port(), 53, up,
                               "up"),
            0);
  EXPECT_EQ(CControlCommand::Start(std::make_unique<CControlCommand>(f.conf, f.ctx, shell), 54, "start me", 0), 0);
  // WaitForJobs waits up to 10 seconds for every started job to end.
  ASSERT_TRUE(WaitForJobs(10000));
  EXPECT_EQ(RunningJobs(), 0);
  std::vector<std::string> lines = f.Statements(4);
  // Jobs run on separate threads and connections, so the statements are sorted before comparing.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> want = {FileStatement(51, -1), FileStatement(52, -1), UploadStatement(53, -1),
                                   CommandDone(54)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
  EXPECT_EQ(f.dir.Read("one.txt"), "first file");
  EXPECT_EQ(f.dir.Read("two.txt"), "second file");
  EXPECT_EQ(f.central.Upload("up"), "upload me");
  // Every job has let go of its copy of the record.
  EXPECT_EQ(f.conf.use_count(), 1);
  EXPECT_EQ(test::CountOf(f.Log(), "command is start me"), 1);
}

}  // namespace
}  // namespace orv
