#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace orv::platform {

char PathSeparator() { return '\\'; }

std::string ProgramPath() {
  // MAX_PATH is not a limit for a program started from a long path: grow the
  // buffer until the whole path fits.
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

namespace {

// Closes a file handle when it goes out of scope.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

FileHandle OpenHandle(HANDLE h) { return FileHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

}  // namespace

// A byte far past any real end of file that appenders lock around their
// write. The lock guards only that byte, so readers and the data itself are
// never blocked.
constexpr DWORD kAppendLockLow = 0xFFFFFFFEu;
constexpr DWORD kAppendLockHigh = 0x7FFFFFFFu;

bool AppendToFile(const std::string& path, std::string_view data) {
  if (data.size() > 0xFFFFFFFFu) return false;
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes each WriteFile land at the
  // end of the file in one step on Windows file systems. Wine emulates it by
  // writing at the size it last saw, so two writers can overwrite each
  // other's line; every appender therefore also takes an exclusive lock on
  // kAppendLock* for its write (locks need read or write access, hence
  // FILE_READ_DATA). The sharing flags let other writers, readers and the
  // daily pruning (delete) use the file at the same time.
  FileHandle h = OpenHandle(::CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  OVERLAPPED at{};
  at.Offset = kAppendLockLow;
  at.OffsetHigh = kAppendLockHigh;
  // Without the lock (a file system that has none) the append is still one
  // write, which Windows itself keeps whole.
  bool locked = ::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
  DWORD written = 0;
  BOOL ok = ::WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  if (locked) ::UnlockFileEx(h.get(), 0, 1, 0, &at);
  return ok && written == data.size();
}

bool ReadFilePrefix(const std::string& path, std::size_t max_bytes, std::string* out) {
  out->clear();
  FileHandle h = OpenHandle(::CreateFileA(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  std::vector<char> buf(65536);
  while (out->size() < max_bytes) {
    DWORD want = static_cast<DWORD>(std::min(buf.size(), max_bytes - out->size()));
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf.data(), want, &got, nullptr) || got == 0) break;
    out->append(buf.data(), got);
  }
  return true;
}

bool FileExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != 0; }

bool MakeDirectory(const std::string& path) {
  if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  DWORD attr = ::GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool GetFileVersionNumbers(const std::string& path, unsigned* major, unsigned* minor) {
  *major = 0;
  *minor = 0;
  if (!FileExists(path)) return false;
  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<char> info(size);
  if (!::GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  char root[] = "\\";
  if (!::VerQueryValueA(info.data(), root, reinterpret_cast<void**>(&fixed), &len) || fixed == nullptr ||
      len < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  *major = HIWORD(fixed->dwFileVersionMS);
  *minor = LOWORD(fixed->dwFileVersionMS);
  return true;
}

}  // namespace orv::platform

namespace orv::platform {

bool CopyFileReplace(const std::string& from, const std::string& to) {
  std::string tmp = to + ".copying";
  if (!::CopyFileA(from.c_str(), tmp.c_str(), FALSE)) return false;
  // On the disk before it takes the target's place.
  // (A copy that cannot be opened for writing, a read-only one, goes on
  // unflushed.)
  HANDLE h = ::CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool flushed = true;
  if (h != INVALID_HANDLE_VALUE) {
    flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
  }
  if (!flushed) {
    ::DeleteFileA(tmp.c_str());
    return false;
  }
  if (!::MoveFileExA(tmp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::DeleteFileA(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace orv::platform
