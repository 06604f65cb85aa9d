#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/procfs.h"

#define ORV_STR2(x) #x
#define ORV_STR(x) ORV_STR2(x)

// Linux program files have no version resource: each program carries this
// marker instead, and GetFileVersionNumbers looks for it in a file's bytes.
extern "C" __attribute__((used)) const char orv_file_version_marker[] =
    "ORV-FILE-VERSION=" ORV_STR(ORV_VERSION_MAJOR) "." ORV_STR(ORV_VERSION_MINOR) ";";

namespace orv::platform {

char PathSeparator() { return '/'; }

std::string ProgramPath() {
  // The reader of every process's program path, so that this program's own
  // path and the others' stand on one basis (a replaced program file's
  // " (deleted)" mark dropped alike).
  return ReadProcExePath("/proc", static_cast<std::uint32_t>(::getpid()));
}

bool AppendToFile(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(data.size());
}

bool ReadFilePrefix(const std::string& path, std::size_t max_bytes, std::string* out) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  while (out->size() < max_bytes) {
    std::size_t want = std::min(sizeof buf, max_bytes - out->size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool GetFileVersionNumbers(const std::string& path, unsigned* major, unsigned* minor) {
  *major = 0;
  *minor = 0;
  std::string data;
  if (!ReadFilePrefix(path, 256u << 20, &data)) return false;
  // Built from two pieces so that this function's own text is no match.
  std::string key = std::string("ORV-FILE-") + "VERSION=";
  std::size_t pos = data.find(key);
  if (pos == std::string::npos) return false;
  unsigned a = 0, b = 0;
  if (std::sscanf(data.c_str() + pos + key.size(), "%5u.%5u;", &a, &b) != 2 || a > 65535 || b > 65535) return false;
  *major = a;
  *minor = b;
  return true;
}

}  // namespace orv::platform

namespace orv::platform {

bool CopyFileReplace(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The new file keeps the permission bits of the file it replaces, so an
  // upgraded program stays executable; a file that did not exist gets the
  // bits of a program file.
  struct stat target{};
  mode_t mode = ::stat(to.c_str(), &target) == 0 ? (target.st_mode & 07777) : 0755;
  std::string tmp = to + ".copying";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // Set explicitly: the creation mode passes through the umask, and a stale
  // copy keeps whatever mode it had.
  if (::fchmod(out, mode) != 0) {
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // On the disk before it takes the target's place.
  if (ok && ::fsync(out) != 0 && errno != EINVAL) ok = false;
  if (::close(out) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace orv::platform
