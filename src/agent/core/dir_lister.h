// CDirLister: answers the manager's file browser with the fixed drives
// (path "/") or the entries of one directory, as rows of six '|'-separated
// fields: "-", "-", size or "-", last-write time or "-", "d" or "f", name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/dirs.h"

namespace orv {

class CDirLister {
 public:
  // At most this many entries are listed.
  static constexpr std::size_t kMaxEntries = 4095;

  // The running host.
  CDirLister();
  // A given source (tests).
  explicit CDirLister(platform::DirSource& source);
  CDirLister(const CDirLister&) = delete;
  CDirLister& operator=(const CDirLister&) = delete;

  // The entry rows of a path; empty when it cannot be read. GetCount gives
  // their number afterwards.
  std::vector<std::string> List(const std::string& path);
  int GetCount() const { return m_Count; }

  // One row of a directory entry; the name is made safe for a line.
  static std::string EntryRow(const platform::DirEntry& entry);
  // The row of a drive root.
  static std::string DriveRow(const std::string& root);

 private:
  std::unique_ptr<platform::DirSource> own_source_;
  platform::DirSource* source_;
  int m_Count = 0;
};

}  // namespace orv
