// Status of a file by its path: existence, size and last-write time, asked
// without opening the file.
//
// Windows: the path made absolute, then FindFirstFileA (a path with the
// wildcards '*' or '?' names no single file and is not found). Linux: stat.
#pragma once

#include <cstdint>
#include <string>

namespace orv::platform {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t last_write = 0;  // seconds since 1970 (UTC)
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
