// Reading files that other programs keep writing: opened for shared reading
// (writers may append, truncate, rename or delete meanwhile), raw bytes
// without line-end translation, 64-bit sizes and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::platform {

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
};

// Opens files for shared reading; a seam so that tests can make the
// status and seek calls fail.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Null when the file cannot be opened.
  virtual std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) = 0;
};

// The host's files.
class SystemFileOpener final : public FileOpener {
 public:
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override;
};

// The process-wide opener of the host's files.
FileOpener& HostFiles();

}  // namespace orv::platform
