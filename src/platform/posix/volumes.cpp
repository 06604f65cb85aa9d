// Linux drives: the mounts of /proc/self/mounts that hold a block-device
// file system.
//
// A mount counts when its source is a device under /dev/ and its type is
// not one of the pseudo, network, read-only image or memory file systems
// (squashfs, tmpfs, iso9660, nfs, cifs, fuse other than fuseblk, ...).
// overlay counts only as the root file system, which is what a container's
// root is. A mount point that is not a folder (a single file bind-mounted
// into a container) is left out, and a mount point mounted over again is
// listed once, where it first appeared. Labels come from the links of
// /dev/disk/by-label whose target is the mount's device.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/posix/proc_text.h"
#include "platform/volumes.h"

namespace orv::platform {

namespace {

// Undoes the octal escapes of the mount table (\040 for a blank, ...).
std::string DecodeOctal(std::string_view s) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 4 <= s.size() &&
        octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      if (v > 0 && v < 256) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Undoes the \xNN escapes of udev's link names.
std::string DecodeHex(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 4 <= s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      int v = hex(s[i + 2]) * 16 + hex(s[i + 3]);
      if (v > 0) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Counts(const std::string& device, const std::string& point, const std::string& type) {
  if (type == "overlay") return point == "/";
  if (device.rfind("/dev/", 0) != 0) return false;
  static const char* const kSkip[] = {"squashfs", "tmpfs", "devtmpfs", "ramfs", "iso9660", "udf", "nfs", "nfs4",
                                      "cifs", "smb3", "smbfs", "9p", "autofs", "proc", "sysfs", "devpts", "cgroup",
                                      "cgroup2", "overlay", "aufs", "ceph", "glusterfs"};
  for (const char* skip : kSkip) {
    if (type == skip) return false;
  }
  if (type.rfind("fuse", 0) == 0 && type != "fuseblk") return false;
  return true;
}

struct Mount {
  std::string device, point;
};

class MountVolumeSource final : public VolumeSource {
 public:
  MountVolumeSource(std::string root, std::function<bool(const std::string&)> is_directory)
      : root_(std::move(root)), is_directory_(std::move(is_directory)) {}

  std::vector<Volume> List() override {
    std::vector<Volume> out;
    for (const Mount& m : Mounts()) out.push_back(Volume{m.point, m.point, Label(m.device)});
    return out;
  }

  std::vector<std::string> Names() override {
    std::vector<std::string> out;
    for (const Mount& m : Mounts()) out.push_back(m.point);
    return out;
  }

  bool Space(const Volume& volume, std::uint64_t* total, std::uint64_t* free) override {
    struct statvfs st{};
    if (::statvfs(volume.root.c_str(), &st) != 0) return false;
    std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    *total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    *free = static_cast<std::uint64_t>(st.f_bfree) * unit;
    if (*free > *total) *free = *total;
    return true;
  }

  std::string SetSeparator() const override { return ","; }

 private:
  std::vector<Mount> Mounts() {
    std::vector<Mount> out;
    auto text = proc::ReadText(proc::Under(root_, "/proc/self/mounts"));
    if (!text) return out;
    for (std::string_view line : proc::Lines(*text)) {
      std::vector<std::string_view> w = proc::Words(line);
      if (w.size() < 3) continue;
      Mount m{DecodeOctal(w[0]), DecodeOctal(w[1])};
      std::string type(w[2]);
      auto same = std::find_if(out.begin(), out.end(), [&](const Mount& o) { return o.point == m.point; });
      if (same != out.end()) {
        // Mounted over: the later mount is what the folder now shows.
        if (Counts(m.device, m.point, type)) {
          same->device = m.device;
        } else {
          out.erase(same);
        }
        continue;
      }
      if (!Counts(m.device, m.point, type) || !is_directory_(m.point)) continue;
      out.push_back(std::move(m));
    }
    return out;
  }

  // The device's node name after following links inside the tree.
  std::string NodeName(const std::string& device) {
    std::string path = proc::Under(root_, device);
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return BaseName(resolved);
    return BaseName(device);
  }

  std::string Label(const std::string& device) {
    std::string node = NodeName(device);
    std::string folder = proc::Under(root_, "/dev/disk/by-label");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::string();
    std::string label;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      char target[PATH_MAX];
      ssize_t n = ::readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (BaseName(target) == node) {
        label = DecodeHex(name);
        break;
      }
    }
    ::closedir(dir);
    return label;
  }

  std::string root_;
  std::function<bool(const std::string&)> is_directory_;
};

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::unique_ptr<VolumeSource> MakeMountVolumeSource(std::string root,
                                                    std::function<bool(const std::string&)> is_directory) {
  return std::make_unique<MountVolumeSource>(std::move(root), std::move(is_directory));
}

VolumeSource& HostVolumes() {
  static MountVolumeSource source("/", IsDirectory);
  return source;
}

}  // namespace orv::platform
