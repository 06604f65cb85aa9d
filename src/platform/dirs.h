// Directory listing and drives, for the manager's file browser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

// A time in the host's local zone, broken down.
struct LocalStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct DirEntry {
  std::string name;  // without its folder
  bool is_dir = false;
  std::uint64_t size = 0;  // files only
  LocalStamp modified;     // last write, local time
};

class DirSource {
 public:
  virtual ~DirSource() = default;
  // The roots of the fixed drives, "C:\" to "Z:\" in order. False when the
  // platform has no drives (Linux), where "/" is an ordinary folder.
  virtual bool FixedDrives(std::vector<std::string>* roots) = 0;
  // The entries that match path followed by "*.*" ("C:\Temp\" lists C:\Temp,
  // "C:\Temp" lists the entries of C:\ that begin with Temp, "" the current
  // folder), in the file system's order, "." and ".." left out, at most
  // max_entries. On Linux the part after the last '/' is the name prefix.
  // False when the folder cannot be read.
  virtual bool List(const std::string& path, std::size_t max_entries, std::vector<DirEntry>* out) = 0;
};

class SystemDirSource final : public DirSource {
 public:
  bool FixedDrives(std::vector<std::string>* roots) override;
  bool List(const std::string& path, std::size_t max_entries, std::vector<DirEntry>* out) override;
};

}  // namespace orv::platform
