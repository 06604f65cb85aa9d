// Status of a file by its path: existence, size and last-write time at the
// file system's own resolution, asked without opening the file.
//
// Windows: the path made absolute, then GetFileAttributesExA, which reads the
// file's own record (a directory entry can lag behind a file that a writer
// holds open); a path with the wildcards '*' or '?' gives the first file
// that FindFirstFileA finds for it. Times keep their 100 ns steps. Linux:
// stat, with nanoseconds. A failure is read by FileLookupOfError.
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

// What the system answered about a path, for a status query or an open:
//  - kFound: the file is there (its status read, or it is open);
//  - kNotFound: the system says it is not there (no such file, or a folder
//    of its path does not exist or is a file); for an open also a name that
//    is no regular file (a folder, a device, a pipe): there is nothing there
//    to read, now or later;
//  - kRefused: the system answered at once but gave nothing: the file may
//    be there and cannot be read now (access denied, a sharing or lock
//    violation, a file deleted while still open, a name it does not take):
//    worth asking again later, and no reason to stop asking about others;
//  - kNoAnswer: the path did not answer (a file server that is down or cannot
//    be reached): nothing is known, and every further call in the same
//    folder would wait for the same time-out.
// FileLookupOfError says which error code gives which answer.
enum class FileLookup { kFound, kNotFound, kRefused, kNoAnswer };

// The answer a failed open or status query gives, from the system's error
// code: GetLastError() on Windows, errno elsewhere.
FileLookup FileLookupOfError(std::uint32_t code);

class FileStatusSource {
 public:
  virtual ~FileStatusSource() = default;
  // False when the file cannot be found or its status cannot be read.
  virtual bool Status(const std::string& path, FileStatus* out) = 0;
  // The status as Status reads it, and when it cannot be read, what the
  // system answered. A source that cannot tell answers kRefused: only a
  // sure "not there" may make a caller give a file up, and only a path that
  // did not answer may make it stop asking.
  virtual FileLookup Lookup(const std::string& path, FileStatus* out) {
    return Status(path, out) ? FileLookup::kFound : FileLookup::kRefused;
  }
};

// The running host's files (stateless, shareable).
FileStatusSource& HostFileStatus();

}  // namespace orv::platform
