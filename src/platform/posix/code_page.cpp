#include "platform/code_page.h"

namespace orv::platform {

// Text here is UTF-8 (or ASCII): every byte of a multi-byte character is
// 0x80 or above, so no byte after another can be taken for ASCII.
std::array<bool, 256> DoubleByteLeadBytes() { return {}; }

// File names, command output and log files are UTF-8 on Linux; pure ASCII
// is UTF-8 too, and cuts of it stay where they are.
bool CodePageIsUtf8() { return true; }

}  // namespace orv::platform
