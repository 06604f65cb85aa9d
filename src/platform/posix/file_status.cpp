#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace orv::platform {

namespace {

class StatFileStatus final : public FileStatusSource {
 public:
  bool Status(const std::string& path, FileStatus* out) override { return Lookup(path, out) == FileLookup::kFound; }

  FileLookup Lookup(const std::string& path, FileStatus* out) override {
    // An empty name names no file.
    if (path.empty()) return FileLookup::kNotFound;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? FileLookup::kNotFound : FileLookup::kUnknown;
    }
    out->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out->last_write_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return FileLookup::kFound;
  }
};

}  // namespace

FileStatusSource& HostFileStatus() {
  static StatFileStatus source;
  return source;
}

}  // namespace orv::platform
