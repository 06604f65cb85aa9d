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
    if (need == 0 || need > 32768) return FileLookup::kUnknown;
    std::vector<char> full(need + 1, '\0');
    DWORD got = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0 || got >= full.size()) return FileLookup::kUnknown;
    if (path.find_first_of("*?") != std::string::npos) {
      // A pattern: the first file the search finds.
      WIN32_FIND_DATAA data{};
      HANDLE h = ::FindFirstFileA(full.data(), &data);
      if (h == INVALID_HANDLE_VALUE) return Failed();
      ::FindClose(h);
      out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      out->last_write_ns = UnixNanoseconds(data.ftLastWriteTime);
      return FileLookup::kFound;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(full.data(), GetFileExInfoStandard, &data)) return Failed();
    out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out->last_write_ns = UnixNanoseconds(data.ftLastWriteTime);
    return FileLookup::kFound;
  }

 private:
  // Only the system's "no such file" and "no such folder" say the file is
  // not there; a network path that did not answer (ERROR_BAD_NETPATH,
  // ERROR_NETNAME_DELETED, ...), a refused access or a sharing fault leave
  // it unknown.
  static FileLookup Failed() {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileLookup::kNotFound
                                                                           : FileLookup::kUnknown;
  }
};

}  // namespace

FileStatusSource& HostFileStatus() {
  static Win32FileStatus source;
  return source;
}

}  // namespace orv::platform
