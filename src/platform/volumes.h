// The host's local file systems ("drives") and their sizes.
//
// Windows: every drive letter of a fixed, removable or RAM disk, named by
// its letter ("C", root "C:\"), labelled with its volume name (the letter
// alone when the volume information cannot be read). Linux: every mount of
// a block-device file system, named by its mount point; see
// posix/volumes.cpp for which mounts count.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::platform {

struct Volume {
  std::string name;   // drive letter, or mount point
  std::string root;   // path to ask for the size
  std::string label;  // volume label ("" for a volume without one)
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The drives in the host's order (letters rising; mount-table order),
  // with labels.
  virtual std::vector<Volume> List() = 0;
  // Only the names of the drives List() would give, without asking for labels.
  virtual std::vector<std::string> Names() = 0;
  // Total and free bytes (free: all free bytes, not just the caller's
  // share); false when the volume cannot be asked (no medium, gone).
  virtual bool Space(const Volume& volume, std::uint64_t* total, std::uint64_t* free) = 0;
  // What joins the names into the drive-set text: "" for letters, "," for
  // mount points.
  virtual std::string SetSeparator() const = 0;
};

// The running host's drives (stateless, shareable).
VolumeSource& HostVolumes();

#ifndef _WIN32
// Mounts from root/proc/self/mounts, labels from root/dev/disk/by-label.
// is_directory decides whether a mount point is a folder (bind-mounted
// single files are left out); sizes come from statvfs on the mount point.
std::unique_ptr<VolumeSource> MakeMountVolumeSource(std::string root,
                                                    std::function<bool(const std::string&)> is_directory);
#endif

}  // namespace orv::platform
