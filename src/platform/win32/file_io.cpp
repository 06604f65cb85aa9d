/*
 * Wraps Windows file handles for job files. JobFile keeps its handle as an integer and either
 * creates a new file for writing or opens an existing disk file for reading. Writes and reads go
 * in chunks of at most 1 GiB, and Close flushes the file before closing it. The file also provides
 * a replace-by-move helper and a folder test.
 */
#include "platform/file_io.h"

#include <windows.h>

#include "platform/files.h"

namespace orv::platform {

namespace {
// These convert between the integer kept in JobFile and the HANDLE the API expects.
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t I(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
}  // namespace

JobFile::~JobFile() {
  if (handle_ != kInvalid) ::CloseHandle(H(handle_));
}

// A device name (IsDeviceName) is refused without a call: a job reads and
// writes files only, never a disk, a volume or a port.
std::unique_ptr<JobFile> JobFile::CreateNew(const std::string& path) {
  if (IsDeviceName(path)) return nullptr;
  // CREATE_NEW fails if the file already exists. Share mode 0 keeps others from opening the file
  // while it is held.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<JobFile>(I(h));
}

std::unique_ptr<JobFile> JobFile::OpenForReading(const std::string& path) {
  if (IsDeviceName(path)) return nullptr;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto file = std::make_unique<JobFile>(I(h));
  // When the handle is not a disk file, returning null destroys file, which closes the handle.
  if (::GetFileType(h) != FILE_TYPE_DISK) return nullptr;
  return file;
}

bool JobFile::WriteAll(const char* data, std::size_t n) {
  if (handle_ == kInvalid) return false;
  while (n > 0) {
    // Each chunk is capped at 1 GiB so its length fits a DWORD. Short writes loop to send the
    // rest, and a zero-byte write counts as failure.
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!::WriteFile(H(handle_), data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    n -= written;
  }
  return true;
}

std::int64_t JobFile::Read(char* buffer, std::size_t n) {
  if (handle_ == kInvalid) return -1;
  // Returns at most 1 GiB per call, 0 at the end of the file, and -1 on error.
  DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, chunk, &got, nullptr)) return -1;
  return static_cast<std::int64_t>(got);
}

bool JobFile::Size(std::uint64_t* size) {
  LARGE_INTEGER li{};
  if (handle_ == kInvalid || !::GetFileSizeEx(H(handle_), &li)) return false;
  *size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool JobFile::Close() {
  if (handle_ == kInvalid) return false;
  HANDLE h = H(handle_);
  // The handle is marked invalid first, so the destructor never closes it a second time, even when
  // Close fails.
  handle_ = kInvalid;
  // A handle opened only for reading cannot be flushed and fails with access denied; that case
  // still counts as success.
  bool ok = ::FlushFileBuffers(h) != 0 || ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::CloseHandle(h) != 0 && ok;
}

bool ReplaceFileWith(const std::string& from, const std::string& to) {
  // Overwrites any existing target. Write-through makes the call return only once the move has
  // been flushed to disk.
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool IsDirectory(const std::string& path) {
  // A path whose attributes cannot be read counts as not a folder.
  DWORD a = ::GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace orv::platform
