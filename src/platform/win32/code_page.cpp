#include "platform/code_page.h"

#include <windows.h>

namespace orv::platform {

std::array<bool, 256> DoubleByteLeadBytes() {
  std::array<bool, 256> leads{};
  CPINFO info{};
  if (!::GetCPInfo(CP_ACP, &info)) return leads;
  // Pairs of inclusive ranges, ended by a pair of zeros.
  for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
    for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b) leads[b] = true;
  }
  return leads;
}

// GetCPInfo gives no lead bytes for 65001: the code page is asked by number.
bool CodePageIsUtf8() { return ::GetACP() == CP_UTF8; }

}  // namespace orv::platform
