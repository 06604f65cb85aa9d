#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "append_lines.h"
#include "fakes/temp_dir.h"
#include "fakes/wait_for.h"
#include "platform/files.h"
#include "sibling_program.h"

namespace orv::platform {
namespace {

using test::AppendedLine;
using test::SiblingProgram;
using test::TempDir;

TEST(Process, RunAndWaitGivesTheExitCode) {
  for (int code : {0, 3, 200}) {
    int got = -1;
    ASSERT_TRUE(RunAndWait(QuoteArg(SiblingProgram("exit_with")) + " " + std::to_string(code), &got));
    EXPECT_EQ(got, code);
  }
  EXPECT_TRUE(RunAndWait(QuoteArg(SiblingProgram("exit_with")) + " 0"));  // the code is optional
}

TEST(Process, ThreadCountFollowsThreadsStartedAndJoined) {
  const int before = CurrentThreadCount();
  ASSERT_GT(before, 0);
  std::atomic<bool> go{false};
  std::thread t([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(CurrentThreadCount(), before + 1);
  go = true;
  t.join();
  // The system may list a joined thread for a moment longer.
  int after = -1;
  EXPECT_TRUE(test::WaitFor([&] { return (after = CurrentThreadCount()) == before; })) << after;
}

TEST(Process, MissingProgramsAreNotStarted) {
  TempDir dir;
  const std::string missing = QuoteArg(dir.File("no-such-program"));
  int got = 12345;
  EXPECT_FALSE(RunAndWait(missing + " 1", &got));
  EXPECT_FALSE(RunAndWait(""));
  EXPECT_FALSE(StartDetached(missing));
  EXPECT_FALSE(StartDetached(""));
}

// An argument quoted with QuoteArg reaches the program as exactly the text
// given: the helper writes it back into its line.
TEST(Process, QuotedArgumentsArriveUnchanged) {
  TempDir dir;
  const std::string texts[] = {
    "plain",
    "with blanks",
    "say \"hi\"",
    "tab\there",
    "C:\\Program Files\\ORV\\ORVAgent.exe",
    // Backslashes before a quotation mark and at the end of a quoted
    // argument, and an empty argument.
    "C:\\Program Files\\ORV\\",
    "a\\\"b c",
    "",
  };
  int n = 0;
  for (const std::string& text : texts) {
    const std::string path = dir.File("args" + std::to_string(n++) + ".txt");
    int code = -1;
    ASSERT_TRUE(RunAndWait(QuoteArg(SiblingProgram("append_lines")) + " " + QuoteArg(path) + " 1 " + QuoteArg(text),
                           &code));
    EXPECT_EQ(code, 0) << text;
    std::string content;
    EXPECT_TRUE(ReadFilePrefix(path, 4096, &content)) << text;
    EXPECT_EQ(content, AppendedLine(text, 0)) << text;
  }
  EXPECT_EQ(QuoteArg("plain"), "plain");
}

TEST(Process, StartDetachedRunsWithoutWaiting) {
  // With and without a console window (a console program started for an
  // interactive session's user may be kept from opening one).
  for (StartWindow window : {StartWindow::kDefault, StartWindow::kNoWindow}) {
    TempDir dir;
    const std::string path = dir.File("detached.txt");
    ASSERT_TRUE(
        StartDetached(QuoteArg(SiblingProgram("append_lines")) + " " + QuoteArg(path) + " 3 detached", window));
    // The program runs on its own; wait for its lines, bounded generously.
    const std::string expected =
        AppendedLine("detached", 0) + AppendedLine("detached", 1) + AppendedLine("detached", 2);
    std::string content;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      ReadFilePrefix(path, 4096, &content);
      if (content.size() >= expected.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(content, expected);
  }
}

}  // namespace
}  // namespace orv::platform
