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

long ParseLong(std::string_view text) {
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || v > 100000000L) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

Record Decode(const std::string& text) {
  Record r;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "binary") {
      r.binary = std::string(value);
    } else if (key == "state") {
      r.state = static_cast<int>(ParseLong(value));
    } else if (key == "pid") {
      r.pid = ParseLong(value);
    } else if (key == "start") {
      std::uint64_t v = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || v > (~std::uint64_t{0} - 9) / 10) {
          v = 0;
          break;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      r.start = v;
    } else if (key == "args" && !value.empty()) {
      std::size_t p = 0;
      for (;;) {
        std::size_t tab = value.find('\t', p);
        r.args.emplace_back(value.substr(p, tab == std::string_view::npos ? std::string_view::npos : tab - p));
        if (tab == std::string_view::npos) break;
        p = tab + 1;
      }
    }
  }
  return r;
}

// The state file held under an exclusive lock for one read-modify-write;
// the service process and command-line processes update it in turn.
class LockedFile {
 public:
  LockedFile(const std::string& path, bool create) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    } else {
      error_ = errno;
    }
  }
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int error() const { return error_; }

  bool Read(Record* r) {
    std::string text;
    char buf[4096];
    if (::lseek(fd_, 0, SEEK_SET) < 0) return false;
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0 || text.size() > 65536) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    *r = Decode(text);
    return true;
  }

  bool Write(const Record& r) {
    std::string text = Encode(r);
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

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
  explicit StandInServiceControl(std::string conf_folder) : folder_(std::move(conf_folder)) {}

  int QueryState(const std::string& name) override {
    LockedFile f(StatePath(folder_, name), false);
    Record r;
    if (!f.ok() || !f.Read(&r)) return kServiceUnavailable;
    return EffectiveState(r);
  }

  bool Start(const std::string& name, const std::vector<std::string>& args) override {
    LockedFile f(StatePath(folder_, name), false);
    Record r;
    if (!f.ok() || !f.Read(&r) || EffectiveState(r) != kServiceStopped) return false;
    r.state = kServiceStartPending;
    r.pid = 0;
    r.args = args;
    if (!SpawnService(r.binary, name, &r.pid)) return false;
    r.start = ProcessStart(r.pid);
    return f.Write(r);
  }

  bool Stop(const std::string& name) override {
    LockedFile f(StatePath(folder_, name), false);
    Record r;
    if (!f.ok() || !f.Read(&r)) return false;
    int state = EffectiveState(r);
    if (state == kServiceStopped || r.pid <= 0) return false;
    if (::kill(static_cast<pid_t>(r.pid), SIGTERM) != 0) return false;
    r.state = kServiceStopPending;
    f.Write(r);
    return true;
  }

  bool Create(const std::string& name, const std::string& display_name, const std::string& binary_path,
              std::string* error) override {
    (void)display_name;
    ::mkdir(folder_.c_str(), 0755);
    LockedFile f(StatePath(folder_, name), true);
    if (!f.ok()) {
      *error = f.error() == EEXIST ? "The specified service already exists." : std::strerror(f.error());
      return false;
    }
    Record r;
    r.binary = binary_path.find_first_of(" \t") == std::string::npos ? binary_path : "\"" + binary_path + "\"";
    if (!f.Write(r)) {
      *error = std::strerror(errno);
      ::unlink(StatePath(folder_, name).c_str());
      return false;
    }
    return true;
  }

  bool Delete(const std::string& name, std::string* error) override {
    if (::unlink(StatePath(folder_, name).c_str()) != 0) {
      *error = errno == ENOENT ? "The specified service does not exist as an installed service." : std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  std::string folder_;
};

int g_signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
  errno = saved;
}

// Updates the record if the file still exists (it may have been removed).
void UpdateRecord(const std::string& path, const std::function<void(Record*)>& change) {
  LockedFile f(path, false);
  Record r;
  if (!f.ok() || !f.Read(&r)) return;
  change(&r);
  f.Write(r);
}

}  // namespace

std::unique_ptr<ServiceControl> MakeServiceControl(const std::string& conf_folder) {
  return std::make_unique<StandInServiceControl>(conf_folder);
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
    LockedFile f(path, false);
    if (!f.ok() || !f.Read(&claimed) || claimed.state != kServiceStartPending) {
      *error = "The service process could not connect to the service controller.";
      return false;
    }
    claimed.pid = static_cast<long>(::getpid());
    claimed.start = ProcessStart(claimed.pid);
    f.Write(claimed);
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
