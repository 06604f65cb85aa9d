#include "platform/file_read.h"

#include <windows.h>

#include "platform/files.h"

namespace orv::platform {

namespace {

class Win32ReadableFile final : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override { ::CloseHandle(handle_); }
  Win32ReadableFile(const Win32ReadableFile&) = delete;
  Win32ReadableFile& operator=(const Win32ReadableFile&) = delete;

  bool Size(std::uint64_t* size) override {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(handle_, &li) || li.QuadPart < 0) return false;
    *size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
  }

  bool Seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(handle_, li, nullptr, FILE_BEGIN) != 0;
  }

  std::int64_t Read(char* buffer, std::size_t n) override {
    DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, want, &got, nullptr)) return -1;
    return static_cast<std::int64_t>(got);
  }

  bool Identity(FileIdentity* id) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<ReadableFile> SystemFileOpener::OpenForReading(const std::string& path, FileLookup* answer) {
  FileLookup ignored = FileLookup::kFound;
  FileLookup& result = answer ? *answer : ignored;
  // A device name (IsDeviceName) names no log file and is refused without
  // a call: opening a serial port toggles its lines, and a volume or a disk
  // opened by name would read as a disk file of raw sectors.
  if (IsDeviceName(path)) {
    result = FileLookup::kNotFound;
    return nullptr;
  }
  // One call that can wait: the open itself, with every kind of sharing so
  // that the writer may go on appending, and may truncate, rename or delete
  // its log while it is read. What was opened is asked of the handle. No
  // backup semantics, so a folder's open fails (and the service's backup
  // right never reads past a file's permissions). A pipe's client end does
  // not wait to open (a busy pipe is ERROR_PIPE_BUSY at once), and the
  // identification level keeps a pipe's server from acting as the service.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    result = FileLookupOfError(error);
    if (error == ERROR_ACCESS_DENIED) {
      // A folder's open fails as access denied too, as does a file deleted
      // while another program holds it: the attributes tell them apart, so
      // that a folder reads as no file at all, not as one to try again. The
      // server has just answered, so this call does not wait for its
      // time-out.
      const DWORD attributes = ::GetFileAttributesA(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        result = FileLookup::kNotFound;
      }
    }
    return nullptr;
  }
  auto file = std::make_unique<Win32ReadableFile>(handle);  // closes the handle on every way out
  // Only disk files: a read of a pipe or a character device could block.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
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
