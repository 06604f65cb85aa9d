#include "platform/files.h"

#include <algorithm>
#include <string_view>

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

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// "X:" at i.
bool DriveAt(std::string_view path, std::size_t i) {
  return i + 1 < path.size() && IsLetter(path[i]) && path[i + 1] == ':';
}
// "\\?\" or "\\.\" (either separator).
bool LongOrDevicePrefix(std::string_view path) {
  return path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '?' || path[2] == '.') && IsSep(path[3]);
}
// "UNC\" (any case) at i.
bool UncAt(std::string_view path, std::size_t i) {
  return path.size() > i + 3 && Upper(path[i]) == 'U' && Upper(path[i + 1]) == 'N' && Upper(path[i + 2]) == 'C' &&
         IsSep(path[i + 3]);
}

}  // namespace

std::string FolderKey(const std::string& path) {
  // Where the Windows form's name starts after its prefix, and what the key
  // starts with.
  std::size_t start = std::string::npos;
  std::string key;
  if (LongOrDevicePrefix(path)) {
    if (UncAt(path, 4)) {
      key = "\\\\";
      start = 8;
    } else if (DriveAt(path, 4)) {
      start = 4;
    }
  } else if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    key = "\\\\";
    start = 2;
  } else if (DriveAt(path, 0)) {
    start = 0;
  }
  if (start == std::string::npos) {
    const std::size_t last = path.find_last_of("\\/");
    if (last == std::string::npos) return "";
    if (last == 0) return path.substr(0, 1);
    return path.substr(0, last);
  }
  const std::size_t root = key.size();  // a network path's server name starts here
  for (std::size_t i = start; i < path.size(); ++i) {
    if (IsSep(path[i])) {
      if (key.size() > root && key.back() != '\\') key += '\\';
    } else {
      key += Lower(path[i]);
    }
  }
  const std::size_t last = key.find_last_of('\\');
  if (last == std::string::npos || last < root) {
    return root == 0 ? key.substr(0, 2) : key;  // "c:" for "C:name", or "\\server" alone
  }
  // The root folder of a drive keeps its separator: "c:\" is not "c:".
  if (root == 0 && last == 2) return key.substr(0, 3);
  return key.substr(0, last);
}

bool IsDeviceName(std::string_view path) {
  // "\??\": the object manager's names, taken as they stand.
  if (path.size() >= 4 && IsSep(path[0]) && path[1] == '?' && path[2] == '?' && IsSep(path[3])) return true;
  // "\\.\" or "\\?\" and anything but a drive path or "UNC\" ("\\.\C:"
  // alone is the volume).
  if (LongOrDevicePrefix(path) && !(DriveAt(path, 4) && path.size() > 6 && IsSep(path[6])) && !UncAt(path, 4)) {
    return true;
  }
  // The last name, after its folder or drive.
  std::size_t from = path.find_last_of("\\/");
  from = from == std::string_view::npos ? (DriveAt(path, 0) ? 2 : 0) : from + 1;
  std::string_view name = path.substr(from);
  // Up to an extension or a stream, trailing blanks dropped.
  name = name.substr(0, std::min(name.find_first_of(".:"), name.size()));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  auto is = [&name](std::string_view device) {
    if (name.size() != device.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (Upper(name[i]) != device[i]) return false;
    }
    return true;
  };
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (is(device)) return true;
  }
  // COM and LPT with a digit 1 to 9, or a superscript 1, 2 or 3.
  if (name.size() < 4 || name.size() > 5) return false;
  const std::string_view head = name.substr(0, 3), digit = name.substr(3);
  auto head_is = [&head](std::string_view device) {
    return Upper(head[0]) == device[0] && Upper(head[1]) == device[1] && Upper(head[2]) == device[2];
  };
  if (!head_is("COM") && !head_is("LPT")) return false;
  auto superscript = [](char c) { return c == '\xB9' || c == '\xB2' || c == '\xB3'; };
  if (digit.size() == 1) return (digit[0] >= '1' && digit[0] <= '9') || superscript(digit[0]);
  return digit[0] == '\xC2' && superscript(digit[1]);
}

std::string ProgramFolder() { return FolderOf(ProgramPath()); }

}  // namespace orv::platform
