#include "platform/code_page.h"

namespace orv::platform {

// Text here is UTF-8 (or ASCII): every byte of a multi-byte character is
// 0x80 or above, so no byte after another can be taken for ASCII.
std::array<bool, 256> DoubleByteLeadBytes() { return {}; }

}  // namespace orv::platform
