// The host's processes: snapshots for the process poller, and the helpers
// that find, kill and start programs by the full path of their program file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace orv::platform {

// Processor time a process has used so far, in milliseconds, and when it
// started, in the system's own unit (0 when unknown). Ids are reused: the
// id with the start names one process lifetime.
struct ProcessTimes {
  std::int64_t kernel_ms = 0;
  std::int64_t user_ms = 0;
  std::uint64_t start = 0;
};

// Windows lists the idle pseudo-process ("[System Process]") under this id.
// It cannot be opened, its times are the idle time of every processor, and
// a module walk asked for it walks the asking process itself: it is listed
// as the snapshot gives it but never measured nor taken for a program. No
// real process has this id on any system.
inline constexpr std::uint32_t kIdleProcessId = 0;

// One process of a snapshot.
struct ProcessEntry {
  ProcessEntry() = default;
  ProcessEntry(std::uint32_t id, std::string exe) : pid(id), exe_name(std::move(exe)) {}

  std::uint32_t pid = 0;
  // The executable's file name without its folder ("svchost.exe"); on Linux
  // the program file's base name, or the kernel's command name for kernel
  // threads.
  std::string exe_name;
  // A source that reads the times in the same walk at no extra cost (Linux)
  // fills them; otherwise they are read with Times when needed.
  bool has_times = false;
  ProcessTimes times;
};

// One process's times, from a read of every process's at once.
struct ProcessTimesOf {
  std::uint32_t pid = 0;
  ProcessTimes times;
};

// A source of process snapshots. The poller takes one by reference so that
// tests can script the host's processes.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Fills out with every running process, in the system's order. False (and
  // out empty) when no snapshot could be taken.
  virtual bool Snapshot(std::vector<ProcessEntry>* out) = 0;
  // Reads a process's processor times; false when the process cannot be
  // opened or its times cannot be read.
  virtual bool Times(std::uint32_t pid, ProcessTimes* out) = 0;
  // Every running process's times in one call of the system, where the
  // system has one (Windows); in no particular order. False (out empty) when
  // there is none or it failed: then Times serves process by process.
  virtual bool AllTimes(std::vector<ProcessTimesOf>* out) {
    out->clear();
    return false;
  }
  // Hands every running process to each, in snapshot order, without holding
  // the whole snapshot; false (and no call) when no snapshot could be taken.
  // The entry may be moved from.
  virtual bool Walk(const std::function<void(ProcessEntry&)>& each) {
    std::vector<ProcessEntry> all;
    if (!Snapshot(&all)) return false;
    for (ProcessEntry& e : all) each(e);
    return true;
  }
};

// The running host's processes (Toolhelp on Windows, /proc on Linux). On
// Linux a snapshot reads one "stat" file per process, which gives its
// times too; the program name is read once per process lifetime and kept.
// On Windows the snapshot names the processes and AllTimes reads every
// process's times with one query of the system's process information.
// One instance is used by one thread at a time.
class SystemProcessSource final : public ProcessSource {
 public:
  SystemProcessSource();
  ~SystemProcessSource() override;
  SystemProcessSource(const SystemProcessSource&) = delete;
  SystemProcessSource& operator=(const SystemProcessSource&) = delete;
  bool Snapshot(std::vector<ProcessEntry>* out) override;
  bool Times(std::uint32_t pid, ProcessTimes* out) override;
  bool AllTimes(std::vector<ProcessTimesOf>* out) override;
  bool Walk(const std::function<void(ProcessEntry&)>& each) override;

  // The names kept between snapshots (platform-specific).
  struct NameCache;

 private:
  std::unique_ptr<NameCache> names_;
};

std::uint32_t CurrentProcessId();

// Which paths LongProgramPath asks the system about.
enum class ShortNames {
  // Only a path holding '~': every short name the system makes holds one,
  // and a path without one, which is nearly every process's, costs no call.
  // For paths read at every check.
  kWithTilde,
  // Every path: a short name set by hand, or made by another file server,
  // need not hold '~'. For paths worked out once.
  kAny,
};

// The long form of a program path: on Windows every short (8.3) name in it
// ("PROGRA~1") replaced by the name it stands for (GetLongPathNameA); the
// path as it is when it holds none, or when it cannot be read, or when
// names says it is not asked about. A program started by a short path is
// read by that path, one started by its long path by the long one: both
// sides of a comparison are brought to this form first. Linux has no short
// names: the path as it is.
std::string LongProgramPath(const std::string& path, ShortNames names = ShortNames::kWithTilde);

// True when two program paths (in long form) name the same file. Windows:
// equal as the system compares file names, each character brought to upper
// case by the system's own table, whatever the user's language, letters
// outside ASCII included (CompareStringOrdinal, ignoring case). Linux:
// equal without regard to ASCII case.
bool SameProgramPath(const std::string& a, const std::string& b);

// The first process, in snapshot order, other than excluded, whose program
// path is the same as path, both in long form; 0 when there is none or no
// snapshot.
std::uint32_t FindProcessByPath(const std::string& path, std::uint32_t excluded);

// Full path of the program file of a process: the path the system gives
// for its image (on Windows the file's final path, past junctions, links
// and substituted drives; on Linux the target of /proc/<pid>/exe), else, on
// Windows, the path of the process's module whose name equals exe_name
// without regard to case (the first module when exe_name is empty). Empty
// when unreadable, and for id 0 (the idle pseudo-process on Windows).
std::string GetProcessExePath(std::uint32_t pid, const std::string& exe_name);

// This program's own full path on the same basis as GetProcessExePath gives
// other processes' (it is GetProcessExePath of this process); ProgramPath()
// when that cannot be read. Every comparison of a process's program path
// with this program's path, or with a path in its folder, takes this one.
std::string OwnImagePath();

// Tells a process to end and waits for it to end, at most wait_ms. 1 when
// the process could be opened and told to end, 0 when it could not.
int KillProcess(std::uint32_t pid, int wait_ms = 5000);

// KillProcess for every process other than this one whose program path is
// the same as path, both in long form.
void KillProcessesByPath(const std::string& path);

// Starts a command line (program path first, quoted by QuoteArg when it holds
// blanks) without waiting for it. 1 when a process was created, else 0.
// StartWindow::kNoWindow keeps a console program from opening a console
// window in an interactive session.
int StartProcess(const std::string& command_line, StartWindow window = StartWindow::kDefault);

}  // namespace orv::platform
