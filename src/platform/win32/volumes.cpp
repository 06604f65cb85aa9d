// Windows drives: the letters of fixed (3), removable (2) and RAM (6)
// drives. Critical-error boxes are turned off before any call that
// touches a drive, so an empty removable drive answers with a failure
// instead of a box that would block the poll.
#include <windows.h>

#include "platform/volumes.h"

namespace orv::platform {

namespace {

// Turns critical-error boxes off for the process, once. The mode is
// process-wide, so it is set for good rather than around each call, where
// two threads would restore each other's modes.
class ErrorModeGuard {
 public:
  ErrorModeGuard() {
    static const bool done = [] {
      UINT old = ::SetErrorMode(0);
      ::SetErrorMode(old | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
      return true;
    }();
    (void)done;
  }
};

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }

class DriveVolumeSource final : public VolumeSource {
 public:
  std::vector<Volume> List() override {
    ErrorModeGuard guard;
    std::vector<Volume> out;
    for (const std::string& name : Letters()) {
      Volume v{name, RootOf(name[0]), name};
      char label[MAX_PATH + 1] = {};
      if (::GetVolumeInformationA(v.root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0)) {
        label[MAX_PATH] = '\0';
        v.label = label;
      }
      out.push_back(std::move(v));
    }
    return out;
  }

  std::vector<std::string> Names() override {
    ErrorModeGuard guard;
    return Letters();
  }

  bool Space(const Volume& volume, std::uint64_t* total, std::uint64_t* free) override {
    ErrorModeGuard guard;
    ULARGE_INTEGER avail{}, all{}, all_free{};
    if (!::GetDiskFreeSpaceExA(volume.root.c_str(), &avail, &all, &all_free)) return false;
    *total = all.QuadPart;
    *free = all_free.QuadPart > all.QuadPart ? all.QuadPart : all_free.QuadPart;
    return true;
  }

  std::string SetSeparator() const override { return std::string(); }

 private:
  static std::vector<std::string> Letters() {
    std::vector<std::string> out;
    DWORD mask = ::GetLogicalDrives();
    for (int bit = 0; bit < 26; ++bit) {
      if ((mask & (1u << bit)) == 0) continue;
      char letter = static_cast<char>('A' + bit);
      UINT type = ::GetDriveTypeA(RootOf(letter).c_str());
      if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK) out.emplace_back(1, letter);
    }
    return out;
  }
};

}  // namespace

VolumeSource& HostVolumes() {
  static DriveVolumeSource source;
  return source;
}

}  // namespace orv::platform
