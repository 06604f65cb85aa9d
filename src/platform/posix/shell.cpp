/*
 * Runs shell commands on POSIX hosts. OpenPipe starts "/bin/sh -c command" with its standard
 * output sent into a pipe and its standard input read from /dev/null, and hands the pipe's read
 * end and the child's id to PipeOutput. PipeOutput gives the output back a line at a time, or at
 * most max bytes at a time, and waits for the child once it is destroyed. ShellOpen finds the
 * target through Locate and starts it detached only when it is an executable regular file.
 * HostShell gives one shared instance for the whole process.
 */
#include "platform/shell.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace orv::platform {

namespace {

class PipeOutput final : public CommandOutput {
 public:
  PipeOutput(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  // The read end is closed before the wait, so a child still writing is not left blocked on a full
  // pipe. waitpid is retried on EINTR so that the child is reaped.
  ~PipeOutput() override {
    ::close(fd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Reads in 4096-byte chunks and keeps what is left over for the next call. For the output
  // "ab\ncd" with max 10, the calls give "ab\n", then "cd", then false. False means nothing was
  // read, so a max of 0 also gives false.
  bool ReadPiece(std::size_t max, std::string* piece) override {
    piece->clear();
    while (piece->size() < max) {
      if (pos_ == len_) {
        if (eof_) break;
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        // Any read error other than an interrupt counts as the end of the output.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          eof_ = true;
          break;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      char c = buf_[pos_++];
      piece->push_back(c);
      if (c == '\n') break;
    }
    return !piece->empty();
  }

 private:
  int fd_;
  pid_t pid_;
  char buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// The first match of a program name on PATH, or the name itself when it
// holds a '/'. Empty when nothing of that name exists.
std::string Locate(const std::string& name) {
  struct stat st {};
  // A name holding a '/' is not searched for on PATH and is only checked for existence; ShellOpen
  // checks its type.
  if (name.find('/') != std::string::npos) return ::stat(name.c_str(), &st) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry, as in "a::b" or a trailing colon, stands for the current folder.
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

class HostCommandShell final : public CommandShell {
 public:
  std::unique_ptr<CommandOutput> OpenPipe(const std::string& command) override {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 copy on standard output does not
    // carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // posix_spawn takes non-const char*, so writable copies supply the argument strings.
    std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return nullptr;
    }
    return std::make_unique<PipeOutput>(fds[0], pid);
  }

  // Linux has no desktop shell to ask: an executable file of that name (on
  // PATH when the name has no '/') is started detached; anything else
  // reports the shell's "not found" or "access denied".
  int ShellOpen(const std::string& target) override {
    if (target.empty()) return 2;
    std::string full = Locate(target);
    if (full.empty()) return 2;
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(full.c_str(), X_OK) != 0) return 5;
    // StartDetached takes a command line, so the found path is quoted.
    return StartDetached(QuoteArg(full)) ? 42 : 5;
  }
};

}  // namespace

CommandShell& HostShell() {
  static HostCommandShell shell;
  return shell;
}

}  // namespace orv::platform
