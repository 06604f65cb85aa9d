#include "platform/files.h"

namespace orv::platform {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char sep = PathSeparator();
  if (folder.back() == sep || folder.back() == '/') return folder + name;
  return folder + sep + name;
}

std::string FolderOf(const std::string& path) {
  std::size_t pos = path.find_last_of(PathSeparator() == '\\' ? "\\/" : "/");
  if (pos == std::string::npos) return ".";
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

std::string ProgramFolder() { return FolderOf(ProgramPath()); }

}  // namespace orv::platform
