#include "platform/file_status.h"

#include <windows.h>

#include <vector>

namespace orv::platform {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;

class FindFileStatus final : public FileStatusSource {
 public:
  bool Status(const std::string& path, FileStatus* out) override {
    if (path.empty() || path.find_first_of("*?") != std::string::npos) return false;
    // The path made absolute first, as relative names are read against the
    // current folder; the answer sizes the buffer.
    DWORD need = ::GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
    if (need == 0 || need > 32768) return false;
    std::vector<char> full(need + 1, '\0');
    DWORD got = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0 || got >= full.size()) return false;
    WIN32_FIND_DATAA data{};
    HANDLE h = ::FindFirstFileA(full.data(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    out->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::uint64_t ft =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    out->last_write = ft >= kEpochDelta ? static_cast<std::int64_t>((ft - kEpochDelta) / 10000000ULL) : 0;
    return true;
  }
};

}  // namespace

FileStatusSource& HostFileStatus() {
  static FindFileStatus source;
  return source;
}

}  // namespace orv::platform
