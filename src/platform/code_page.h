// The system's text code page as far as byte-wise text handling needs it.
#pragma once

#include <array>

namespace orv::platform {

// For each byte value: true when it starts a double-byte character of the
// system code page, so that the byte after it belongs to that character
// (and may look like an ASCII letter). All false where text is UTF-8 or a
// single-byte code page.
std::array<bool, 256> DoubleByteLeadBytes();

// True when the system's text is UTF-8, whose characters are one to four
// bytes: on Windows when the system code page is 65001 (a setting that
// Windows 10 1903 and Windows Server 2019 offer), on Linux always.
bool CodePageIsUtf8();

}  // namespace orv::platform
