// Status of a file by its path: existence, size and last-write time at the
// file system's own resolution, asked without opening the file.
//
// Windows: the path made absolute, then GetFileAttributesExA, which reads the
// file's own record (a directory entry can lag behind a file that a writer
// holds open); a path with the wildcards '*' or '?' gives the first file
// that FindFirstFileA finds for it. Times keep their 100 ns steps. Linux:
// stat, with nanoseconds.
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

class FileStatusSource {
 public:
  virtual ~FileStatusSource() = default;
  // False when the file cannot be found or its status cannot be read.
  virtual bool Status(const std::string& path, FileStatus* out) = 0;
};

// The running host's files (stateless, shareable).
FileStatusSource& HostFileStatus();

}  // namespace orv::platform
