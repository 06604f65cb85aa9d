/*
 * Works on POSIX descriptors. A JobFile owns one descriptor, created exclusively for writing or
 * opened for reading, and closes it at destruction unless Close already did. ReplaceFileWith and
 * IsDirectory act on paths.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

JobFile::~JobFile() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
}

std::unique_ptr<JobFile> JobFile::CreateNew(const std::string& path) {
  // O_EXCL makes the open fail when the path exists, so no existing file is overwritten. The mode
  // 0644 is then reduced by the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<JobFile>(fd);
}

std::unique_ptr<JobFile> JobFile::OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<JobFile>(fd);
  struct stat st {};
  // For a non-regular file, returning null destroys the JobFile, which closes the descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return file;
}

bool JobFile::WriteAll(const char* data, std::size_t n) {
  if (handle_ == kInvalid) return false;
  while (n > 0) {
    ssize_t w = ::write(static_cast<int>(handle_), data, n);
    // Interrupted writes are retried, and short writes advance until all n bytes are written. A
    // zero return counts as failure.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::int64_t JobFile::Read(char* buffer, std::size_t n) {
  if (handle_ == kInvalid) return -1;
  for (;;) {
    ssize_t r = ::read(static_cast<int>(handle_), buffer, n);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
  }
}

bool JobFile::Size(std::uint64_t* size) {
  struct stat st {};
  if (handle_ == kInvalid || ::fstat(static_cast<int>(handle_), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool JobFile::Close() {
  if (handle_ == kInvalid) return false;
  int fd = static_cast<int>(handle_);
  // Clearing the handle first stops the destructor from closing it again, even when Close fails.
  // EINVAL from fsync, meaning the file cannot be synced, is not counted as an error.
  handle_ = kInvalid;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  return ::close(fd) == 0 && ok;
}

// On one file system, rename replaces an existing target in a single step; across file systems it
// fails.
bool ReplaceFileWith(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orv::platform
