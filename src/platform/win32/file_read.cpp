#include "platform/file_read.h"

#include <windows.h>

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

std::unique_ptr<ReadableFile> SystemFileOpener::OpenForReading(const std::string& path) {
  // Only disk files. The name is checked first: a folder or a device is
  // refused before any open; a pipe name is refused by the type check below
  // (opening a pipe's client end does not wait).
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return nullptr;
  }
  // Every kind of sharing, so that the writer may go on appending, and may
  // truncate, rename or delete its log while it is read.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Only disk files: a folder cannot be read, a pipe or device could block.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<Win32ReadableFile>(handle);
}

FileOpener& HostFiles() {
  static SystemFileOpener opener;
  return opener;
}

}  // namespace orv::platform
