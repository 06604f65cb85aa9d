#include "platform/file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  bool Size(std::uint64_t* size) override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  bool Seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
  }

  std::int64_t Read(char* buffer, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return got < 0 ? -1 : static_cast<std::int64_t>(got);
    }
  }

  bool Identity(FileIdentity* id) override {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->index = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ReadableFile> SystemFileOpener::OpenForReading(const std::string& path, FileLookup* answer) {
  FileLookup ignored = FileLookup::kFound;
  FileLookup& result = answer ? *answer : ignored;
  auto failed = [&result](int error) {
    result = FileLookupOfError(static_cast<std::uint32_t>(error));
    return nullptr;
  };
  // Only regular files: a folder, a pipe or a device is not a log file, and
  // opening some devices does something (a watchdog arms, a tape rewinds).
  // So the name is checked first, without opening it: the one call that
  // waits when a network file system does not answer, and then nothing
  // more is asked. The open does not wait either (O_NONBLOCK) in case the
  // name changed in between, and the opened file is checked again. For a
  // regular file O_NONBLOCK changes nothing.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    result = FileLookup::kNotFound;
    return nullptr;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  auto file = std::make_unique<PosixReadableFile>(fd);  // closes fd on every way out
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    result = FileLookup::kNotFound;
    return nullptr;
  }
  result = FileLookup::kFound;
  return file;
}

FileOpener& HostFiles() {
  static SystemFileOpener opener;
  return opener;
}

}  // namespace orv::platform
