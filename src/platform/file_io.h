// Files that one job owns while it works on them: a new file written from
// the network and put in place as a whole, or a file sent away that nobody
// may change meanwhile. Binary, 64-bit sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::platform {

class JobFile {
 public:
  // Adopts an open handle (a descriptor on Linux, a HANDLE on Windows).
  explicit JobFile(std::intptr_t handle) : handle_(handle) {}
  ~JobFile();
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // Creates a new file for writing; fails when a file of that name exists.
  // On Windows no other program may open it while it is open, and both this
  // and OpenForReading refuse a device name (IsDeviceName) without a call.
  static std::unique_ptr<JobFile> CreateNew(const std::string& path);
  // Opens an existing regular file for reading. On Windows the open fails
  // when another program has the file open, and nobody else can open it
  // while this job reads it.
  static std::unique_ptr<JobFile> OpenForReading(const std::string& path);

  // Writes all n bytes; false on failure (a full disk, for example).
  bool WriteAll(const char* data, std::size_t n);
  // Reads at most n bytes: the count read, 0 at the end, -1 on failure.
  std::int64_t Read(char* buffer, std::size_t n);
  // The file's size in bytes.
  bool Size(std::uint64_t* size);
  // Flushes written data to the disk and closes; false when that failed.
  bool Close();

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t handle_ = kInvalid;
};

// Puts the file from in the place of the file to (replacing it when it
// exists) in one step: to is either the old file or the whole new one.
bool ReplaceFileWith(const std::string& from, const std::string& to);
// True when path names an existing folder.
bool IsDirectory(const std::string& path);

}  // namespace orv::platform
