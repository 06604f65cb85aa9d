// The system's text code page as far as byte-wise text handling needs it.
#pragma once

#include <array>

namespace orv::platform {

// For each byte value: true when it starts a double-byte character of the
// system code page, so that the byte after it belongs to that character
// (and may look like an ASCII letter). All false where text is UTF-8 or a
// single-byte code page.
std::array<bool, 256> DoubleByteLeadBytes();

}  // namespace orv::platform
