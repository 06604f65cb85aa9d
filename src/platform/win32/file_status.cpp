#include "platform/file_status.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::platform {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 116444736000000000LL;

// A file time as nanoseconds since 1970; times beyond what 64 bits of
// nanoseconds hold (before 1678 or after 2262) are pinned to the bounds.
std::int64_t UnixNanoseconds(const FILETIME& t) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  constexpr std::int64_t kMaxTicks = INT64_MAX / 100;
  std::int64_t since = ticks > static_cast<std::uint64_t>(INT64_MAX) ? kMaxTicks
                                                                      : static_cast<std::int64_t>(ticks) - kEpochDelta;
  since = std::clamp(since, -kMaxTicks, kMaxTicks);
  return since * 100;
}

class Win32FileStatus final : public FileStatusSource {
 public:
  bool Status(const std::string& path, FileStatus* out) override { return Lookup(path, out) == FileLookup::kFound; }

  FileLookup Lookup(const std::string& path, FileStatus* out) override {
    // An empty name names no file.
    if (path.empty()) return FileLookup::kNotFound;
    // The path made absolute first, as relative names are read against the
    // current folder; the answer sizes the buffer.
    DWORD need = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (need == 0 || need > 32768) return FileLookup::kRefused;
    std::vector<char> full(need + 1, '\0');
    DWORD got = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0 || got >= full.size()) return FileLookup::kRefused;
    if (path.find_first_of("*?") != std::string::npos) {
      // A pattern: the first file the search finds.
      WIN32_FIND_DATAA data{};
      HANDLE h = ::FindFirstFileA(full.data(), &data);
      if (h == INVALID_HANDLE_VALUE) return FileLookupOfError(::GetLastError());
      ::FindClose(h);
      out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      out->last_write_ns = UnixNanoseconds(data.ftLastWriteTime);
      return FileLookup::kFound;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(full.data(), GetFileExInfoStandard, &data)) {
      return FileLookupOfError(::GetLastError());
    }
    out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out->last_write_ns = UnixNanoseconds(data.ftLastWriteTime);
    return FileLookup::kFound;
  }
};

}  // namespace

// Not there: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a folder of the path
// does not exist or is a file).
// Did not answer (a file server that is down or cannot be reached; the error
// comes after the network's time-out, or says the session is gone):
// ERROR_REM_NOT_LIST, ERROR_BAD_NETPATH, ERROR_NETWORK_BUSY,
// ERROR_DEV_NOT_EXIST, ERROR_UNEXP_NET_ERR, ERROR_NETNAME_DELETED,
// ERROR_SEM_TIMEOUT, ERROR_VC_DISCONNECTED, ERROR_CONNECTION_UNAVAIL,
// ERROR_NO_NETWORK, ERROR_CONNECTION_REFUSED, ERROR_GRACEFUL_DISCONNECT,
// ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE,
// ERROR_PROTOCOL_UNREACHABLE, ERROR_PORT_UNREACHABLE,
// ERROR_CONNECTION_ABORTED, ERROR_TIMEOUT, ERROR_NOT_CONNECTED.
// Refused now, every other error, an answer that came at once:
// ERROR_ACCESS_DENIED (no right to it, a file deleted while another program
// still holds it open, a folder opened as a file), ERROR_SHARING_VIOLATION,
// ERROR_LOCK_VIOLATION, ERROR_DELETE_PENDING, ERROR_NETWORK_ACCESS_DENIED,
// ERROR_BAD_NET_NAME (the server answered that it has no such share, as
// while it starts), ERROR_BAD_NET_RESP, ERROR_LOGON_FAILURE, ERROR_NOT_READY,
// ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE, ERROR_PIPE_BUSY, ...
FileLookup FileLookupOfError(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return FileLookup::kNotFound;
    case ERROR_REM_NOT_LIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETWORK_BUSY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETNAME_DELETED:
    case ERROR_SEM_TIMEOUT:
    case ERROR_VC_DISCONNECTED:
    case ERROR_CONNECTION_UNAVAIL:
    case ERROR_NO_NETWORK:
    case ERROR_CONNECTION_REFUSED:
    case ERROR_GRACEFUL_DISCONNECT:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_PROTOCOL_UNREACHABLE:
    case ERROR_PORT_UNREACHABLE:
    case ERROR_CONNECTION_ABORTED:
    case ERROR_TIMEOUT:
    case ERROR_NOT_CONNECTED:
      return FileLookup::kNoAnswer;
    default:
      return FileLookup::kRefused;
  }
}

FileStatusSource& HostFileStatus() {
  static Win32FileStatus source;
  return source;
}

}  // namespace orv::platform
