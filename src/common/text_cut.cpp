#include "common/text_cut.h"

#include <algorithm>

namespace orv {

namespace {

bool Utf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The byte count of the UTF-8 character that b starts; 1 for ASCII and for
// bytes that start no character (continuation bytes, 0xF8 and above).
std::size_t Utf8Length(unsigned char b) {
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// The start of the last character before end when that character does not
// end by end; end otherwise. A run of continuation bytes without a lead
// byte within three bytes of end is no character of which a part could be
// cut off: the cut stays.
std::size_t Utf8Boundary(std::string_view text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    const unsigned char b = static_cast<unsigned char>(text[--start]);
    if (Utf8Continuation(b)) continue;
    return start + Utf8Length(b) > end ? start : end;
  }
  return end;
}

}  // namespace

std::size_t CharBoundary(std::string_view text, std::size_t max, const LeadByteTable& leads) {
  const std::size_t end = std::min(max, text.size());
  if (leads.utf8) return Utf8Boundary(text, end);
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
