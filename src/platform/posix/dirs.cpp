/*
 * Lists directory entries on Linux. List splits the path into a folder and a name prefix, reads
 * the folder with readdir, and fills one entry per match with its type, size and local
 * modification time. FixedDrives reports no drive roots.
 */
#include "platform/dirs.h"

#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

namespace orv::platform {

// With no drive letters on Linux, the list is emptied and false returned.
bool SystemDirSource::FixedDrives(std::vector<std::string>* roots) {
  roots->clear();
  return false;
}

bool SystemDirSource::List(const std::string& path, std::size_t max_entries, std::vector<DirEntry>* out) {
  out->clear();
  // "folder/prefix": the entries of folder whose names begin with prefix,
  // as the Windows pattern path + "*.*" matches them.
  std::string folder, prefix;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    prefix = path;
  } else {
    // "/tmp" gives folder "/" and prefix "tmp", and "logs/a" gives "logs" and "a". A trailing
    // slash leaves an empty prefix, which matches every name.
    folder = slash == 0 ? "/" : path.substr(0, slash);
    prefix = path.substr(slash + 1);
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  std::string base = folder == "/" ? "/" : folder + "/";
  // readdir order is unspecified, so which entries survive the cap depends on it.
  while (out->size() < max_entries) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    // An entry that vanished between the listing and its status is left out.
    if (::lstat((base + name).c_str(), &st) != 0) continue;
    // A link reports its target's type and size; a dangling link keeps its own status.
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      if (::stat((base + name).c_str(), &target) == 0) st = target;
    }
    DirEntry entry;
    entry.name = name;
    entry.is_dir = S_ISDIR(st.st_mode);
    entry.size = entry.is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    std::time_t t = st.st_mtime;
    std::tm tm{};
    // If localtime_r fails, modified keeps its default.
    if (::localtime_r(&t, &tm)) {
      entry.modified = LocalStamp{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }
    out->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

}  // namespace orv::platform
