// Status of a file by its path: existence, size and last-write time at the
// file system's own resolution, asked without opening the file.
//
// Windows: the path made absolute, then GetFileAttributesExA, which reads the
// file's own record (a directory entry can lag behind a file that a writer
// holds open); a path with the wildcards '*' or '?' gives the first file
// that FindFirstFileA finds for it. Times keep their 100 ns steps. Linux:
// stat, with nanoseconds. Not found: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND on Windows, ENOENT or ENOTDIR on Linux.
#pragma once

#include <cstdint>
#include <string>

namespace orv::platform {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t last_write_ns = 0;  // nanoseconds since 1970 (UTC)

  // The last-write time in whole seconds since 1970 (rounded down).
  std::int64_t LastWriteSeconds() const {
    const std::int64_t s = last_write_ns / 1000000000;
    return (last_write_ns % 1000000000 < 0) ? s - 1 : s;
  }
};

// What a status query found: the file, the system's word that it is not
// there (the file or a folder of its path does not exist), or nothing sure
// (access refused, a network path that did not answer, ...): a file that
// reads as unknown may still be there.
enum class FileLookup { kFound, kNotFound, kUnknown };

class FileStatusSource {
 public:
  virtual ~FileStatusSource() = default;
  // False when the file cannot be found or its status cannot be read.
  virtual bool Status(const std::string& path, FileStatus* out) = 0;
  // The status as Status reads it, and when it cannot be read, whether the
  // system said the file is not there. A source that cannot tell answers
  // kUnknown: only a sure "not there" may make a caller give a file up.
  virtual FileLookup Lookup(const std::string& path, FileStatus* out) {
    return Status(path, out) ? FileLookup::kFound : FileLookup::kUnknown;
  }
};

// The running host's files (stateless, shareable).
FileStatusSource& HostFileStatus();

}  // namespace orv::platform
