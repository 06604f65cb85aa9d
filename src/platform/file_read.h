// Reading files that other programs keep writing: opened for shared reading
// (writers may append, truncate, rename or delete meanwhile), raw bytes
// without line-end translation, 64-bit sizes and positions. Only regular
// files are opened, and the open itself never waits on what it opens (a
// pipe, a device or a folder is refused before anything is read from it).
// On Windows a device name (IsDeviceName in platform/files.h) is refused
// without a call; POSIX systems have no such names, and there a device is
// refused by its type, read before it is opened.
// An open makes one call that can wait for a file server's time-out: a
// server that does not answer costs an open one wait, not one per step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_status.h"

namespace orv::platform {

// Which file an open file is, whatever its name: the device and inode on
// POSIX systems, the volume serial number and file index on Windows. Two
// files that exist at the same time never have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// One open file; closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's current size in bytes; false when it cannot be read.
  virtual bool Size(std::uint64_t* size) = 0;
  // Moves the read position to offset from the start; false on failure.
  virtual bool Seek(std::uint64_t offset) = 0;
  // Reads at most n bytes at the read position: the count read, 0 at the
  // end of the file, -1 on failure.
  virtual std::int64_t Read(char* buffer, std::size_t n) = 0;
  // The file's identity; false when it cannot be read.
  virtual bool Identity(FileIdentity* id) = 0;
};

// Opens files for shared reading; a seam so that tests can make the opens,
// status and seek calls fail.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Null when the file cannot be opened or is not a regular file. *answer
  // (when not null) tells what the system answered: kFound when opened, else
  // kNotFound (nothing there, or no regular file: a folder, a device, a
  // pipe), kRefused (there, perhaps, but not to be opened now) or kNoAnswer
  // (the path did not answer).
  virtual std::unique_ptr<ReadableFile> OpenForReading(const std::string& path, FileLookup* answer) = 0;
};

// The host's files.
class SystemFileOpener final : public FileOpener {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path, FileLookup* answer) override;
};

// The process-wide opener of the host's files.
FileOpener& HostFiles();

}  // namespace orv::platform
