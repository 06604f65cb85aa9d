/*
 * Lists Windows folders. FixedDrives gives the roots of fixed disks, and List reads one folder's
 * entries with FindFirstFile/FindNextFile, giving sizes and local-time modification stamps.
 */
#include "platform/dirs.h"

#include <windows.h>

namespace orv::platform {

bool SystemDirSource::FixedDrives(std::vector<std::string>* roots) {
  roots->clear();
  // Letters start at C, so A and B are never listed. The result is always true, even when no fixed
  // drive is found.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::string root = std::string(1, letter) + ":\\";
    if (::GetDriveTypeA(root.c_str()) == DRIVE_FIXED) roots->push_back(root);
  }
  return true;
}

bool SystemDirSource::List(const std::string& path, std::size_t max_entries, std::vector<DirEntry>* out) {
  out->clear();
  // The pattern is appended directly, so path must already end in a separator, for example
  // "C:\Logs\" gives "C:\Logs\*.*".
  std::string pattern = path + "*.*";
  WIN32_FIND_DATAA fd;
  HANDLE h = ::FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    entry.is_dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders report size 0; a file's size is joined from its two 32-bit halves.
    entry.size = entry.is_dir ? 0 : (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    FILETIME local;
    SYSTEMTIME st;
    // If either time conversion fails, modified keeps its default value.
    if (::FileTimeToLocalFileTime(&fd.ftLastWriteTime, &local) && ::FileTimeToSystemTime(&local, &st)) {
      entry.modified = LocalStamp{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    }
    out->push_back(std::move(entry));
  } while (out->size() < max_entries && ::FindNextFileA(h, &fd));
  ::FindClose(h);
  return true;
}

}  // namespace orv::platform
