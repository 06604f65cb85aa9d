#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

#include "append_lines.h"
#include "platform/file_read.h"
#include "platform/file_status.h"
#include "fakes/temp_dir.h"
#include "platform/process.h"
#include "sibling_program.h"

namespace orv::platform {
namespace {

using test::AppendedLine;
using test::SiblingProgram;
using test::TempDir;

std::vector<std::string> SortedLines(const std::string& content) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size() - 1;
    lines.push_back(content.substr(start, end - start + 1));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void ExpectWholeLines(const std::string& content, const std::vector<std::string>& writers, int per_writer) {
  std::vector<std::string> expected;
  for (const std::string& w : writers)
    for (int i = 0; i < per_writer; ++i) expected.push_back(AppendedLine(w, i));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got = SortedLines(content);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
}

TEST(Files, AppendsFromManyThreadsStayWholeLines) {
  TempDir dir;
  const std::string path = dir.File("Kestrova_0101.log");
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::string> writers;
  for (int t = 0; t < kThreads; ++t) writers.push_back("thread" + std::to_string(t));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        if (!AppendToFile(path, AppendedLine(writers[t], i))) ++failures[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << writers[t];
  std::string content;
  ASSERT_TRUE(ReadFilePrefix(path, 64u << 20, &content));
  ExpectWholeLines(content, writers, kLines);
}

TEST(Files, AppendsFromTwoProcessesAndThisOneStayWholeLines) {
  TempDir dir;
  const std::string path = dir.File("shared.log");
  constexpr int kLines = 1500;
  const std::vector<std::string> writers = {"first", "second", "self"};
  int codes[2] = {-1, -1};
  bool started[2] = {false, false};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      std::string line = QuoteArg(SiblingProgram("append_lines")) + " " + QuoteArg(path) + " " +
                         std::to_string(kLines) + " " + writers[p];
      started[p] = RunAndWait(line, &codes[p]);
    });
  }
  int failures = 0;
  for (int i = 0; i < kLines; ++i)
    if (!AppendToFile(path, AppendedLine("self", i))) ++failures;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (int p = 0; p < 2; ++p) {
    ASSERT_TRUE(started[p]) << SiblingProgram("append_lines");
    EXPECT_EQ(codes[p], 0);
  }
  std::string content;
  ASSERT_TRUE(ReadFilePrefix(path, 64u << 20, &content));
  ExpectWholeLines(content, writers, kLines);
}

TEST(Files, VersionNumbersOfTheAgentProgramAndOfAFileWithout) {
  unsigned major = 7, minor = 7;
  EXPECT_TRUE(GetFileVersionNumbers(SiblingProgram("ORVAgent"), &major, &minor)) << SiblingProgram("ORVAgent");
  EXPECT_EQ(major, static_cast<unsigned>(ORV_VERSION_MAJOR));
  EXPECT_EQ(minor, static_cast<unsigned>(ORV_VERSION_MINOR));

  TempDir dir;
  const std::string files[] = {dir.Write("confData.txt", "17|cust|127.0.0.1|9000\n"), dir.File("missing.exe")};
  for (const std::string& f : files) {
    major = 7;
    minor = 7;
    EXPECT_FALSE(GetFileVersionNumbers(f, &major, &minor)) << f;
    EXPECT_EQ(major, 0u) << f;
    EXPECT_EQ(minor, 0u) << f;
  }
}

TEST(Files, ReadPrefixExistsRemoveAndFolders) {
  TempDir dir;
  const std::string path = dir.Write("data.txt", "0123456789abcdef");
  std::string out = "stale";
  ASSERT_TRUE(ReadFilePrefix(path, 10, &out));
  EXPECT_EQ(out, "0123456789");
  ASSERT_TRUE(ReadFilePrefix(path, 1000, &out));
  EXPECT_EQ(out, "0123456789abcdef");
  EXPECT_FALSE(ReadFilePrefix(dir.File("missing"), 10, &out));
  EXPECT_EQ(out, "");

  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(RemoveFile(path));

  // Appending creates the file; bytes are written as given, no line-end
  // translation.
  ASSERT_TRUE(AppendToFile(path, "a\r\n"));
  ASSERT_TRUE(AppendToFile(path, "b\n"));
  EXPECT_EQ(dir.Read("data.txt"), "a\r\nb\n");

  const std::string conf = JoinPath(dir.path(), "conf");
  EXPECT_TRUE(MakeDirectory(conf));
  EXPECT_TRUE(MakeDirectory(conf));  // already there
  EXPECT_TRUE(FileExists(conf));
  EXPECT_TRUE(AppendToFile(JoinPath(conf, "x.log"), "x\n"));
  EXPECT_FALSE(MakeDirectory(JoinPath(dir.File("no-such-parent"), "conf")));
  EXPECT_FALSE(AppendToFile(JoinPath(dir.File("no-such-parent"), "x.log"), "x\n"));
}

TEST(Files, ProgramPathIsThisTestProgram) {
  const std::string self = ProgramPath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(FileExists(self)) << self;
  EXPECT_NE(self.find("test_platform"), std::string::npos) << self;
  EXPECT_EQ(ProgramFolder(), FolderOf(self));
  EXPECT_EQ(JoinPath(ProgramFolder(), self.substr(ProgramFolder().size() + 1)), self);
}

TEST(Files, JoinPathAndFolderOf) {
  const std::string s(1, PathSeparator());
  struct Join {
    std::string folder, name, path;
  } joins[] = {
      {"", "a.log", "a.log"},
      {"conf", "a.log", "conf" + s + "a.log"},
      {"conf" + s, "a.log", "conf" + s + "a.log"},
      {"conf/", "a.log", "conf/a.log"},
      {s + "opt" + s + "orv", "conf", s + "opt" + s + "orv" + s + "conf"},
  };
  for (const Join& j : joins) EXPECT_EQ(JoinPath(j.folder, j.name), j.path) << j.folder << " + " << j.name;

  struct Folder {
    std::string path, folder;
  } folders[] = {
      {"a" + s + "b" + s + "ORVAgent", "a" + s + "b"},
      {"ORVAgent", "."},
      {s + "ORVAgent", s},
      {"a" + s + "b" + s, "a" + s + "b"},
      {"a/b/ORVAgent", "a/b"},
#ifdef _WIN32
      {"C:\\orv\\bin/ORVAgent.exe", "C:\\orv\\bin"},
      {"C:/orv\\ORVAgent.exe", "C:/orv"},
#endif
  };
  for (const Folder& f : folders) EXPECT_EQ(FolderOf(f.path), f.folder) << f.path;
}

}  // namespace
}  // namespace orv::platform

namespace orv::platform {
namespace {

TEST(Files, CopyFileReplaceSwapsWholeFilesOnly) {
  test::TempDir dir;
  const std::string from = dir.Write("new.bin", std::string(200000, 'n'));
  const std::string to = dir.Write("target.bin", "old");
  ASSERT_TRUE(CopyFileReplace(from, to));
  std::string got;
  ASSERT_TRUE(ReadFilePrefix(to, 1 << 20, &got));
  EXPECT_EQ(got, std::string(200000, 'n'));
  EXPECT_FALSE(FileExists(to + ".copying"));
  // A missing source leaves the target as it was.
  EXPECT_FALSE(CopyFileReplace(dir.File("missing.bin"), to));
  ASSERT_TRUE(ReadFilePrefix(to, 1 << 20, &got));
  EXPECT_EQ(got.size(), 200000u);
}

// A status that cannot be read says the file is not there only when the
// system says so (no such file or folder, or a folder of the path is a
// file); a name the system refuses at once (a component longer than any
// file system allows) is an answer that says nothing about the file.
TEST(Files, StatusSaysNotFoundOnlyForAMissingFileOrFolder) {
  TempDir dir;
  const std::string file = dir.Write("there.log", "12345");
  struct Case {
    const char* what;
    std::string path;
    FileLookup want;
  } cases[] = {
      {"a file", file, FileLookup::kFound},
      {"a missing file", dir.File("missing.log"), FileLookup::kNotFound},
      {"a file in a missing folder", JoinPath(dir.File("missing"), "x.log"), FileLookup::kNotFound},
      // A log file's folder that has become a regular file.
      {"a file under a file", JoinPath(file, "x.log"), FileLookup::kNotFound},
      {"a name too long for any file system", dir.File(std::string(300, 'n')), FileLookup::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileStatus status;
    EXPECT_EQ(HostFileStatus().Lookup(c.path, &status), c.want);
    EXPECT_EQ(HostFileStatus().Status(c.path, &status), c.want == FileLookup::kFound);
    if (c.want == FileLookup::kFound) {
      EXPECT_EQ(status.size, 5u);
    }
  }
}

const char* Name(FileLookup answer) {
  switch (answer) {
    case FileLookup::kFound:
      return "found";
    case FileLookup::kNotFound:
      return "not found";
    case FileLookup::kRefused:
      return "refused";
    case FileLookup::kNoAnswer:
      return "no answer";
  }
  return "?";
}

// Only a network's failure to answer stops a caller asking under the same
// share; a refusal that comes at once (no right, in use, locked) is an
// answer: the file may be there and can be tried again. Every code that
// means "not there" or a path that did not answer is listed here by the
// system's own name, not read from the code under test; every other code,
// up to well past the highest the system uses for files and networks, is a
// refusal.
TEST(Files, ErrorsOfOpensAndStatusQueriesAreNotThereRefusedOrNoAnswer) {
#ifdef _WIN32
  const std::vector<std::uint32_t> not_found = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
  const std::vector<std::uint32_t> no_answer = {
      ERROR_REM_NOT_LIST,        ERROR_BAD_NETPATH,        ERROR_NETWORK_BUSY,         ERROR_DEV_NOT_EXIST,
      ERROR_UNEXP_NET_ERR,       ERROR_NETNAME_DELETED,    ERROR_SEM_TIMEOUT,          ERROR_VC_DISCONNECTED,
      ERROR_CONNECTION_UNAVAIL,  ERROR_NO_NETWORK,         ERROR_CONNECTION_REFUSED,   ERROR_GRACEFUL_DISCONNECT,
      ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE,   ERROR_PROTOCOL_UNREACHABLE, ERROR_PORT_UNREACHABLE,
      ERROR_CONNECTION_ABORTED,  ERROR_TIMEOUT,            ERROR_NOT_CONNECTED,
  };
  const std::vector<std::uint32_t> refused = {
      ERROR_ACCESS_DENIED,         ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,       ERROR_DELETE_PENDING,
      ERROR_NETWORK_ACCESS_DENIED, ERROR_BAD_NET_NAME,      ERROR_BAD_NET_RESP,         ERROR_LOGON_FAILURE,
      ERROR_NOT_READY,             ERROR_INVALID_NAME,      ERROR_FILENAME_EXCED_RANGE, ERROR_PIPE_BUSY,
  };
  const std::uint32_t sweep_to = 20000;
#else
  const std::vector<std::uint32_t> not_found = {ENOENT, ENOTDIR};
  const std::vector<std::uint32_t> no_answer = {
      ETIMEDOUT,    EHOSTUNREACH, EHOSTDOWN,    ENETUNREACH, ENETDOWN, ENETRESET,
      ECONNABORTED, ECONNRESET,   ECONNREFUSED, ENOTCONN,    ENOLINK,  ECOMM,
  };
  const std::vector<std::uint32_t> refused = {
      EACCES, EPERM, EBUSY, ETXTBSY, EAGAIN, ESTALE, EIO, ENAMETOOLONG, ELOOP, EMFILE, ENFILE, ENOMEM,
  };
  const std::uint32_t sweep_to = 4096;
#endif
  auto listed = [](const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  for (std::uint32_t code : not_found) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(Name(FileLookupOfError(code)), Name(FileLookup::kNotFound));
  }
  for (std::uint32_t code : no_answer) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(Name(FileLookupOfError(code)), Name(FileLookup::kNoAnswer));
  }
  for (std::uint32_t code : refused) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(listed(not_found, code) || listed(no_answer, code));
    EXPECT_STREQ(Name(FileLookupOfError(code)), Name(FileLookup::kRefused));
  }
  int others_not_refused = 0;
  for (std::uint32_t code = 0; code <= sweep_to; ++code) {
    if (listed(not_found, code) || listed(no_answer, code)) continue;
    if (FileLookupOfError(code) != FileLookup::kRefused) {
      ADD_FAILURE() << "code " << code << " is " << Name(FileLookupOfError(code)) << ", not refused";
      if (++others_not_refused == 10) break;
    }
  }
}

// A failed open says what the system answered, from its one call: nothing
// there, or no regular file (a folder, a device, a pipe: never to be read),
// or a file there that cannot be opened now (held without sharing).
TEST(Files, AnOpenThatFailsSaysWhy) {
  TempDir dir;
  const std::string file = dir.Write("there.log", "12345");
  const std::string folder = dir.File("folder.log");
  ASSERT_TRUE(MakeDirectory(folder));
  struct Case {
    const char* what;
    std::string path;
    FileLookup want;
  };
  std::vector<Case> cases = {
      {"a file", file, FileLookup::kFound},
      {"a missing file", dir.File("missing.log"), FileLookup::kNotFound},
      {"a file in a missing folder", JoinPath(dir.File("missing"), "x.log"), FileLookup::kNotFound},
      {"a folder", folder, FileLookup::kNotFound},
#ifdef _WIN32
      {"a device", "NUL", FileLookup::kNotFound},
      {"a volume", "\\\\.\\C:", FileLookup::kNotFound},
#else
      {"a device", "/dev/null", FileLookup::kNotFound},
#endif
  };
#ifdef _WIN32
  // Held by another program without any sharing.
  const std::string held = dir.Write("held.log", "12345");
  HANDLE holder = ::CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  cases.push_back({"a file held without sharing", held, FileLookup::kRefused});
#else
  // A pipe without a writer, whose plain open would wait for one.
  const std::string pipe = dir.File("pipe.log");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  cases.push_back({"a pipe", pipe, FileLookup::kNotFound});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLookup answer = FileLookup::kNoAnswer;
    std::unique_ptr<ReadableFile> opened = HostFiles().OpenForReading(c.path, &answer);
    EXPECT_STREQ(Name(answer), Name(c.want));
    EXPECT_EQ(opened != nullptr, c.want == FileLookup::kFound);
  }
#ifdef _WIN32
  ::CloseHandle(holder);
#endif
}

// The folder a file is in, as a key: one key for every spelling of a folder
// (either separator, runs of them, the long form, letters in any case on a
// Windows path), and two keys for two folders, though they be on one share
// or drive (a namespace's links, a mount point below a folder).
TEST(Files, FolderKeyIsTheFolderAsTheSystemComparesIt) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"\\\\Server\\Logs\\app\\a.log", "\\\\server\\logs\\app"},
      {"//server/logs//APP/b.log", "\\\\server\\logs\\app"},
      {"\\\\?\\UNC\\SERVER\\logs\\App\\c.log", "\\\\server\\logs\\app"},
      {"\\\\server\\logs\\a.log", "\\\\server\\logs"},
      {"\\\\corp\\dfs\\siteA\\a.log", "\\\\corp\\dfs\\sitea"},
      {"\\\\corp\\dfs\\siteB\\a.log", "\\\\corp\\dfs\\siteb"},
      {"\\\\server", "\\\\server"},
      {"Z:\\Logs\\a.log", "z:\\logs"},
      {"z:/logs/b.log", "z:\\logs"},
      {"\\\\?\\Z:\\LOGS\\c.log", "z:\\logs"},
      {"\\\\.\\z:\\logs\\d.log", "z:\\logs"},
      {"C:\\data\\mnt\\a.log", "c:\\data\\mnt"},
      {"C:\\data\\a.log", "c:\\data"},
      {"Z:\\a.log", "z:\\"},
      {"Z:relative.log", "z:"},
      {"/mnt/nas/logs/a.log", "/mnt/nas/logs"},
      {"/mnt/nas/Logs/a.log", "/mnt/nas/Logs"},
      {"/a.log", "/"},
      {"logs/a.log", "logs"},
      {"a.log", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderKey(c.path), c.key);
  }
}

}  // namespace
}  // namespace orv::platform
