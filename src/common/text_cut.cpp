#include "common/text_cut.h"

#include <algorithm>

namespace orv {

std::size_t CharBoundary(std::string_view text, std::size_t max, const LeadByteTable& leads) {
  const std::size_t end = std::min(max, text.size());
  // A second byte may itself be in the lead range, so a lead-range byte
  // alone says nothing. A byte outside the range ends a character (it is a
  // single-byte character or a second byte), so a character starts right
  // after the last such byte before the cut; from there the lead-range bytes
  // pair up, and an odd one out at the end is a lead byte cut from its
  // second byte.
  std::size_t run = 0;
  while (run < end && leads[static_cast<unsigned char>(text[end - 1 - run])]) ++run;
  return run % 2 == 1 ? end - 1 : end;
}

void CutText(std::string* text, std::size_t max, const LeadByteTable& leads) {
  if (text->size() <= max) return;
  text->resize(CharBoundary(*text, max, leads));
}

}  // namespace orv
