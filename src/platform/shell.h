// Running a command line through the command interpreter (/bin/sh -c on
// Linux, cmd.exe /c on Windows) with its standard output on a pipe, and
// opening a program or document the way the desktop shell does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace orv::platform {

// The output of a running command, read in text mode (on Windows a carriage
// return before a line feed is dropped). Destroying it closes the pipe and
// waits for the command to end.
class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  // Reads one piece into *piece: the bytes up to and including the next
  // line feed, or max bytes of a longer line. False at the end of the output
  // or on a read error (*piece is then empty).
  virtual bool ReadPiece(std::size_t max, std::string* piece) = 0;
};

class CommandShell {
 public:
  virtual ~CommandShell() = default;
  // Starts the command through the command interpreter with its standard
  // output on a pipe (standard input reads nothing). Null when the pipe or
  // the interpreter cannot be started.
  virtual std::unique_ptr<CommandOutput> OpenPipe(const std::string& command) = 0;
  // Opens target (a program or document, the whole text being its name)
  // without waiting for it. The result follows the desktop shell's
  // convention: above 32 when it was started, else an error number of 32
  // or less (2: not found, 5: access denied).
  virtual int ShellOpen(const std::string& target) = 0;
};

// The host's command interpreter and shell.
CommandShell& HostShell();

}  // namespace orv::platform
