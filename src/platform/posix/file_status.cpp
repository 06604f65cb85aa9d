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
      return FileLookupOfError(static_cast<std::uint32_t>(errno));
    }
    out->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out->last_write_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return FileLookup::kFound;
  }
};

}  // namespace

// Not there: ENOENT (no such file or folder), ENOTDIR (a folder of the path
// is a file).
// Did not answer (a network file system whose server is down or cannot be
// reached; the error comes after the time-out, or says the link is gone):
// ETIMEDOUT, EHOSTUNREACH, EHOSTDOWN, ENETUNREACH, ENETDOWN, ENETRESET,
// ECONNABORTED, ECONNRESET, ECONNREFUSED, ENOTCONN, ENOLINK, ECOMM.
// Refused now, every other error, an answer that came at once: EACCES and
// EPERM (no right to it), EBUSY and ETXTBSY (in use), EAGAIN (a mandatory
// lock), ESTALE (the server dropped the file's handle: it answered), EIO,
// ENAMETOOLONG, ELOOP, EMFILE, ENFILE, ENOMEM, ...
FileLookup FileLookupOfError(std::uint32_t code) {
  switch (static_cast<int>(code)) {
    case ENOENT:
    case ENOTDIR:
      return FileLookup::kNotFound;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case ENOTCONN:
    case ENOLINK:
    case ECOMM:
      return FileLookup::kNoAnswer;
    default:
      return FileLookup::kRefused;
  }
}

FileStatusSource& HostFileStatus() {
  static StatFileStatus source;
  return source;
}

}  // namespace orv::platform
