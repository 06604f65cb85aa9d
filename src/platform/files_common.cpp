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

std::string PathRoot(const std::string& path) {
  auto sep = [&path](std::size_t i) { return i < path.size() && (path[i] == '\\' || path[i] == '/'); };
  auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  auto drive_at = [&path](std::size_t i) {
    const char c = i < path.size() ? path[i] : '\0';
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && i + 1 < path.size() && path[i + 1] == ':';
  };
  std::size_t server = std::string::npos;  // where a network path's server name starts
  std::size_t drive = std::string::npos;
  if (sep(0) && sep(1)) {
    if (path.size() > 3 && (path[2] == '?' || path[2] == '.') && sep(3)) {
      // The long or device form: "\\?\UNC\server\share\..." or "\\?\C:\...".
      if (lower(path.substr(4, 3)) == "unc" && sep(7)) {
        server = 8;
      } else if (drive_at(4)) {
        drive = 4;
      }
    } else {
      server = 2;
    }
  } else if (drive_at(0)) {
    drive = 0;
  }
  if (drive != std::string::npos) return lower(path.substr(drive, 2));
  if (server != std::string::npos) {
    auto next_sep = [&](std::size_t from) {
      while (from < path.size() && !sep(from)) ++from;
      return from;
    };
    const std::size_t server_end = next_sep(server);
    std::string root = "\\\\" + path.substr(server, server_end - server);
    if (server_end < path.size()) {
      const std::size_t share_end = next_sep(server_end + 1);
      root += '\\';
      root += path.substr(server_end + 1, share_end - server_end - 1);
    }
    return lower(std::move(root));
  }
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string::npos) return "";
  if (last == 0) return path.substr(0, 1);
  return path.substr(0, last);
}

std::string ProgramFolder() { return FolderOf(ProgramPath()); }

}  // namespace orv::platform
