#include "platform/processes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "platform/procfs.h"

namespace orv::platform {

namespace {

constexpr const char kProcRoot[] = "/proc";
constexpr std::size_t kCommLength = 15;

std::string PidFolder(const std::string& root, std::uint32_t pid) { return root + "/" + std::to_string(pid); }

// Reads at most max bytes of a small file (procfs files report size 0, so
// the file is read until its end or the bound).
bool ReadSmallFile(const std::string& path, std::size_t max, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (out->size() < max) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

bool ReadLink(const std::string& path, std::string* out) {
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return false;
  out->assign(buf, static_cast<std::size_t>(n));
  return true;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void DropDeletedMark(std::string* path) {
  static const std::string kDeleted = " (deleted)";
  if (path->size() > kDeleted.size() && path->compare(path->size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path->resize(path->size() - kDeleted.size());
}

bool ParsePid(const char* name, std::uint32_t* pid) {
  if (*name == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  if (v == 0) return false;
  *pid = static_cast<std::uint32_t>(v);
  return true;
}

// The fields of a stat line after the command name's last ')'.
bool StatFieldsAfterName(const std::string& stat, std::vector<std::string>* fields) {
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  fields->clear();
  std::size_t i = close + 1;
  while (i < stat.size()) {
    while (i < stat.size() && (stat[i] == ' ' || stat[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < stat.size() && stat[i] != ' ' && stat[i] != '\n') ++i;
    if (i > start) fields->push_back(stat.substr(start, i - start));
  }
  return true;
}

bool ParseTicks(const std::string& text, std::int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool ReadProcProcess(const std::string& proc_root, std::uint32_t pid, ProcessEntry* out) {
  std::string folder = PidFolder(proc_root, pid);
  std::string comm;
  if (!ReadSmallFile(folder + "/comm", 256, &comm) || comm.empty()) return false;
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  std::string name;
  std::string exe;
  if (ReadLink(folder + "/exe", &exe)) {
    DropDeletedMark(&exe);
    name = BaseName(exe);
  } else {
    // The command name is the program file's base name cut at 15
    // characters; only a cut one is completed from the first argument,
    // which a process may have rewritten.
    std::string cmdline;
    if (comm.size() == kCommLength && ReadSmallFile(folder + "/cmdline", 4096, &cmdline) && !cmdline.empty()) {
      std::string arg0 = BaseName(cmdline.substr(0, cmdline.find('\0')));
      if (arg0.compare(0, comm.size(), comm) == 0) name = arg0;
    }
  }
  if (name.empty()) name = comm;
  out->pid = pid;
  out->exe_name = name;
  return true;
}

bool ReadProcSnapshot(const std::string& proc_root, std::vector<ProcessEntry>* out) {
  out->clear();
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return false;
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::uint32_t pid = 0;
    if (ParsePid(e->d_name, &pid)) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  out->reserve(pids.size());
  for (std::uint32_t pid : pids) {
    ProcessEntry entry;
    if (ReadProcProcess(proc_root, pid, &entry)) out->push_back(std::move(entry));
  }
  return true;
}

bool ReadProcTimes(const std::string& proc_root, std::uint32_t pid, long ticks_per_second, ProcessTimes* out) {
  if (ticks_per_second <= 0) return false;
  std::string stat;
  if (!ReadSmallFile(PidFolder(proc_root, pid) + "/stat", 4096, &stat)) return false;
  std::vector<std::string> fields;
  // After the name: state, ppid, pgrp, session, tty_nr, tpgid, flags, minflt,
  // cminflt, majflt, cmajflt, utime, stime.
  if (!StatFieldsAfterName(stat, &fields) || fields.size() < 13) return false;
  std::int64_t utime = 0, stime = 0;
  if (!ParseTicks(fields[11], &utime) || !ParseTicks(fields[12], &stime)) return false;
  out->user_ms = utime / ticks_per_second * 1000 + utime % ticks_per_second * 1000 / ticks_per_second;
  out->kernel_ms = stime / ticks_per_second * 1000 + stime % ticks_per_second * 1000 / ticks_per_second;
  return true;
}

std::string ReadProcExePath(const std::string& proc_root, std::uint32_t pid) {
  std::string exe;
  if (!ReadLink(PidFolder(proc_root, pid) + "/exe", &exe)) return {};
  DropDeletedMark(&exe);
  return exe;
}

bool ProcAlive(const std::string& proc_root, std::uint32_t pid) {
  std::string stat;
  if (!ReadSmallFile(PidFolder(proc_root, pid) + "/stat", 4096, &stat) || stat.empty()) return false;
  std::vector<std::string> fields;
  if (!StatFieldsAfterName(stat, &fields) || fields.empty()) return false;
  return fields[0] != "Z" && fields[0] != "X";
}

bool SystemProcessSource::Snapshot(std::vector<ProcessEntry>* out) { return ReadProcSnapshot(kProcRoot, out); }

bool SystemProcessSource::Times(std::uint32_t pid, ProcessTimes* out) {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ReadProcTimes(kProcRoot, pid, ticks, out);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool SameProgramPath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string GetProcessExePath(std::uint32_t pid, const std::string& exe_name) {
  (void)exe_name;
  return ReadProcExePath(kProcRoot, pid);
}

std::uint32_t FindProcessByPath(const std::string& path, std::uint32_t excluded) {
  std::vector<ProcessEntry> procs;
  if (path.empty() || !ReadProcSnapshot(kProcRoot, &procs)) return 0;
  for (const ProcessEntry& p : procs) {
    if (p.pid == excluded) continue;
    std::string exe = ReadProcExePath(kProcRoot, p.pid);
    if (!exe.empty() && SameProgramPath(exe, path)) return p.pid;
  }
  return 0;
}

int KillProcess(std::uint32_t pid, int wait_ms) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return 0;
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return 0;
  // A killed child of ours stays a zombie until reaped; a zombie has ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(wait_ms, 0));
  while (ProcAlive(kProcRoot, pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return 1;
}

void KillProcessesByPath(const std::string& path) {
  std::vector<ProcessEntry> procs;
  if (path.empty() || !ReadProcSnapshot(kProcRoot, &procs)) return;
  const std::uint32_t self = CurrentProcessId();
  for (const ProcessEntry& p : procs) {
    if (p.pid == self) continue;
    std::string exe = ReadProcExePath(kProcRoot, p.pid);
    if (!exe.empty() && SameProgramPath(exe, path)) KillProcess(p.pid);
  }
}

int StartProcess(const std::string& command_line, StartWindow window) {
  return StartDetached(command_line, window) ? 1 : 0;
}

}  // namespace orv::platform
