#include "platform/processes.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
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

// What one stat line tells: the command name (between the first '(' and
// the last ')', since a name may hold blanks and parentheses), and, when
// the line is long enough, the processor times and the start.
struct StatFacts {
  std::string_view comm;
  bool has_times = false;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  std::uint64_t start = 0;
};

bool ParseField(std::string_view text, std::uint64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *out = v;
  return true;
}

bool ParseStat(std::string_view stat, StatFacts* out) {
  std::size_t open = stat.find('(');
  std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  out->comm = stat.substr(open + 1, close - open - 1);
  // After the name: state(0), ppid, pgrp, session, tty_nr, tpgid, flags,
  // minflt, cminflt, majflt, cmajflt, utime(11), stime(12), cutime, cstime,
  // priority, nice, num_threads, itrealvalue, starttime(19).
  std::uint64_t utime = 0, stime = 0, start = 0;
  int index = 0;
  bool times = false;
  std::size_t i = close + 1;
  while (i < stat.size() && index <= 19) {
    while (i < stat.size() && (stat[i] == ' ' || stat[i] == '\n')) ++i;
    std::size_t begin = i;
    while (i < stat.size() && stat[i] != ' ' && stat[i] != '\n') ++i;
    if (i == begin) break;
    std::string_view field = stat.substr(begin, i - begin);
    if (index == 11 && !ParseField(field, &utime)) return true;
    if (index == 12) {
      if (!ParseField(field, &stime)) return true;
      times = true;
    }
    if (index == 19 && !ParseField(field, &start)) start = 0;
    ++index;
  }
  if (times && utime <= INT64_MAX / 1000 && stime <= INT64_MAX / 1000) {
    out->has_times = true;
    out->utime = static_cast<std::int64_t>(utime);
    out->stime = static_cast<std::int64_t>(stime);
    out->start = start;
  }
  return true;
}

std::int64_t TicksToMs(std::int64_t ticks, long per_second) {
  return ticks / per_second * 1000 + ticks % per_second * 1000 / per_second;
}

long TicksPerSecond() {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks;
}

// Reads a small file below a directory into buf with one read (procfs
// hands out a stat line whole); the size read, or -1.
ssize_t ReadAt(int dir_fd, const char* name, char* buf, std::size_t size) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n;
}

// The program name of a process whose stat line named it comm: the base
// name of its program file, else comm completed from its first argument
// when the kernel cut it at 15 characters and that argument begins with it.
std::string ProgramName(int dir_fd, std::uint32_t pid, std::string_view comm) {
  char path[64];
  std::snprintf(path, sizeof path, "%u/exe", pid);
  char buf[4096];
  ssize_t n = ::readlinkat(dir_fd, path, buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<std::size_t>(n));
    DropDeletedMark(&exe);
    std::string name = BaseName(exe);
    if (!name.empty()) return name;
  }
  if (comm.size() == kCommLength) {
    std::snprintf(path, sizeof path, "%u/cmdline", pid);
    ssize_t got = ReadAt(dir_fd, path, buf, sizeof buf);
    if (got > 0) {
      std::string_view cmdline(buf, static_cast<std::size_t>(got));
      std::string arg0 = BaseName(std::string(cmdline.substr(0, cmdline.find('\0'))));
      if (arg0.compare(0, comm.size(), comm) == 0) return arg0;
    }
  }
  return std::string(comm);
}

}  // namespace

struct SystemProcessSource::NameCache {
  ProcNameCache names;
};

namespace {

// "<pid>/<leaf>" into buf (64 bytes hold any id and the leaves used here).
const char* PidPath(char* buf, std::uint32_t pid, const char* leaf) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  char* p = buf;
  while (n > 0) *p++ = digits[--n];
  *p++ = '/';
  while (*leaf) *p++ = *leaf++;
  *p = '\0';
  return buf;
}

std::uint64_t HashText(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// One walk of a /proc tree: the numeric folders in ascending id order, one
// stat read each; names come from the cache when it knows the process.
//
// The cache is updated in place: kept entries move down over those of
// processes that ended (both lists ascend, so a kept entry never moves up),
// and entries of new processes are merged in from the back at the end.
bool WalkProc(const std::string& proc_root, ProcNameCache* cache, const std::function<void(ProcessEntry&)>& each) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return false;
  const int dir_fd = ::dirfd(dir);
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::uint32_t pid = 0;
    if (ParsePid(e->d_name, &pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  const long per_second = TicksPerSecond();
  std::vector<ProcNameCache::Entry>* kept = cache ? &cache->entries : nullptr;
  std::size_t read_at = 0, write_at = 0;
  std::vector<ProcNameCache::Entry> fresh;
  if (kept && kept->empty()) fresh.reserve(pids.size());  // the first walk names every process
  char stat[2048];
  char path[64];
  ProcessEntry entry;
  for (std::uint32_t pid : pids) {
    ssize_t n = ReadAt(dir_fd, PidPath(path, pid, "stat"), stat, sizeof stat);
    StatFacts facts;
    if (n <= 0 || !ParseStat(std::string_view(stat, static_cast<std::size_t>(n)), &facts) || facts.comm.empty())
      continue;  // vanished
    entry.pid = pid;
    entry.has_times = false;
    entry.times = ProcessTimes{};
    if (facts.has_times && per_second > 0) {
      entry.has_times = true;
      entry.times.user_ms = TicksToMs(facts.utime, per_second);
      entry.times.kernel_ms = TicksToMs(facts.stime, per_second);
      entry.times.start = facts.start;
    }
    if (kept) {
      while (read_at < kept->size() && (*kept)[read_at].pid < pid) ++read_at;
      const std::uint64_t hash = HashText(facts.comm);
      if (read_at < kept->size() && (*kept)[read_at].pid == pid && (*kept)[read_at].start == facts.start &&
          (*kept)[read_at].comm_hash == hash) {
        if (write_at != read_at) (*kept)[write_at] = std::move((*kept)[read_at]);
        entry.exe_name = (*kept)[write_at].name;
        ++write_at;
        ++read_at;
      } else {
        ProcNameCache::Entry e;
        e.pid = pid;
        e.start = facts.start;
        e.comm_hash = hash;
        e.name = ProgramName(dir_fd, pid, facts.comm);
        entry.exe_name = e.name;
        fresh.push_back(std::move(e));
      }
    } else {
      entry.exe_name = ProgramName(dir_fd, pid, facts.comm);
    }
    each(entry);
  }
  ::closedir(dir);
  if (kept && write_at == 0) {
    kept->swap(fresh);  // nothing kept (the first walk): no merge, no copy
  } else if (kept) {
    // Merge the new entries in from the back: both runs ascend.
    kept->resize(write_at);
    std::size_t old_end = write_at;
    kept->resize(write_at + fresh.size());
    std::size_t out = kept->size();
    std::size_t from_old = old_end, from_new = fresh.size();
    while (from_new > 0) {
      if (from_old > 0 && (*kept)[from_old - 1].pid > fresh[from_new - 1].pid) {
        (*kept)[--out] = std::move((*kept)[--from_old]);
      } else {
        (*kept)[--out] = std::move(fresh[--from_new]);
      }
    }
    if (kept->capacity() > 2 * kept->size() + 64) kept->shrink_to_fit();
  }
  return true;
}

}  // namespace

bool ReadProcProcess(const std::string& proc_root, std::uint32_t pid, ProcessEntry* out) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return false;
  char stat[2048];
  char path[64];
  std::snprintf(path, sizeof path, "%u/stat", pid);
  ssize_t n = ReadAt(::dirfd(dir), path, stat, sizeof stat);
  StatFacts facts;
  bool ok = n > 0 && ParseStat(std::string_view(stat, static_cast<std::size_t>(n)), &facts) && !facts.comm.empty();
  if (ok) {
    out->pid = pid;
    out->exe_name = ProgramName(::dirfd(dir), pid, facts.comm);
    out->has_times = false;
    if (facts.has_times && TicksPerSecond() > 0) {
      out->has_times = true;
      out->times.user_ms = TicksToMs(facts.utime, TicksPerSecond());
      out->times.kernel_ms = TicksToMs(facts.stime, TicksPerSecond());
      out->times.start = facts.start;
    }
  }
  ::closedir(dir);
  return ok;
}

bool ReadProcSnapshot(const std::string& proc_root, std::vector<ProcessEntry>* out, ProcNameCache* names) {
  out->clear();
  return WalkProc(proc_root, names, [&](ProcessEntry& e) { out->push_back(std::move(e)); });
}


bool ReadProcTimes(const std::string& proc_root, std::uint32_t pid, long ticks_per_second, ProcessTimes* out) {
  if (ticks_per_second <= 0) return false;
  std::string stat;
  if (!ReadSmallFile(PidFolder(proc_root, pid) + "/stat", 4096, &stat)) return false;
  StatFacts facts;
  if (!ParseStat(stat, &facts) || !facts.has_times) return false;
  out->user_ms = TicksToMs(facts.utime, ticks_per_second);
  out->kernel_ms = TicksToMs(facts.stime, ticks_per_second);
  out->start = facts.start;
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

SystemProcessSource::SystemProcessSource() : names_(std::make_unique<NameCache>()) {}
SystemProcessSource::~SystemProcessSource() = default;

bool SystemProcessSource::Snapshot(std::vector<ProcessEntry>* out) {
  return ReadProcSnapshot(kProcRoot, out, &names_->names);
}

bool SystemProcessSource::Walk(const std::function<void(ProcessEntry&)>& each) {
  return WalkProc(kProcRoot, &names_->names, each);
}

// A walk reads the times with the names: there is no separate bulk read.
bool SystemProcessSource::AllTimes(std::vector<ProcessTimesOf>* out) {
  out->clear();
  return false;
}

bool SystemProcessSource::Times(std::uint32_t pid, ProcessTimes* out) {
  return ReadProcTimes(kProcRoot, pid, TicksPerSecond(), out);
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::string LongProgramPath(const std::string& path, ShortNames) { return path; }

bool SameProgramPath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string GetProcessExePath(std::uint32_t pid, const std::string& exe_name) {
  (void)exe_name;
  return ReadProcExePath(kProcRoot, pid);
}

// ProgramPath() reads the same link: there is nothing else to fall back to.
std::string OwnImagePath() { return GetProcessExePath(CurrentProcessId(), ""); }

std::uint32_t FindProcessByPath(const std::string& path, std::uint32_t excluded) {
  // Only the program file's path matters here: one link read per process.
  if (path.empty()) return 0;
  DIR* dir = ::opendir(kProcRoot);
  if (!dir) return 0;
  std::vector<std::uint32_t> pids;
  while (dirent* e = ::readdir(dir)) {
    std::uint32_t pid = 0;
    if (ParsePid(e->d_name, &pid) && pid != excluded) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  ::closedir(dir);
  std::uint32_t found = 0;
  for (std::uint32_t pid : pids) {
    // The reader of every program path, this program's own included.
    std::string exe = ReadProcExePath(kProcRoot, pid);
    if (!exe.empty() && SameProgramPath(exe, path)) {
      found = pid;
      break;
    }
  }
  return found;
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
