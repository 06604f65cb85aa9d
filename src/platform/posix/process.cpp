/*
 * Starts programs from one command-line string. QuoteArg writes an argument so that
 * SplitCommandLine reads it back as one word, and Spawn and StartDetached turn the words into an
 * argv. Its first word is used as the program's path with no PATH search, since posix_spawn and
 * execve are used. RunAndWait waits for the child to end; StartDetached leaves a grandchild
 * running on its own. The StartWindow argument is ignored.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::platform {

std::string QuoteArg(const std::string& path) {
  // An empty argument is quoted as "" so that it stays a word; "a b" becomes "a b" in quotes, and
  // a backslash or quote inside gets a backslash before it.
  if (!path.empty() && path.find_first_of(" \t\"\\") == std::string::npos) return path;
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Splits a command line the way QuoteArg writes it.
static std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string cur;
  bool in_quotes = false, have = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_quotes) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        cur += line[i + 1];
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      in_quotes = true;
      // Marks a word as begun, so "" yields an empty argument.
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

static pid_t Spawn(const std::string& command_line) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  pid_t pid = -1;
  // The child inherits this process's environment.
  int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

bool RunAndWait(const std::string& command_line, int* exit_code, StartWindow) {
  pid_t pid = Spawn(command_line);
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal reports -1.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool StartDetached(const std::string& command_line, StartWindow) {
  // The program is started as a grandchild that init adopts, so no zombie
  // is left behind and the program outlives this one.
  std::vector<std::string> args = SplitCommandLine(command_line);
  // Checked before the fork, because the grandchild's failed exec cannot be reported back.
  if (args.empty() || ::access(args[0].c_str(), X_OK) != 0) return false;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setsid();
    // The middle child exits at once, so the waitpid below returns quickly and reaps it.
    if (::fork() != 0) ::_exit(0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

int CurrentThreadCount() {
  // One entry per thread under /proc/self/task.
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (const dirent* e = ::readdir(dir)) {
    // Skips "." and "..", so the result is the thread count, or -1 when the folder cannot be
    // opened.
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace orv::platform
