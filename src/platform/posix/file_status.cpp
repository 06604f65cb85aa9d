#include "platform/file_status.h"

#include <sys/stat.h>

namespace orv::platform {

namespace {

class StatFileStatus final : public FileStatusSource {
 public:
  bool Status(const std::string& path, FileStatus* out) override {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out->last_write_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
  }
};

}  // namespace

FileStatusSource& HostFileStatus() {
  static StatFileStatus source;
  return source;
}

}  // namespace orv::platform
