// Lead-byte tables of double-byte code pages, and a check of texts in them
// that does not depend on the code under test.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/text_cut.h"

namespace orv::test {

// Code page 949 (Korean): lead bytes 0x81 to 0xFE. Its second bytes are
// 0x41-0x5A, 0x61-0x7A and 0x81-0xFE, so most of them are in the lead
// range too.
inline LeadByteTable Cp949LeadBytes() {
  LeadByteTable t{};
  for (int b = 0x81; b <= 0xFE; ++b) t[static_cast<std::size_t>(b)] = true;
  return t;
}

// True when text, read from its start, is whole characters: no lead byte
// stands last without its second byte.
inline bool WholeCharacters(std::string_view text, const LeadByteTable& leads) {
  std::size_t i = 0;
  while (i < text.size()) i += leads[static_cast<unsigned char>(text[i])] ? 2 : 1;
  return i == text.size();
}

}  // namespace orv::test
