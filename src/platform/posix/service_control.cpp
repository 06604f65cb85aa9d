#include "platform/service_control.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "platform/processes.h"
#include "platform/procfs.h"

extern char** environ;

namespace orv::platform {

namespace {

// Set in the environment of a process that the stand-in starts as a
// service; its absence means "not started by the service manager".
constexpr const char kRunVariable[] = "ORV_SERVICE_RUN";

struct Record {
  std::string binary;
  int state = kServiceStopped;
  long pid = 0;
  // The recorded process's start (clock ticks since boot), 0 when unknown:
  // with the id it names one process lifetime, so an id reused by another
  // process after the service's ended is not taken for the service.
  std::uint64_t start = 0;
  std::vector<std::string> args;
};

// The start of process pid, 0 when it cannot be read.
std::uint64_t ProcessStart(long pid) {
  ProcessTimes t;
  if (pid <= 0 || !ReadProcTimes("/proc", static_cast<std::uint32_t>(pid), 100, &t)) return 0;
  return t.start;
}

std::string StatePath(const std::string& conf_folder, const std::string& name) {
  return conf_folder + "/" + name + ".svc";
}

std::string Encode(const Record& r) {
  std::string out = "binary=" + r.binary + "\nstate=" + std::to_string(r.state) + "\npid=" + std::to_string(r.pid) +
                    "\nstart=" + std::to_string(r.start) + "\nargs=";
  for (std::size_t i = 0; i < r.args.size(); ++i) {
    if (i) out += '\t';
    out += r.args[i];
  }
  out += '\n';
  return out;
}

// A decimal of digits only, at most max; false for anything else.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *out = v;
  return true;
}

// A record as Encode writes it: every line ends in a line feed, each of the
// five fields is there exactly once, the binary is named and the numbers
// are numbers (the state one of the manager's). Anything else, an empty or
// cut file included, is a record that cannot be read.
bool Decode(const std::string& text, Record* out) {
  if (text.empty() || text.back() != '\n') return false;
  Record r;
  unsigned seen = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    unsigned bit = 0;
    std::uint64_t n = 0;
    if (key == "binary") {
      bit = 1;
      if (value.empty()) return false;
      r.binary = std::string(value);
    } else if (key == "state") {
      bit = 2;
      if (!ParseNumber(value, kServicePaused, &n) || n < kServiceStopped) return false;
      r.state = static_cast<int>(n);
    } else if (key == "pid") {
      bit = 4;
      if (!ParseNumber(value, 0x7fffffff, &n)) return false;
      r.pid = static_cast<long>(n);
    } else if (key == "start") {
      bit = 8;
      if (!ParseNumber(value, ~std::uint64_t{0}, &n)) return false;
      r.start = n;
    } else if (key == "args") {
      bit = 16;
      std::size_t p = 0;
      while (!value.empty()) {
        const std::size_t tab = value.find('\t', p);
        r.args.emplace_back(value.substr(p, tab == std::string_view::npos ? std::string_view::npos : tab - p));
        if (tab == std::string_view::npos) break;
        p = tab + 1;
      }
    } else {
      continue;
    }
    if (seen & bit) return false;
    seen |= bit;
  }
  if (seen != 31) return false;
  *out = std::move(r);
  return true;
}

// The system's text for a file that cannot be read as what it should be.
constexpr const char kUnreadableRecord[] = "The file or directory is corrupted and unreadable.";

enum class ReadResult { kMissing, kUnreadable, kRead };

// Reads the record at path. A record is only ever replaced whole (see
// WriteRecord), so a reader needs no lock.
ReadResult ReadRecord(const std::string& path, Record* r) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kUnreadable;
  constexpr std::size_t kMaxRecord = 65536;
  std::string text;
  char buf[4096];
  bool failed = false;
  while (text.size() <= kMaxRecord) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || text.size() > kMaxRecord || !Decode(text, r)) return ReadResult::kUnreadable;
  return ReadResult::kRead;
}

// Writers of a record take turns under an exclusive lock on a lock file of
// their own beside it ("<name>.svc.lock"): the record itself is replaced by
// every write, so a lock on it would not hold across one. The lock file is
// never removed, so every writer locks the same file. The wait is bounded;
// a holder keeps the lock only for one read-spawn-write.
class RecordLock {
 public:
  explicit RecordLock(const std::string& record_path) {
    fd_ = ::open((record_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    constexpr int kWaitMs = 10000, kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kWaitMs) break;
      ::usleep(kStepMs * 1000);
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces the record at path (under its lock) with r: the new record is
// written whole beside it ("<name>.svc.new"), flushed to the disk and
// renamed over the old one, so whatever fails, and wherever the system
// stops, the old record or the new one is there. A failure leaves errno set
// and removes the new file.
bool WriteRecord(const std::string& path, const Record& r, const RecordFault& fault) {
  auto fails = [&](RecordStep step) {
    if (!fault || !fault(step)) return false;
    errno = EIO;
    return true;
  };
  const std::string temp = path + ".new";
  const std::string text = Encode(r);
  int fd = fails(RecordStep::kOpenTemp) ? -1 : ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A write that fails is taken to have stored half the record first, as a
  // full disk would.
  const bool cut = fails(RecordStep::kWrite);
  const std::size_t want = cut ? text.size() / 2 : text.size();
  std::size_t done = 0;
  while (done < want) {
    ssize_t n = ::write(fd, text.data() + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = !cut && done == text.size();
  if (ok) ok = !fails(RecordStep::kFlush) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    ok = !fails(RecordStep::kRename) && ::rename(temp.c_str(), path.c_str()) == 0;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = saved != 0 ? saved : EIO;
    return false;
  }
  // The rename itself on the disk; the record is whole whether or not it
  // gets there.
  const std::size_t slash = path.rfind('/');
  int dir = ::open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// True while the recorded process runs the service's binary. A process
// still starting may not run it yet (between its creation and its program's
// start it runs the program that started it): it counts while it lives.
bool ServiceProcessAlive(const Record& r) {
  if (r.pid <= 0) return false;
  if (::kill(static_cast<pid_t>(r.pid), 0) != 0 && errno != EPERM) return false;
  // Another process under a reused id.
  if (r.start != 0 && ProcessStart(r.pid) != r.start) return false;
  // An ended process that nobody has reaped yet has no program path.
  std::string exe = GetProcessExePath(static_cast<std::uint32_t>(r.pid), "");
  if (exe.empty()) return false;
  if (r.state == kServiceStartPending) return true;
  // The binary path may be quoted in the record.
  std::string binary = r.binary;
  if (binary.size() >= 2 && binary.front() == '"' && binary.back() == '"') binary = binary.substr(1, binary.size() - 2);
  return SameProgramPath(exe, binary);
}

// A service whose process has ended reads as stopped, whatever state it
// recorded (a process that ended before it claimed its start included).
int EffectiveState(const Record& r) {
  if (r.state == kServiceStopped) return kServiceStopped;
  return ServiceProcessAlive(r) ? r.state : kServiceStopped;
}

// Starts the binary detached from this process (as a grandchild that init
// adopts) with the run variable added to its environment; *pid receives the
// new process's id.
bool SpawnService(const std::string& binary, const std::string& name, long* pid_out) {
  std::string path = binary;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (::access(path.c_str(), X_OK) != 0) return false;
  // Everything the child needs is built before fork: after fork in a
  // threaded process only async-signal-safe calls are allowed.
  std::string variable = std::string(kRunVariable) + "=" + name;
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, kRunVariable, sizeof kRunVariable - 1) == 0 && (*e)[sizeof kRunVariable - 1] == '=') continue;
    env.push_back(*e);
  }
  env.push_back(variable.data());
  env.push_back(nullptr);
  std::vector<char*> argv{path.data(), nullptr};
  // The intermediate child reports the service process's id through a pipe.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      long id = grandchild > 0 ? static_cast<long>(grandchild) : 0;
      [[maybe_unused]] ssize_t w = ::write(report[1], &id, sizeof id);
      ::_exit(0);
    }
    // A service holds no terminal or pipe of the program that started it.
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(report[1]);
  long id = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &id, sizeof id);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof id) || id <= 0) return false;
  *pid_out = id;
  return true;
}

class StandInServiceControl final : public ServiceControl {
 public:
  StandInServiceControl(std::string conf_folder, RecordFault fault)
      : folder_(std::move(conf_folder)), fault_(std::move(fault)) {}

  // A record that cannot be read is no service the manager can report on.
  int QueryState(const std::string& name) override {
    Record r;
    if (ReadRecord(StatePath(folder_, name), &r) != ReadResult::kRead) return kServiceUnavailable;
    return EffectiveState(r);
  }

  bool Start(const std::string& name, const std::vector<std::string>& args) override {
    const std::string path = StatePath(folder_, name);
    Record r;
    // The lock file is made only for a service that is there.
    if (ReadRecord(path, &r) != ReadResult::kRead) return false;
    RecordLock lock(path);
    if (!lock.ok() || ReadRecord(path, &r) != ReadResult::kRead || EffectiveState(r) != kServiceStopped) return false;
    r.state = kServiceStartPending;
    r.pid = 0;
    r.args = args;
    if (!SpawnService(r.binary, name, &r.pid)) return false;
    r.start = ProcessStart(r.pid);
    return WriteRecord(path, r, fault_);
  }

  bool Stop(const std::string& name) override {
    const std::string path = StatePath(folder_, name);
    Record r;
    if (ReadRecord(path, &r) != ReadResult::kRead) return false;
    RecordLock lock(path);
    if (!lock.ok() || ReadRecord(path, &r) != ReadResult::kRead) return false;
    int state = EffectiveState(r);
    if (state == kServiceStopped || r.pid <= 0) return false;
    if (::kill(static_cast<pid_t>(r.pid), SIGTERM) != 0) return false;
    r.state = kServiceStopPending;
    WriteRecord(path, r, fault_);
    return true;
  }

  bool Create(const std::string& name, const std::string& display_name, const std::string& binary_path,
              std::string* error) override {
    (void)display_name;
    ::mkdir(folder_.c_str(), 0755);
    const std::string path = StatePath(folder_, name);
    RecordLock lock(path);
    if (!lock.ok()) {
      *error = std::strerror(errno);
      return false;
    }
    Record r;
    switch (ReadRecord(path, &r)) {
      case ReadResult::kRead: *error = "The specified service already exists."; return false;
      case ReadResult::kUnreadable: *error = kUnreadableRecord; return false;
      case ReadResult::kMissing: break;
    }
    r = Record{};
    r.binary = binary_path.find_first_of(" \t") == std::string::npos ? binary_path : "\"" + binary_path + "\"";
    if (!WriteRecord(path, r, fault_)) {
      *error = std::strerror(errno);
      return false;
    }
    return true;
  }

  // Removes a record whatever it holds, one that cannot be read included.
  bool Delete(const std::string& name, std::string* error) override {
    const std::string path = StatePath(folder_, name);
    const char* missing = "The specified service does not exist as an installed service.";
    Record r;
    if (ReadRecord(path, &r) == ReadResult::kMissing) {
      *error = missing;
      return false;
    }
    RecordLock lock(path);
    if (!lock.ok() || ::unlink(path.c_str()) != 0) {
      *error = errno == ENOENT ? missing : std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::string folder_;
  RecordFault fault_;
};

int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

// Updates the record if it is still there (it may have been removed).
void UpdateRecord(const std::string& path, const std::function<void(Record*)>& change) {
  Record r;
  if (ReadRecord(path, &r) != ReadResult::kRead) return;
  RecordLock lock(path);
  if (!lock.ok() || ReadRecord(path, &r) != ReadResult::kRead) return;
  change(&r);
  WriteRecord(path, r, {});
}

}  // namespace

std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder) {
  return std::make_unique<StandInServiceControl>(conf_folder, RecordFault{});
}

std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder, RecordFault fault) {
  return std::make_unique<StandInServiceControl>(conf_folder, std::move(fault));
}

bool RunAsService(const std::string& name, const std::string& conf_folder, const ServiceHandlers& handlers,
                  std::string* error) {
  const char* run = std::getenv(kRunVariable);
  if (run == nullptr || name != run) {
    *error = "The service process could not connect to the service controller.";
    return false;
  }
  // Programs that the service starts are not services themselves.
  ::unsetenv(kRunVariable);
  const std::string path = StatePath(conf_folder, name);
  Record claimed;
  {
    RecordLock lock(path);
    if (!lock.ok() || ReadRecord(path, &claimed) != ReadResult::kRead || claimed.state != kServiceStartPending) {
      *error = "The service process could not connect to the service controller.";
      return false;
    }
    claimed.pid = static_cast<long>(::getpid());
    claimed.start = ProcessStart(claimed.pid);
    WriteRecord(path, claimed, {});
  }

  if (::pipe(g_signal_pipe) != 0) {
    *error = std::strerror(errno);
    UpdateRecord(path, [](Record* r) {
      r->state = kServiceStopped;
      r->pid = 0;
      r->start = 0;
    });
    return false;
  }
  ::fcntl(g_signal_pipe[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(g_signal_pipe[1], F_SETFD, FD_CLOEXEC);
  struct sigaction sa{};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);

  // The service thread: the start handler, then the service is running.
  std::thread service_thread([&] {
    if (handlers.start) handlers.start(claimed.args);
    UpdateRecord(path, [](Record* r) {
      if (r->state == kServiceStartPending) r->state = kServiceRunning;
    });
  });
  char b = 0;
  for (;;) {
    ssize_t n = ::read(g_signal_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // The start handler may still run (the upgrade): it is cut short.
  if (handlers.stop_requested) handlers.stop_requested();
  service_thread.join();
  UpdateRecord(path, [](Record* r) { r->state = kServiceStopPending; });
  if (handlers.stop) handlers.stop();
  UpdateRecord(path, [](Record* r) {
    r->state = kServiceStopped;
    r->pid = 0;
    r->start = 0;
  });
  return true;
}

}  // namespace orv::platform
