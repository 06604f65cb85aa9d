#include "platform/notifier.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace orv::platform {

namespace {

// True when the process runs in the interactive window station, where a user
// can see and dismiss a box. A service's non-interactive station would keep
// a box (and the thread that shows it) waiting for ever.
bool InteractiveStation() {
  HWINSTA station = ::GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  // Tests and unattended runs set ORV_NO_MESSAGE_BOX so that nothing waits
  // for a click.
  const char* no_box = std::getenv("ORV_NO_MESSAGE_BOX");
  if (no_box != nullptr) return;
  if (!InteractiveStation()) return;
  ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace orv::platform
